// One thread takes the signals that ask the program to end, so that a run in
// progress can unmount the card before the program goes.
#include "linux/stop/stop_signals.h"

#include <pthread.h>

#include <csignal>

#include "linux/process/threads.h"
#include "linux/stop/run_stop.h"

namespace {

sigset_t stop_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    return set;
}

// Dies by `signal_number`, as the program did before it took these signals,
// so whoever sent it sees that.
[[noreturn]] void die_by(int signal_number)
{
    std::signal(signal_number, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal_number);
    // Only if the default were to ignore it, which it is not for these three.
    _exit(128 + signal_number);
}

void take_stop_signals(StoppableRun& run)
{
    const sigset_t set = stop_signal_set();
    for (;;) {
        int signal_number = 0;
        if (sigwait(&set, &signal_number) != 0) continue;
        if (!run.stop()) die_by(signal_number);
    }
}

}  // namespace

void block_stop_signals()
{
    // Children get an empty mask from the runner, so this stays with us.
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void start_stop_signal_thread(StoppableRun& run)
{
    if (!start_detached_thread([&run] { take_stop_signals(run); })) {
        // Without the thread the signals would stay blocked and be ignored
        // for good; letting them through keeps at least the old behaviour.
        const sigset_t set = stop_signal_set();
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}
