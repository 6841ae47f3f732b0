#pragma once
// The stop of a run: the run under way (its children, its password, its
// card's lock and where the card is mounted) and the list of actions that
// ends it. On a logout, a signal or a lost display the card is not left
// mounted with a root tar still writing to it, and the stop always ends.
//
// A StoppableRun is held by its owner, not the whole process: main makes
// the program's and never destroys it, attaches its children to the runner
// and hands it to the signal thread, the display's loss and the window; a
// test makes its own.
//
// Which thread calls what:
// - main, before any thread starts: makes it, attaches children() to the
//   runner (RunnerAttachment in process/command_runner.h).
// - UI thread: begin, note_mount, end and let_go_of_card_lock around the
//   installation; is_stopping, after which it only paints
//   (main/run/window_stop.h); stop when the display is lost, from the toolkit's
//   fatal-error handler.
// - Stage worker threads, the archive listing thread and the thread that
//   reads the disk list (fdisk) beside the window: run commands, which the
//   runner records in the live children (process/live_children.h);
//   is_stopping. They never stop.
// - The UI thread's helper threads (main/window/background_work.h), each
//   started for one step of a run (the checks at Start, the disk's identity,
//   the lock, each short card command) while the UI thread paints: run
//   commands, which the runner records. They never stop.
// - The thread that sends the desktop notification (detached, never joined,
//   holding no copy of the password) runs no command.
// - Signal thread (stop_signals.h): stop.
// - The stopping thread and the helpers it starts, one at a time, for the
//   `sudo kill` of the root commands and for putting the card away: the only
//   ones that may still start commands once a stop has begun.
// The run has a lock of its own; stop, end and let_go_of_card_lock take the
// live children's lock inside it, never the other way round. Nothing here
// waits while it holds a lock.
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/process/live_children.h"
#include "linux/process/sudo_password.h"
#include "linux/process/unique_fd.h"

// Puts the card away after a stop as the finishing stage does (flush,
// unmount, remove the mount directory), with the stop's copy of the password;
// what failed, in the user's words, or nothing. Handed down by the
// installation, which knows the card's commands.
using CardPutAway = std::function<std::optional<std::string>(const SudoPassword& password)>;

// What one step of the stop does.
enum class StopAction {
    terminate,          // SIGTERM to every child's group, then wait for the run's commands to end
    kill,               // what still runs gets SIGKILL, root's through `sudo kill`; then wait again
    clean_up,           // put the card away, each command bounded by `per_command`
    wait_for_the_rest,  // wait while anything of the run still runs
};

// One step and how long it may take; for wait_for_the_rest, counted from the
// stop's start (the whole stop's bound), for the others from the step's own.
struct StopStep {
    StopAction action;
    std::chrono::milliseconds deadline;
};

// The stop as a list of actions, each with its deadline, walked in order.
// The defaults keep the worst case near 50 s (10 + 5 + 30, then the wait up
// to 50), inside the 90 s a logout grants.
struct StopDeadlines {
    std::vector<StopStep> steps{
        {StopAction::terminate, std::chrono::milliseconds(10'000)},  // then SIGKILL to what still runs
        {StopAction::kill, std::chrono::milliseconds(5'000)},        // then the clean-up goes ahead regardless
        {StopAction::clean_up, std::chrono::milliseconds(30'000)},   // all of the clean-up
        // What still runs of the run (a root command on a dead card) holds
        // the process, and with it the card's lock, until the whole stop's bound.
        {StopAction::wait_for_the_rest, std::chrono::milliseconds(50'000)},
    };
    // Each command the stop runs itself (the clean-up's, the `sudo kill`),
    // counted from its start: one that hangs on a card that no longer answers
    // gets SIGTERM, and SIGKILL two seconds later; what cannot be killed is
    // left behind when its step's time is up.
    std::vector<ChildEnding> per_command{
        {SIGTERM, std::chrono::milliseconds(8'000)},
        {SIGKILL, std::chrono::milliseconds(10'000)},
    };
};

class StoppableRun {
public:
    StoppableRun() = default;
    StoppableRun(const StoppableRun&) = delete;
    StoppableRun& operator=(const StoppableRun&) = delete;

    // The children the runner records for this run's owner; the stop ends them.
    LiveChildren& children() { return children_; }

    // The run is active from the moment the card may be touched until it has
    // ended; `password` is copied for the `sudo kill` and for putting the card
    // away. `card_lock` is the card's lock file (card/card_lock.h), held until
    // let_go_of_card_lock, or by a stop until the process ends.
    void begin(const SudoPassword& password, UniqueFd card_lock);
    // Once the card is about to be mounted at `mount_directory` ("/tmp/<uuid>"):
    // a stop from then on puts it away with `put_card_away`.
    void note_mount(const std::string& mount_directory, CardPutAway put_card_away);
    // Forgets the run and wipes its copy of the password; a stop from now on
    // finds no run. The card's lock stays held.
    void end();
    // Lets go of the card's lock once the run has ended; the installation
    // does after it has told the user how the run ended. A stopping run keeps it.
    void let_go_of_card_lock();

    // True from the start of a stop on: the run must not go on or report success.
    bool is_stopping() { return children_.is_stopping(); }

    // Outside a run: returns false at once. During a run it never returns: it
    // refuses new commands from every other thread and walks `deadlines.steps`:
    // by default it ends the running commands (SIGTERM; SIGKILL when they outlive
    // their deadline, and to the root commands below a sudo as root, through
    // `sudo -k -S kill -KILL`, since a SIGKILL to sudo leaves its command
    // running), then puts the card away where a mount was noted (flushed,
    // unmounted, its mount directory removed, each command bounded), waits while
    // anything of the run still runs (up to the whole stop's bound), says on
    // stderr what could not be ended (pid and name) or cleaned, and ends the
    // process with status 1. A second stop, from another thread, lets go of the
    // lock and waits for the first to end the process. No toolkit call is made
    // on the way, so it serves a display that is gone.
    bool stop(const StopDeadlines& deadlines = {});

private:
    // Where a mount was noted and how to put the card away, as they stand now.
    std::pair<std::optional<std::string>, CardPutAway> noted_mount();

    LiveChildren children_;
    // The run, written by the UI thread and read by whichever thread stops.
    std::mutex lock_;
    bool active_ = false;
    SudoPassword password_;
    UniqueFd card_lock_;
    std::optional<std::string> mount_directory_;
    CardPutAway put_card_away_;
};
