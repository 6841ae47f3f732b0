#pragma once
// The window's part in a stop: the display's loss is one cause of a stop, like
// a signal, and while another thread stops the run the UI thread only paints.

class StoppableRun;

// Replaces the toolkit's fatal-error handler, which is what it calls when the
// connection to the display is lost, by one that stops a run of `run` in
// progress before the program ends. Outside a run it ends the program as
// before. On the UI thread; `run` must outlive the process's end.
void stop_run_when_display_is_lost(StoppableRun& run);

// For the UI thread once it sees that another thread is stopping the run:
// keeps the window painted until that thread ends the process.
[[noreturn]] void wait_for_stop_to_end();
