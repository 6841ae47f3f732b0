#pragma once
// The window's side of a stop: the display going away stops the run like a
// signal does, and a run that is being stopped shows no more progress.

// Replaces the toolkit's fatal-error handler, which is what it calls when the
// connection to the display is lost, by one that stops a run in progress
// before the program ends. Outside a run it ends the program as before.
void stop_run_when_display_is_lost();

// For the UI thread once it sees that another thread is stopping the run:
// keeps the window painted until that thread ends the process.
[[noreturn]] void wait_for_stop_to_end();
