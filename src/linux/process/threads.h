#pragma once
// The program's own threads: each runs its work with every exception caught
// there, and a thread that cannot be made is a value, so every caller keeps
// its own fallback in one line.
#include <functional>
#include <thread>

// Starts a detached thread that runs a copy of `work`. False when no thread
// could be made (the process is out of memory, address space or processes):
// nothing of `work` has then run, and the caller still holds it, to run in
// place or let go. Work that owns something it may not copy holds it through
// a shared pointer.
bool start_detached_thread(const std::function<void()>& work);

// The same on a thread that `thread` then owns, for the caller to join (a
// jthread joins as it goes). On false `thread` is left as it was.
bool start_joinable_thread(std::jthread& thread, const std::function<void()>& work);
