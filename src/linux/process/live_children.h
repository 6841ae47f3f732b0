#pragma once
// The children the runner has started and not yet reaped, and the one
// "stopping" flag: a stop ends them all, and after it no new one starts behind its back.
//
// It is an object its owner holds, not one for the whole process: the program's
// run (stop/run_stop.h), made in main, or a test's own. The owner attaches it
// to the runner (RunnerAttachment, process/command_runner.h) for as long as
// the runner is to record in it.
//
// Which thread calls what (the whole map of the stop is in stop/run_stop.h):
// - Every thread that runs commands, through the runner: start_recorded_child
//   and reap_recorded_child; any thread: is_stopping.
// - The stopping thread: begin_stop, then signal_all, pids,
//   wait_until_no_children and end_overdue_children; the helpers it starts
//   call serve_the_stop first, so that their commands still start.
// One lock guards all of it, and nothing waits while it holds the lock.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

// One action of the ending of an overdue child: `signal_number` once the
// child has run longer than `deadline`.
struct ChildEnding {
    int signal_number;
    std::chrono::milliseconds deadline;
};

class LiveChildren {
public:
    using Clock = std::chrono::steady_clock;

    LiveChildren();
    LiveChildren(const LiveChildren&) = delete;
    LiveChildren& operator=(const LiveChildren&) = delete;

    // Runs `spawn` (which starts one child and sets `pid`, returning 0 or an
    // errno) and records the child, both under one lock, so a stop sees either
    // no child or a recorded one. During a stop it refuses (ECANCELED) on every
    // thread but those that do the stop's work, and `spawn` is not called.
    int start_recorded_child(const std::function<int(pid_t& pid)>& spawn, pid_t& pid);

    // Waits for the recorded child to end, forgets it, then reaps it; its
    // wait status, or -1 when it cannot be waited for. The pid stays taken until
    // it is forgotten, so a stop never signals a stranger that inherited it.
    int reap_recorded_child(pid_t pid);

    // The stop's first action: from now on only the calling thread, and the
    // threads that call serve_the_stop, may start children. False when a stop
    // had begun already; the calling thread then serves nothing.
    bool begin_stop();
    // The calling thread does the stop's work: its commands start during the stop.
    void serve_the_stop();
    // True from begin_stop on.
    bool is_stopping();

    // Every recorded child, with the process group it leads, gets
    // `signal_number`; sudo passes SIGTERM on to its command.
    void signal_all(int signal_number);
    // The recorded children's pids.
    std::vector<pid_t> pids();
    // Waits until no recorded child is left, or until `deadline`; true when none is.
    bool wait_until_no_children(Clock::time_point deadline);
    // Each recorded child gets the signal of the last of `ending` whose
    // deadline its running time has passed: a command that hangs on a card
    // that no longer answers is ended in those steps.
    void end_overdue_children(const std::vector<ChildEnding>& ending);

private:
    // This set's own number, which no other set of the process ever gets:
    // a thread that served one set's stop must not count as serving another's.
    const std::uint64_t number_;
    std::mutex lock_;
    std::condition_variable children_gone_;
    bool stopping_ = false;
    std::map<pid_t, Clock::time_point> children_;  // pid and when it started
};
