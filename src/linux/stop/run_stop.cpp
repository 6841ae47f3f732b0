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

// What putting the card away came to: the failure, in words, or nothing.
using PutAwayOutcome = std::optional<std::string>;

// What the steps of one stop share, owned by the stopping thread.
struct StopInProgress {
    explicit StopInProgress(LiveChildren& run_children) : children(run_children), began(Clock::now()) {}

    LiveChildren& children;  // the run's, which the runner records in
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
bool run_within(LiveChildren& children, const std::function<void()>& work, std::chrono::milliseconds bound,
                const std::vector<ChildEnding>& per_command)
{
    auto task = std::make_shared<std::packaged_task<void()>>([&children, work] {
        children.serve_the_stop();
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
        children.end_overdue_children(per_command);
    }
    return true;
}

// Until no recorded child is left and none of `below` runs, or `deadline`;
// true when all are gone. /proc tells no one when a stranger's process ends,
// so it is looked at every tenth of a second.
bool wait_until_all_gone(LiveChildren& children, const std::vector<ProcessEntry>& below, Clock::time_point deadline)
{
    for (;;) {
        const Clock::time_point soon = std::min(deadline, Clock::now() + std::chrono::milliseconds(100));
        if (children.wait_until_no_children(soon) && still_running(below).empty()) return true;
        if (Clock::now() >= deadline) return false;
        if (Clock::now() < soon) std::this_thread::sleep_until(soon);
    }
}

// The recorded children that still run, as /proc shows them.
std::vector<ProcessEntry> recorded_entries(LiveChildren& children)
{
    std::vector<ProcessEntry> entries;
    for (const pid_t pid : children.pids()) {
        std::optional<ProcessEntry> entry = read_process(pid);
        if (entry && entry->state != 'Z') entries.push_back(std::move(*entry));
    }
    return entries;
}

// The recorded children and what ran below them, as far as they still run.
std::vector<ProcessEntry> what_still_runs(LiveChildren& children, const std::vector<ProcessEntry>& below)
{
    std::vector<ProcessEntry> left = recorded_entries(children);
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
    stop.below = gather_descendants(std::move(stop.below), stop.children.pids());
    stop.children.signal_all(SIGTERM);
    (void)wait_until_all_gone(stop.children, stop.below, Clock::now() + deadline);
}

// SIGKILL to every child's group, then to what runs below them, as root
// where it is root's: a SIGKILL to sudo leaves its command running. Bounded
// by `deadline` as a whole; nothing to do once all of the run has ended.
void kill_the_run(StopInProgress& stop, std::chrono::milliseconds deadline, const std::vector<ChildEnding>& per_command)
{
    if (stop.children.pids().empty() && still_running(stop.below).empty()) return;
    // Read again while the sudos still live: what their commands started since.
    stop.below = gather_descendants(std::move(stop.below), stop.children.pids());
    const Clock::time_point end = Clock::now() + deadline;
    stop.children.signal_all(SIGKILL);
    // A sudo that has made itself root's alone goes the same way as its command.
    std::vector<ProcessEntry> targets = recorded_entries(stop.children);
    targets.insert(targets.end(), stop.below.begin(), stop.below.end());
    const std::vector<ProcessEntry> roots = kill_what_we_may(targets);
    if (!roots.empty()) {
        const SudoPassword& password = stop.password;
        (void)run_within(
            stop.children, [password, roots] { (void)end_as_root(password, roots); }, time_until(end), per_command);
    }
    (void)wait_until_all_gone(stop.children, stop.below, end);
}

// Puts the card away, bounded, where a mount was noted. The caller reads the
// mount only now: a mount noted while the children were ending counts too.
void clean_up_the_card(StopInProgress& stop, const std::optional<std::string>& mount_directory,
                       const CardPutAway& put_card_away, std::chrono::milliseconds deadline,
                       const std::vector<ChildEnding>& per_command)
{
    if (!mount_directory || !put_card_away) return;
    stop.mount_directory = mount_directory;
    auto outcome = std::make_shared<PutAwayOutcome>();
    const SudoPassword& password = stop.password;
    if (run_within(
            stop.children, [outcome, put_card_away, password] { *outcome = put_card_away(password); }, deadline,
            per_command)) {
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

void StoppableRun::begin(const SudoPassword& password, UniqueFd card_lock)
{
    const std::lock_guard<std::mutex> hold(lock_);
    active_ = true;
    password_ = password;
    card_lock_ = std::move(card_lock);
    mount_directory_.reset();
    put_card_away_ = nullptr;
}

void StoppableRun::note_mount(const std::string& mount_directory, CardPutAway put_card_away)
{
    const std::lock_guard<std::mutex> hold(lock_);
    mount_directory_ = mount_directory;
    put_card_away_ = std::move(put_card_away);
}

void StoppableRun::end()
{
    const std::lock_guard<std::mutex> hold(lock_);
    // The stopping thread holds its own copies and ends the process itself.
    if (children_.is_stopping()) return;
    active_ = false;
    wipe_text(password_.text);
    mount_directory_.reset();
    put_card_away_ = nullptr;
}

void StoppableRun::let_go_of_card_lock()
{
    const std::lock_guard<std::mutex> hold(lock_);
    // The card's lock goes with the process then, once the stop is done with the card.
    if (children_.is_stopping()) return;
    card_lock_.reset();
}

std::pair<std::optional<std::string>, CardPutAway> StoppableRun::noted_mount()
{
    const std::lock_guard<std::mutex> hold(lock_);
    return {mount_directory_, put_card_away_};
}

bool StoppableRun::stop(const StopDeadlines& deadlines)
{
    StopInProgress stop(children_);
    bool another_stops = false;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (!active_) return false;
        // The stop's first action; from here on only this thread, and the
        // helpers it starts, may start commands.
        another_stops = !children_.begin_stop();
        if (!another_stops) stop.password = password_;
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
            case StopAction::clean_up: {
                const auto [mount_directory, put_card_away] = noted_mount();
                clean_up_the_card(stop, mount_directory, put_card_away, step.deadline, deadlines.per_command);
                break;
            }
            case StopAction::wait_for_the_rest:
                // The card's lock goes with the process: it stays while anything
                // of the run may still write to the card, up to the stop's bound.
                (void)wait_until_all_gone(children_, stop.below, stop.began + step.deadline);
                break;
        }
    }
    say_what_is_left(stop.mount_directory, stop.cleaned, what_still_runs(children_, stop.below));
    wipe_text(stop.password.text);
    // Not exit(): other threads are still in the middle of things, and the
    // toolkit's exit handlers would speak to a display that may be gone.
    _exit(1);
}
