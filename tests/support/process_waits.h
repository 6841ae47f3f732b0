#pragma once
// What stop tests share: a child that waits to be stopped, and waits for a
// file a child writes and for a process to be gone.
#include <sys/types.h>

#include <chrono>
#include <future>
#include <string>

#include "linux/process/command_runner.h"

namespace test_kit {

// A shell started through the runner on a thread of its own: it touches
// `marker` once it runs, leaves a grandchild sleeping (its pid in
// `marker`.grandchild), and exits with 42 when SIGTERM reaches it.
std::future<CommandOutcome> start_waiting_child(const std::string& marker);

// True once `path` exists, looked for every 50 ms up to `patience`.
bool wait_for_file(const std::string& path, std::chrono::milliseconds patience = std::chrono::seconds(5));

// True once `pid` is gone, or a zombie that nobody has reaped yet (the
// machine's first process may be slow to, in a container); up to 5 s.
bool process_gone(pid_t pid);

}  // namespace test_kit
