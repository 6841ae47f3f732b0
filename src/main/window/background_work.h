#pragma once
// Work that can block for minutes (fdisk on a dying card reader retries
// every read) runs on a thread of its own, so the window keeps painting and
// answering meanwhile. The thread touches no widget: its result comes back
// through the future, which only the UI thread reads.
#include <FL/Fl.H>

#include <chrono>
#include <functional>
#include <future>
#include <system_error>
#include <utility>

// Starts `work` on a thread of its own. Where no thread can be made, the work
// runs when its result is first asked for. The future's destructor waits for
// the work to end, so nothing of it outlives its owner.
template <typename Result>
std::future<Result> start_in_background(std::function<Result()> work)
{
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(work));
    }
}

// True once the result can be taken without waiting (for work that runs only
// when asked: at once).
template <typename Result>
bool result_is_ready(const std::future<Result>& result)
{
    return result.wait_for(std::chrono::seconds(0)) != std::future_status::timeout;
}

// Waits for the result on the UI thread, letting the toolkit handle events,
// timers and repainting every twentieth of a second meanwhile.
template <typename Result>
Result wait_painting(std::future<Result>& result)
{
    while (result.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout) Fl::check();
    return result.get();
}

// Runs `work` on a thread of its own and waits for it painting: every command
// a run makes on the UI thread's behalf goes this way, so a card reader that
// keeps a command waiting for minutes never stills the window.
template <typename Result>
Result run_while_painting(std::function<Result()> work)
{
    std::future<Result> result = start_in_background<Result>(std::move(work));
    return wait_painting(result);
}
