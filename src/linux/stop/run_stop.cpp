// Stopping a run half-way: the commands are ended, the card unmounted and the
// mount directory removed before the process ends, whoever asked for the stop.
#include "linux/stop/run_stop.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "linux/process/live_children.h"
#include "linux/disk/mount_table.h"
#include "linux/stop/process_tree.h"
#include "linux/stop/run_leftovers.h"

namespace {

using Clock = std::chrono::steady_clock;

// The run and its children, written by the UI thread and the threads that run
// commands, read by whichever thread stops: one lock for all of it, so a stop
// sees the run and its children as one.
struct ActiveRun {
    std::mutex lock;
    std::condition_variable children_gone;
    bool active = false;
    bool stopping = false;
    SudoPassword password;
    MountChecks checks;
    std::optional<std::string> device;
    std::optional<std::string> uuid;
    std::map<pid_t, Clock::time_point> children;  // pid and when it started
};

ActiveRun& active_run()
{
    static ActiveRun* const shared = new ActiveRun;  // never destroyed: a stop may run while the program exits
    return *shared;
}

// The threads that do a stop's work may start commands during it.
thread_local bool serves_the_stop = false;

// Every child leads a group of its own: the group reaches what it started
// (tar's decompressor) as far as we may signal it, and a sudo relays SIGTERM
// to its command, which runs as root.
void signal_child(pid_t pid, int signal_number)
{
    if (::kill(-pid, signal_number) != 0) ::kill(pid, signal_number);
}

void signal_children(ActiveRun& run, int signal_number)
{
    for (const auto& [pid, started] : run.children) signal_child(pid, signal_number);
}

// A clean-up command that hangs (a card that no longer answers) gets SIGTERM
// at its deadline and SIGKILL two seconds later; what cannot be killed is
// left behind when the whole clean-up's time is up.
void end_overdue_children(ActiveRun& run, std::chrono::milliseconds per_command)
{
    const Clock::time_point now = Clock::now();
    for (const auto& [pid, started] : run.children) {
        if (now - started > per_command + std::chrono::seconds(2)) {
            signal_child(pid, SIGKILL);
        } else if (now - started > per_command) {
            signal_child(pid, SIGTERM);
        }
    }
}

// Runs `work` on a helper thread while this one watches the clock, ending
// the stop's own commands that overrun `per_command`. False when it did not
// end in time; it may then still run, and owns what it uses.
bool run_within(const std::function<void()>& work, std::chrono::milliseconds bound,
                std::chrono::milliseconds per_command)
{
    auto task = std::make_shared<std::packaged_task<void()>>([work] {
        serves_the_stop = true;
        work();
    });
    std::future<void> done = task->get_future();
    try {
        std::thread([task] { (*task)(); }).detach();
    } catch (...) {
        // No thread to be had: do it here, bounded or not, rather than not at all.
        (*task)();
    }
    const Clock::time_point end = Clock::now() + bound;
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (Clock::now() >= end) return false;
        ActiveRun& run = active_run();
        const std::lock_guard<std::mutex> hold(run.lock);
        end_overdue_children(run, per_command);
    }
    return true;
}

// The clean-up, bounded; nothing when it did not end in time.
std::optional<CardOutcome> clean_up_within(const SudoPassword& password, const MountChecks& checks,
                                           const std::string& device, const std::string& uuid,
                                           const StopDeadlines& deadlines)
{
    auto outcome = std::make_shared<std::optional<CardOutcome>>();
    const bool ended = run_within(
        [outcome, password, checks, device, uuid] { *outcome = clean_up_mount(password, device, uuid, checks); },
        deadlines.clean_up, deadlines.per_command);
    if (!ended) return std::nullopt;
    return *outcome;
}

std::vector<pid_t> recorded_children(ActiveRun& run)
{
    const std::lock_guard<std::mutex> hold(run.lock);
    std::vector<pid_t> pids;
    for (const auto& [pid, started] : run.children) pids.push_back(pid);
    return pids;
}

// Until no recorded child is left and none of `below` runs, or `deadline`;
// true when all are gone. /proc tells no one when a stranger's process ends,
// so it is looked at every tenth of a second.
bool wait_until_all_gone(const std::vector<ProcessEntry>& below, Clock::time_point deadline)
{
    for (;;) {
        const Clock::time_point soon = std::min(deadline, Clock::now() + std::chrono::milliseconds(100));
        if (wait_until_no_children(soon) && still_running(below).empty()) return true;
        if (Clock::now() >= deadline) return false;
        if (Clock::now() < soon) std::this_thread::sleep_until(soon);
    }
}

// The recorded children that still run, as /proc shows them.
std::vector<ProcessEntry> recorded_entries(ActiveRun& run)
{
    std::vector<ProcessEntry> entries;
    for (const pid_t pid : recorded_children(run)) {
        std::optional<ProcessEntry> entry = read_process(pid);
        if (entry && entry->state != 'Z') entries.push_back(std::move(*entry));
    }
    return entries;
}

// SIGKILL to every child's group, then to what runs below them, as root
// where it is root's: a SIGKILL to sudo leaves its command running. `below`
// was read while the sudos lived. Bounded by `deadline` as a whole.
void kill_the_run(const SudoPassword& password, const std::vector<ProcessEntry>& below, Clock::time_point deadline,
                  std::chrono::milliseconds per_command)
{
    ActiveRun& run = active_run();
    {
        const std::lock_guard<std::mutex> hold(run.lock);
        signal_children(run, SIGKILL);
    }
    // A sudo that has made itself root's alone goes the same way as its command.
    std::vector<ProcessEntry> targets = recorded_entries(run);
    targets.insert(targets.end(), below.begin(), below.end());
    const std::vector<ProcessEntry> roots = kill_what_we_may(targets);
    if (!roots.empty()) {
        const std::chrono::milliseconds left =
            std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                     std::chrono::milliseconds(0));
        (void)run_within([password, roots] { (void)end_as_root(password, roots); }, left, std::min(per_command, left));
    }
    (void)wait_until_all_gone(below, deadline);
}

// The recorded children and what ran below them, as far as they still run.
std::vector<ProcessEntry> what_still_runs(ActiveRun& run, const std::vector<ProcessEntry>& below)
{
    std::vector<ProcessEntry> left = recorded_entries(run);
    for (const ProcessEntry& entry : still_running(below)) left.push_back(entry);
    return left;
}

// What the user learns of a stop that could not finish its work; the window
// may be gone, so it goes to the error output.
void say(const std::string& text) { std::fprintf(stderr, "quorvane: %s\n", text.c_str()); }

void say_what_is_left(const std::optional<std::string>& uuid, const std::optional<CardOutcome>& cleaned,
                      const std::vector<ProcessEntry>& left)
{
    if (!left.empty()) {
        say("the run was stopped, but some of its commands did not end, even when killed: " + describe_processes(left) +
            "; the card may still be in use.");
    }
    if (!uuid) return;
    const std::string directory = mount_directory_of(*uuid);
    if (!cleaned) {
        say("putting the card away did not finish in time.");
    } else if (*cleaned) {
        say("putting the card away failed: " + describe_failure(**cleaned));
    }
    if (has_mount_at_or_below(directory)) {
        say("the card is still mounted at " + directory + "; unmount it before you pull it out.");
    }
    std::fflush(stderr);
}

}  // namespace

int start_recorded_child(const std::function<int(pid_t& pid)>& spawn, pid_t& pid)
{
    ActiveRun& run = active_run();
    const std::lock_guard<std::mutex> hold(run.lock);
    if (run.stopping && !serves_the_stop) return ECANCELED;
    const int error = spawn(pid);
    if (error == 0) run.children.emplace(pid, Clock::now());
    return error;
}

int reap_recorded_child(pid_t pid)
{
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        ActiveRun& run = active_run();
        const std::lock_guard<std::mutex> hold(run.lock);
        run.children.erase(pid);
        run.children_gone.notify_all();
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

void stop_recorded_children()
{
    ActiveRun& run = active_run();
    const std::lock_guard<std::mutex> hold(run.lock);
    run.stopping = true;
    serves_the_stop = true;
    signal_children(run, SIGTERM);
}

bool wait_until_no_children(Clock::time_point deadline)
{
    ActiveRun& run = active_run();
    std::unique_lock<std::mutex> hold(run.lock);
    return run.children_gone.wait_until(hold, deadline, [&run] { return run.children.empty(); });
}

void begin_run(const SudoPassword& password, const MountChecks& checks)
{
    ActiveRun& run = active_run();
    const std::lock_guard<std::mutex> hold(run.lock);
    run.active = true;
    run.password = password;
    run.checks = checks;
    run.device.reset();
    run.uuid.reset();
}

void note_run_mount(const std::string& device, const std::string& uuid)
{
    ActiveRun& run = active_run();
    const std::lock_guard<std::mutex> hold(run.lock);
    run.device = device;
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
    run.device.reset();
    run.uuid.reset();
}

bool run_is_stopping()
{
    ActiveRun& run = active_run();
    const std::lock_guard<std::mutex> hold(run.lock);
    return run.stopping;
}

bool stop_run(const StopDeadlines& deadlines)
{
    const Clock::time_point began = Clock::now();
    ActiveRun& run = active_run();
    SudoPassword password;
    bool another_stops = false;
    {
        const std::lock_guard<std::mutex> hold(run.lock);
        if (!run.active) return false;
        another_stops = run.stopping;
        if (!another_stops) {
            // The stop's first action; from here on only this thread, and
            // the helpers it starts, may start commands.
            run.stopping = true;
            serves_the_stop = true;
            password = run.password;
        }
    }
    if (another_stops) {
        // That thread ends the process; waiting here holds nothing it needs.
        for (;;) ::pause();
    }
    // Read before SIGTERM: a root command that ends on it may leave a helper
    // behind that ignores it, and that helper no longer sits below any sudo.
    std::vector<ProcessEntry> below = gather_descendants({}, recorded_children(run));
    {
        const std::lock_guard<std::mutex> hold(run.lock);
        signal_children(run, SIGTERM);
    }
    // The card cannot be unmounted while a command still writes to it; tar
    // ends within moments of its SIGTERM, a command stuck on a dead card may not.
    if (!wait_until_all_gone(below, Clock::now() + deadlines.after_terminate)) {
        // Read again while the sudos still live: what their commands started since.
        below = gather_descendants(std::move(below), recorded_children(run));
        kill_the_run(password, below, Clock::now() + deadlines.after_kill, deadlines.per_command);
    }
    // Read only now: a mount noted while the children were ending counts too.
    std::optional<std::string> device;
    std::optional<std::string> uuid;
    MountChecks checks;
    {
        const std::lock_guard<std::mutex> hold(run.lock);
        device = run.device;
        uuid = run.uuid;
        checks = run.checks;
    }
    std::optional<CardOutcome> cleaned;
    if (device && uuid) cleaned = clean_up_within(password, checks, *device, *uuid, deadlines);
    // The card's lock goes with the process: it stays while anything of the
    // run may still write to the card, up to the stop's bound.
    (void)wait_until_all_gone(below, began + deadlines.whole_stop);
    say_what_is_left(uuid, cleaned, what_still_runs(run, below));
    wipe_text(password.text);
    // Not exit(): other threads are still in the middle of things, and the
    // toolkit's exit handlers would speak to a display that may be gone.
    _exit(1);
}
