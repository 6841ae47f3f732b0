#pragma once
// SIGTERM, SIGHUP and SIGINT (a logout, a closed terminal, ctrl-c) during a
// run stop it cleanly; outside a run they end the program as they always did.

class StoppableRun;

// Blocks the three signals for the calling thread and every thread it starts
// afterwards. Call first thing in main, before any thread exists.
void block_stop_signals();

// Starts the one thread that takes the three signals. During a run of `run`
// it stops it; outside one, the program dies by the signal it got. `run`
// must outlive the process's end: the thread is never joined.
void start_stop_signal_thread(StoppableRun& run);
