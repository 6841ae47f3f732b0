// Stopping a run half-way: the commands are ended, the card unmounted and the
// mount directory removed before the process ends, whoever asked for the stop.
#include "linux/stop/run_stop.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "linux/disk/mount_table.h"
#include "linux/process/threads.h"
#include "linux/stop/process_tree.h"
#include "linux/stop/run_leftovers.h"

namespace {

using Clock = std::chrono::steady_clock;

// The run, written by the UI thread and read by whichever thread stops.
struct ActiveRun {
    std::mutex lock;
    bool active = false;
    SudoPassword password;
    std::optional<std::string> mount_directory;
    CardPutAway put_card_away;
};

ActiveRun& active_run()
{
    static ActiveRun* const shared = new ActiveRun;  // never destroyed: a stop may run while the program exits
    return *shared;
}

// What putting the card away came to: the failure, in words, or nothing.
using PutAwayOutcome = std::optional<std::string>;

// What the steps of one stop share, owned by the stopping thread.
struct StopInProgress {
    Clock::time_point began;
    SudoPassword password;
    // What ran below the children, read while the sudos lived: a root
    // command that ends on SIGTERM may leave a helper behind that ignores
    // it, and that helper no longer sits below any sudo.
    std::vector<ProcessEntry> below;
    std::optional<std::string> mount_directory;  // as the clean-up read it
    std::optional<PutAwayOutcome> cleaned;       // nothing when it did not end in time
};

// Runs `work` on a helper thread while this one watches the clock, ending
// the stop's own commands that overrun their deadlines in `per_command`.
// False when it did not end in time; it may then still run, and owns what it uses.
bool run_within(const std::function<void()>& work, std::chrono::milliseconds bound,
                const std::vector<ChildEnding>& per_command)
{
    auto task = std::make_shared<std::packaged_task<void()>>([work] {
        live_children().serve_the_stop();
        work();
    });
    std::future<void> done = task->get_future();
    if (!start_detached_thread([task] { (*task)(); })) {
        // No thread to be had: do it here, bounded or not, rather than not at all.
        (*task)();
    }
    const Clock::time_point end = Clock::now() + bound;
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (Clock::now() >= end) return false;
        live_children().end_overdue_children(per_command);
    }
    return true;
}

// Until no recorded child is left and none of `below` runs, or `deadline`;
// true when all are gone. /proc tells no one when a stranger's process ends,
// so it is looked at every tenth of a second.
bool wait_until_all_gone(const std::vector<ProcessEntry>& below, Clock::time_point deadline)
{
    for (;;) {
        const Clock::time_point soon = std::min(deadline, Clock::now() + std::chrono::milliseconds(100));
        if (live_children().wait_until_no_children(soon) && still_running(below).empty()) return true;
        if (Clock::now() >= deadline) return false;
        if (Clock::now() < soon) std::this_thread::sleep_until(soon);
    }
}

// The recorded children that still run, as /proc shows them.
std::vector<ProcessEntry> recorded_entries()
{
    std::vector<ProcessEntry> entries;
    for (const pid_t pid : live_children().pids()) {
        std::optional<ProcessEntry> entry = read_process(pid);
        if (entry && entry->state != 'Z') entries.push_back(std::move(*entry));
    }
    return entries;
}

// The recorded children and what ran below them, as far as they still run.
std::vector<ProcessEntry> what_still_runs(const std::vector<ProcessEntry>& below)
{
    std::vector<ProcessEntry> left = recorded_entries();
    for (const ProcessEntry& entry : still_running(below)) left.push_back(entry);
    return left;
}

std::chrono::milliseconds time_until(Clock::time_point deadline)
{
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                    std::chrono::milliseconds(0));
}

// SIGTERM to every child's group; the card cannot be unmounted while a
// command still writes to it, and tar ends within moments of its SIGTERM.
void terminate_the_run(StopInProgress& stop, std::chrono::milliseconds deadline)
{
    stop.below = gather_descendants(std::move(stop.below), live_children().pids());
    live_children().signal_all(SIGTERM);
    (void)wait_until_all_gone(stop.below, Clock::now() + deadline);
}

// SIGKILL to every child's group, then to what runs below them, as root
// where it is root's: a SIGKILL to sudo leaves its command running. Bounded
// by `deadline` as a whole; nothing to do once all of the run has ended.
void kill_the_run(StopInProgress& stop, std::chrono::milliseconds deadline, const std::vector<ChildEnding>& per_command)
{
    if (live_children().pids().empty() && still_running(stop.below).empty()) return;
    // Read again while the sudos still live: what their commands started since.
    stop.below = gather_descendants(std::move(stop.below), live_children().pids());
    const Clock::time_point end = Clock::now() + deadline;
    live_children().signal_all(SIGKILL);
    // A sudo that has made itself root's alone goes the same way as its command.
    std::vector<ProcessEntry> targets = recorded_entries();
    targets.insert(targets.end(), stop.below.begin(), stop.below.end());
    const std::vector<ProcessEntry> roots = kill_what_we_may(targets);
    if (!roots.empty()) {
        const SudoPassword& password = stop.password;
        (void)run_within([password, roots] { (void)end_as_root(password, roots); }, time_until(end), per_command);
    }
    (void)wait_until_all_gone(stop.below, end);
}

// Puts the card away, bounded, where a mount was noted. Read only now: a
// mount noted while the children were ending counts too.
void clean_up_the_card(StopInProgress& stop, std::chrono::milliseconds deadline,
                       const std::vector<ChildEnding>& per_command)
{
    std::optional<std::string> mount_directory;
    CardPutAway put_card_away;
    {
        ActiveRun& run = active_run();
        const std::lock_guard<std::mutex> hold(run.lock);
        mount_directory = run.mount_directory;
        put_card_away = run.put_card_away;
    }
    if (!mount_directory || !put_card_away) return;
    stop.mount_directory = mount_directory;
    auto outcome = std::make_shared<PutAwayOutcome>();
    const SudoPassword& password = stop.password;
    if (run_within([outcome, put_card_away, password] { *outcome = put_card_away(password); }, deadline, per_command)) {
        stop.cleaned = *outcome;
    }
}

// What the user learns of a stop that could not finish its work; the window
// may be gone, so it goes to the error output.
void say(const std::string& text) { std::fprintf(stderr, "quorvane: %s\n", text.c_str()); }

void say_what_is_left(const std::optional<std::string>& mount_directory, const std::optional<PutAwayOutcome>& cleaned,
                      const std::vector<ProcessEntry>& left)
{
    if (!left.empty()) {
        say("the run was stopped, but some of its commands did not end, even when killed: " + describe_processes(left) +
            "; the card may still be in use.");
    }
    if (!mount_directory) return;
    const std::string& directory = *mount_directory;
    if (!cleaned) {
        say("putting the card away did not finish in time.");
    } else if (*cleaned) {
        say("putting the card away failed: " + **cleaned);
    }
    if (has_mount_at_or_below(directory)) {
        say("the card is still mounted at " + directory + "; unmount it before you pull it out.");
    }
    std::fflush(stderr);
}

}  // namespace

void begin_run(const SudoPassword& password)
{
    ActiveRun& run = active_run();
    const std::lock_guard<std::mutex> hold(run.lock);
    run.active = true;
    run.password = password;
    run.mount_directory.reset();
    run.put_card_away = nullptr;
}

void note_run_mount(const std::string& mount_directory, CardPutAway put_card_away)
{
    ActiveRun& run = active_run();
    const std::lock_guard<std::mutex> hold(run.lock);
    run.mount_directory = mount_directory;
    run.put_card_away = std::move(put_card_away);
}

void end_run()
{
    ActiveRun& run = active_run();
    const std::lock_guard<std::mutex> hold(run.lock);
    // The stopping thread holds its own copies and ends the process itself.
    if (live_children().is_stopping()) return;
    run.active = false;
    wipe_text(run.password.text);
    run.mount_directory.reset();
    run.put_card_away = nullptr;
}

bool run_is_stopping() { return live_children().is_stopping(); }

bool stop_run(const StopDeadlines& deadlines)
{
    StopInProgress stop;
    stop.began = Clock::now();
    bool another_stops = false;
    {
        ActiveRun& run = active_run();
        const std::lock_guard<std::mutex> hold(run.lock);
        if (!run.active) return false;
        // The stop's first action; from here on only this thread, and the
        // helpers it starts, may start commands.
        another_stops = !live_children().begin_stop();
        if (!another_stops) stop.password = run.password;
    }
    if (another_stops) {
        // That thread ends the process; waiting here holds nothing it needs.
        for (;;) ::pause();
    }
    for (const StopStep& step : deadlines.steps) {
        switch (step.action) {
            case StopAction::terminate:
                terminate_the_run(stop, step.deadline);
                break;
            case StopAction::kill:
                kill_the_run(stop, step.deadline, deadlines.per_command);
                break;
            case StopAction::clean_up:
                clean_up_the_card(stop, step.deadline, deadlines.per_command);
                break;
            case StopAction::wait_for_the_rest:
                // The card's lock goes with the process: it stays while anything
                // of the run may still write to the card, up to the stop's bound.
                (void)wait_until_all_gone(stop.below, stop.began + step.deadline);
                break;
        }
    }
    say_what_is_left(stop.mount_directory, stop.cleaned, what_still_runs(stop.below));
    wipe_text(stop.password.text);
    // Not exit(): other threads are still in the middle of things, and the
    // toolkit's exit handlers would speak to a display that may be gone.
    _exit(1);
}
