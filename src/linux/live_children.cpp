// Keeps the pids of the runner's live children, so a stop on logout or a lost
// display can end them and wait for them before it unmounts the card.
#include "linux/live_children.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Shared by every thread that runs commands and by the one that stops them;
// a stop can come from any thread at any time, so this one place takes a lock.
struct Children {
    std::mutex lock;
    std::condition_variable gone;
    std::set<pid_t> pids;
    bool stopped = false;
    std::thread::id stopper;
};

Children& children()
{
    static Children* const shared = new Children;  // never destroyed: a stop may run while the program exits
    return *shared;
}

}  // namespace

int start_recorded_child(const std::function<int(pid_t& pid)>& spawn, pid_t& pid)
{
    Children& all = children();
    const std::lock_guard<std::mutex> hold(all.lock);
    if (all.stopped && std::this_thread::get_id() != all.stopper) return ECANCELED;
    const int error = spawn(pid);
    if (error == 0) all.pids.insert(pid);
    return error;
}

int reap_recorded_child(pid_t pid)
{
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        Children& all = children();
        const std::lock_guard<std::mutex> hold(all.lock);
        all.pids.erase(pid);
        all.gone.notify_all();
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

void stop_recorded_children()
{
    Children& all = children();
    const std::lock_guard<std::mutex> hold(all.lock);
    all.stopped = true;
    all.stopper = std::this_thread::get_id();
    for (const pid_t pid : all.pids) {
        // Every child leads a group of its own: the group reaches what it
        // started (tar's decompressor) as far as we may signal it, and a sudo
        // relays the signal to its command, which runs as root.
        if (::kill(-pid, SIGTERM) != 0) ::kill(pid, SIGTERM);
    }
}

bool children_are_stopped()
{
    Children& all = children();
    const std::lock_guard<std::mutex> hold(all.lock);
    return all.stopped;
}

void wait_until_no_children()
{
    Children& all = children();
    std::unique_lock<std::mutex> hold(all.lock);
    all.gone.wait(hold, [&all] { return all.pids.empty(); });
}
