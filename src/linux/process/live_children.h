#pragma once
// The runner's side of the stop: the children it has started and not yet
// reaped are recorded, so that a stop can end them all, and so that after a
// stop no new one starts behind its back. Kept with the run it belongs to,
// under the one lock of run_stop.cpp (see the map of threads in run_stop.h).
#include <sys/types.h>

#include <chrono>
#include <functional>

// Runs `spawn` (which starts one child and sets `pid`, returning 0 or an
// errno) and records the child, both under one lock, so a stop sees either
// no child or a recorded one. During a stop it refuses (ECANCELED) on every
// thread but those that do the stop's work, and `spawn` is not called.
int start_recorded_child(const std::function<int(pid_t& pid)>& spawn, pid_t& pid);

// Waits for the recorded child to end, forgets it, then reaps it; its
// wait status, or -1 when it cannot be waited for. The pid stays taken until
// it is forgotten, so a stop never signals a stranger that inherited it.
int reap_recorded_child(pid_t pid);

// The stop's first action: from now on only the calling thread may start
// children, and every recorded child, with the process group it leads, gets
// SIGTERM; sudo passes it on to its command. Safe to call again.
void stop_recorded_children();

// Waits until no recorded child is left, or until `deadline`; true when none is.
bool wait_until_no_children(std::chrono::steady_clock::time_point deadline);
