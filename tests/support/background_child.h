#pragma once
// Servers a test runs beside itself (a bus, an X server): started, asked for
// the one line that says they are ready, and ended again.
#include <sys/types.h>

#include <string>
#include <vector>

namespace test_kit {

// Starts `args` with its standard output on a pipe, reads its first line (up
// to five seconds) and leaves it running; the child's id, or -1. The child
// gets SIGTERM when the test's process ends, if it has not ended before.
pid_t start_with_first_line(const std::vector<std::string>& args, std::string& first_line);

// SIGTERM, then waits for it; nothing for -1.
void end_child(pid_t pid);

}  // namespace test_kit
