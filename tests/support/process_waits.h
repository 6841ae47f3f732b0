#pragma once
// Waits that stop tests share: for a file a child writes, and for a process
// to be gone.
#include <sys/types.h>

#include <chrono>
#include <string>

namespace test_kit {

// True once `path` exists, looked for every 50 ms up to `patience`.
bool wait_for_file(const std::string& path, std::chrono::milliseconds patience = std::chrono::seconds(5));

// True once `pid` is gone, or a zombie that nobody has reaped yet (the
// machine's first process may be slow to, in a container); up to 5 s.
bool process_gone(pid_t pid);

}  // namespace test_kit
