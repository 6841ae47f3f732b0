#pragma once
// The children the runner has started and not yet reaped, kept so that a stop
// can end them all, and so that after a stop no new one starts behind its back.
#include <sys/types.h>

#include <functional>

// Runs `spawn` (which starts one child and sets `pid`, returning 0 or an
// errno) and records the child, both under one lock, so a stop sees either
// no child or a recorded one. During a stop it refuses (ECANCELED) on every
// thread but the one stopping, and `spawn` is not called.
int start_recorded_child(const std::function<int(pid_t& pid)>& spawn, pid_t& pid);

// Waits for the recorded child to end, forgets it, then reaps it; its
// wait status, or -1 when it cannot be waited for. The pid stays taken until
// it is forgotten, so a stop never signals a stranger that inherited it.
int reap_recorded_child(pid_t pid);

// From now on only the calling thread may start children; every recorded
// child, and the process group it leads, gets SIGTERM. sudo passes the signal
// on to its command. Safe to call more than once from the same thread.
void stop_recorded_children();

// True once stop_recorded_children has been called.
bool children_are_stopped();

// Blocks until no recorded child is left.
void wait_until_no_children();
