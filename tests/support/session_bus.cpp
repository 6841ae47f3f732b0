// Starts dbus-daemon and the stand-in notification server as children of the
// test, reading from each the line that says it is ready.
#include "support/session_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace test_kit {
namespace {

// Starts `args` with its standard output on a pipe, reads its first line (up
// to five seconds) and leaves it running; the child's id, or -1.
pid_t start_with_first_line(const std::vector<std::string>& args, std::string& first_line)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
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

}  // namespace

SessionBus::SessionBus()
{
    daemon_ = start_with_first_line({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, address_);
    if (!address_.empty()) setting_ = std::make_unique<EnvSetting>("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
}

SessionBus::~SessionBus()
{
    setting_.reset();
    end_child(daemon_);
}

NotificationServer::NotificationServer()
{
    std::string line;
    server_ = start_with_first_line({QUORVANE_NOTIFICATION_SERVER, scratch_.file("record")}, line);
    ready_ = line == "ready";
}

NotificationServer::~NotificationServer() { end_child(server_); }

std::string NotificationServer::record() const
{
    std::ifstream file(scratch_.file("record"));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace test_kit
