// Servers a test runs beside itself (a bus, an X server): started, asked for
// the one line that says they are ready, and ended again.
#include "support/background_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace test_kit {

// Starts `args` with its standard output on a pipe, reads its first line (up
// to five seconds) and leaves it running; the child's id, or -1.
pid_t start_with_first_line(const std::vector<std::string>& args, std::string& first_line)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Ends with the test even when the test cannot end it: a server left
        // running would hold its display or bus name for the next test.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
        if (dup2(out[1], 1) < 0) _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    first_line.clear();
    pollfd readable{out[0], POLLIN, 0};
    char c = 0;
    while (pid > 0 && poll(&readable, 1, 5000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') first_line += c;
    close(out[0]);
    return pid;
}

void end_child(pid_t pid)
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace test_kit
