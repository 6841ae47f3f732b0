#pragma once
// What a stop needs to know about the installation under way, and the stop
// itself: on logout, a signal or a lost display, the card is not left mounted
// with a root tar still writing to it.
#include <string>

#include "linux/sudo_password.h"

// The run is active from the moment the card may be touched until it has
// ended; `password` is copied for the clean-up.
void begin_run(const SudoPassword& password);
// Once the card is about to be mounted at /tmp/<uuid>.
void note_run_mount(const std::string& uuid);
// Forgets the run and wipes its copy of the password.
void end_run();

// True from the start of a stop on: the run must not go on or report success.
bool run_is_stopping();

// Outside a run: returns false at once. During a run it never returns: it
// ends the running commands, refuses new ones from every other thread, waits
// until no command is left, unmounts the card and removes the mount directory
// (as the finishing stage does), then ends the process with status 1. A second
// stop, from another thread, waits for the first to end the process.
// No toolkit call is made on the way, so it serves a display that is gone.
bool stop_run();
