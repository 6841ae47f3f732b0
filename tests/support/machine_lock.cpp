// Takes the machine lock at most once in a tree of processes: a flock belongs
// to one opening of the file, so a test that opened it anew below its holder
// would wait for itself for ever. tests/support/machine_lock.sh keeps the same rule.
#include "support/machine_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace test_kit {
namespace {

constexpr const char* lock_path = "/tmp/quorvane-machine.lock";
// The holder's process id, for the processes below it.
constexpr const char* holder_variable = "QUORVANE_MACHINE_LOCK_HOLDER";
// Set by ctest (tests/CMakeLists.txt): "machine" for a test that ctest keeps
// apart from the others with its lock, "none" for one it runs beside them.
constexpr const char* ctest_lock_variable = "QUORVANE_TEST_LOCK";

pid_t parent_of(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("PPid:", 0) == 0) return static_cast<pid_t>(std::atol(line.c_str() + 5));
    }
    return 0;
}

// A holder named in the environment counts only while it is one of our
// ancestors: a stale name, or one passed on to a stranger, holds nothing for us.
bool held_above()
{
    const char* holder_text = std::getenv(holder_variable);
    if (holder_text == nullptr) return false;
    const pid_t holder = static_cast<pid_t>(std::atol(holder_text));
    if (holder <= 1) return false;
    for (pid_t pid = ::getppid(); pid > 1; pid = parent_of(pid)) {
        if (pid == holder) return true;
    }
    return false;
}

std::string failure(const std::string& what) { return what + " " + lock_path + ": " + std::strerror(errno); }

}  // namespace

std::string hold_machine_lock()
{
    // Open until the process ends; close-on-exec, so that a daemon a test
    // starts (udevd, a FUSE mount) does not keep the lock after the test.
    static int held = -1;
    if (held >= 0 || held_above()) return {};
    // A test that ctest runs beside the others must not take the lock: ctest
    // would run other card tests at the same time, and its slot would stand
    // waiting. Loudly, so that the rule in tests/CMakeLists.txt is mended.
    const char* ctest_lock = std::getenv(ctest_lock_variable);
    if (ctest_lock != nullptr && std::strcmp(ctest_lock, "none") == 0) {
        const std::string problem = std::string("this test takes ") + lock_path +
                                    ", but ctest runs it without the lock: tests/CMakeLists.txt must give it "
                                    "RESOURCE_LOCK machine";
        ADD_FAILURE() << problem;
        return problem;
    }
    const int descriptor = ::open(lock_path, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0) return failure("could not open");
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        std::cerr << "waiting for " << lock_path << std::endl;
        while (::flock(descriptor, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const std::string problem = failure("could not lock");
                ::close(descriptor);
                return problem;
            }
        }
    }
    held = descriptor;
    ::setenv(holder_variable, std::to_string(::getpid()).c_str(), 1);
    return {};
}

}  // namespace test_kit
