#pragma once
// Work that can block for minutes (fdisk on a dying card reader retries
// every read) runs on a thread of its own, so the window keeps painting and
// answering meanwhile. The thread touches no widget: its result comes back
// through the future, which only the UI thread reads.
#include <FL/Fl.H>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "linux/process/threads.h"

// A result in the making on a thread of its own or, where none could be
// made, when it is first asked for.
template <typename Result>
struct BackgroundResult {
    // Not valid when nothing is in the making, or once taken.
    std::future<Result> result;
    // Only where no thread could be made: the work, for the first to ask.
    std::shared_ptr<std::packaged_task<Result()>> unstarted;
    // Last, so that a result dropped or replaced waits for its work to end:
    // nothing of it outlives its owner.
    std::jthread thread;
};

// Starts `work` on a thread of its own. Where no thread can be made, the work
// runs when its result is first asked for.
template <typename Result>
BackgroundResult<Result> start_in_background(std::function<Result()> work)
{
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    BackgroundResult<Result> background;
    background.result = task->get_future();
    if (!start_joinable_thread(background.thread, [task] { (*task)(); })) background.unstarted = std::move(task);
    return background;
}

// True once the result can be taken without waiting (for work that runs only
// when asked: at once).
template <typename Result>
bool result_is_ready(const BackgroundResult<Result>& background)
{
    return background.unstarted != nullptr ||
           background.result.wait_for(std::chrono::seconds(0)) != std::future_status::timeout;
}

// Takes the result, running the work here first where no thread could be made.
template <typename Result>
Result take_result(BackgroundResult<Result>& background)
{
    if (background.unstarted) {
        std::shared_ptr<std::packaged_task<Result()>> task = std::move(background.unstarted);
        (*task)();
    }
    return background.result.get();
}

// Waits for the result on the UI thread, letting the toolkit handle events,
// timers and repainting every twentieth of a second meanwhile.
template <typename Result>
Result wait_painting(BackgroundResult<Result>& background)
{
    while (!background.unstarted &&
           background.result.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout) {
        Fl::check();
    }
    return take_result(background);
}

// Runs `work` on a thread of its own and waits for it painting: every command
// a run makes on the UI thread's behalf goes this way, so a card reader that
// keeps a command waiting for minutes never stills the window.
template <typename Result>
Result run_while_painting(std::function<Result()> work)
{
    BackgroundResult<Result> background = start_in_background<Result>(std::move(work));
    return wait_painting(background);
}
