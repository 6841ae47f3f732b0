#pragma once
// The stop of a run, and its one owner: the run under way, the children the
// runner started for it (live_children.h) and the one "stopping" flag live
// under one lock. On a logout, a signal or a lost display the card is not
// left mounted with a root tar still writing to it, and the stop always ends.
//
// Which thread calls what:
// - UI thread: begin_run, note_run_mount and end_run around the installation;
//   run_is_stopping, after which it only paints (main/window_stop.h); stop_run
//   when the display is lost, from the toolkit's fatal-error handler.
// - Stage worker threads, the archive listing thread and the thread that
//   reads the disk list (fdisk) beside the window: run commands, which the
//   runner records (live_children.h); run_is_stopping. They never stop.
// - The UI thread's helper threads (main/background_work.h), each started for
//   one step of a run (the checks at Start, the disk's identity, the lock,
//   each short card command) while the UI thread paints: run commands, which
//   the runner records. They never stop.
// - The thread that sends the desktop notification (detached, never joined,
//   holding no copy of the password) runs no command.
// - Signal thread (stop_signals.h): stop_run.
// - The stopping thread and the helpers it starts, one at a time, for the
//   `sudo kill` of the root commands and for the clean-up: the only ones
//   that may still start commands once a stop has begun.
// Nothing here waits while it holds the lock.
#include <chrono>
#include <string>

#include "linux/card/card_commands.h"
#include "linux/process/sudo_password.h"

// The run is active from the moment the card may be touched until it has
// ended; `password` is copied for the clean-up, `checks` say which mounts are
// the card's own.
void begin_run(const SudoPassword& password, const MountChecks& checks = system_mount_checks());
// Once the card `device` is about to be mounted at /tmp/<uuid>.
void note_run_mount(const std::string& device, const std::string& uuid);
// Forgets the run and wipes its copy of the password.
void end_run();

// True from the start of a stop on: the run must not go on or report success.
bool run_is_stopping();

// The stop as a list of actions, each with its deadline. The defaults keep
// the worst case near 50 s (10 + 5 + 30, then the wait up to 50), inside the
// 90 s a logout grants.
struct StopDeadlines {
    std::chrono::milliseconds after_terminate{10'000};  // SIGTERM, then SIGKILL to the process groups
    std::chrono::milliseconds after_kill{5'000};        // then the clean-up goes ahead regardless
    std::chrono::milliseconds per_command{8'000};       // one clean-up command, then SIGTERM, 2 s later SIGKILL
    std::chrono::milliseconds clean_up{30'000};         // all of the clean-up
    // From the stop's start: what still runs of the run (a root command on a
    // dead card) holds the process, and with it the card's lock, until then.
    std::chrono::milliseconds whole_stop{50'000};
};

// Outside a run: returns false at once. During a run it never returns: it
// ends the running commands (SIGTERM; SIGKILL when they outlive their
// deadline, and to the root commands below a sudo as root, through
// `sudo -k -S kill -KILL`, since a SIGKILL to sudo leaves its command
// running), refuses new ones from every other thread, then reads where the
// card is mounted, flushes and unmounts it and removes the mount directory as
// the finishing stage does, each command bounded, waits while anything of the
// run still runs (up to `whole_stop`), says on stderr what could not be ended
// (pid and name) or cleaned, and ends the process with status 1. A second stop,
// from another thread, lets go of the lock and waits for the first to end the
// process. No toolkit call is made on the way, so it serves a display that is gone.
bool stop_run(const StopDeadlines& deadlines = {});
