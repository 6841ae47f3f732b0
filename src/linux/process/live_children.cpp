// The runner's children as a stop sees them: recorded at their start under
// the same lock that says whether a stop has begun, forgotten only once ended.
#include "linux/process/live_children.h"

#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

// The threads that do a stop's work may start commands during it: the
// number of the set whose stop the calling thread serves, 0 for none.
thread_local std::uint64_t served_stop = 0;

// Numbers, not addresses: a set made later may sit where an ended one was.
std::atomic<std::uint64_t> sets_made{0};

// Every child leads a group of its own: the group reaches what it started
// (tar's decompressor) as far as we may signal it, and a sudo relays SIGTERM
// to its command, which runs as root.
void signal_child(pid_t pid, int signal_number)
{
    if (::kill(-pid, signal_number) != 0) ::kill(pid, signal_number);
}

}  // namespace

LiveChildren::LiveChildren() : number_(++sets_made) {}

int LiveChildren::start_recorded_child(const std::function<int(pid_t& pid)>& spawn, pid_t& pid)
{
    const std::lock_guard<std::mutex> hold(lock_);
    if (stopping_ && served_stop != number_) return ECANCELED;
    const int error = spawn(pid);
    if (error == 0) children_.emplace(pid, Clock::now());
    return error;
}

int LiveChildren::reap_recorded_child(pid_t pid)
{
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        const std::lock_guard<std::mutex> hold(lock_);
        children_.erase(pid);
        children_gone_.notify_all();
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

bool LiveChildren::begin_stop()
{
    const std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return false;
    stopping_ = true;
    served_stop = number_;
    return true;
}

void LiveChildren::serve_the_stop() { served_stop = number_; }

bool LiveChildren::is_stopping()
{
    const std::lock_guard<std::mutex> hold(lock_);
    return stopping_;
}

void LiveChildren::signal_all(int signal_number)
{
    const std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [pid, started] : children_) signal_child(pid, signal_number);
}

std::vector<pid_t> LiveChildren::pids()
{
    const std::lock_guard<std::mutex> hold(lock_);
    std::vector<pid_t> pids;
    for (const auto& [pid, started] : children_) pids.push_back(pid);
    return pids;
}

bool LiveChildren::wait_until_no_children(Clock::time_point deadline)
{
    std::unique_lock<std::mutex> hold(lock_);
    return children_gone_.wait_until(hold, deadline, [this] { return children_.empty(); });
}

void LiveChildren::end_overdue_children(const std::vector<ChildEnding>& ending)
{
    const std::lock_guard<std::mutex> hold(lock_);
    const Clock::time_point now = Clock::now();
    for (const auto& [pid, started] : children_) {
        const ChildEnding* due = nullptr;
        for (const ChildEnding& action : ending) {
            if (now - started > action.deadline) due = &action;
        }
        if (due != nullptr) signal_child(pid, due->signal_number);
    }
}
