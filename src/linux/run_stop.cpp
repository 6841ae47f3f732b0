// Stopping a run half-way: the commands are ended, the card unmounted and the
// mount directory removed before the process ends, whoever asked for the stop.
#include "linux/run_stop.h"

#include <unistd.h>

#include <mutex>
#include <optional>
#include <thread>

#include "linux/card_commands.h"
#include "linux/live_children.h"

namespace {

// Written by the UI thread, read by whichever thread stops: the signal thread
// or the UI thread itself when the display is lost. Hence the lock.
struct ActiveRun {
    std::mutex lock;
    bool active = false;
    bool stopping = false;
    SudoPassword password;
    std::optional<std::string> uuid;
};

ActiveRun& active_run()
{
    static ActiveRun* const shared = new ActiveRun;  // never destroyed: a stop may run while the program exits
    return *shared;
}

[[noreturn]] void wait_for_the_other_stop()
{
    for (;;) pause();
}

}  // namespace

void begin_run(const SudoPassword& password)
{
    ActiveRun& run = active_run();
    const std::lock_guard<std::mutex> hold(run.lock);
    run.active = true;
    run.password = password;
    run.uuid.reset();
}

void note_run_mount(const std::string& uuid)
{
    ActiveRun& run = active_run();
    const std::lock_guard<std::mutex> hold(run.lock);
    run.uuid = uuid;
}

void end_run()
{
    ActiveRun& run = active_run();
    const std::lock_guard<std::mutex> hold(run.lock);
    // The stopping thread holds its own copies and ends the process itself.
    if (run.stopping) return;
    run.active = false;
    wipe_text(run.password.text);
    run.uuid.reset();
}

bool run_is_stopping()
{
    ActiveRun& run = active_run();
    const std::lock_guard<std::mutex> hold(run.lock);
    return run.stopping;
}

bool stop_run()
{
    SudoPassword password;
    std::optional<std::string> uuid;
    {
        ActiveRun& run = active_run();
        const std::lock_guard<std::mutex> hold(run.lock);
        if (!run.active) return false;
        if (run.stopping) {
            wait_for_the_other_stop();
        }
        run.stopping = true;
        password = run.password;
        uuid = run.uuid;
    }
    stop_recorded_children();
    // The card cannot be unmounted while a command still writes to it; tar
    // ends within moments of its SIGTERM.
    wait_until_no_children();
    if (uuid) {
        // Flushes and unmounts boot, then root, and removes the directory only when
        // nothing is mounted below it any more.
        (void)clean_up_mount(password, *uuid);
    }
    wipe_text(password.text);
    // Not exit(): other threads are still in the middle of things, and the
    // toolkit's exit handlers would speak to a display that may be gone.
    _exit(1);
}
