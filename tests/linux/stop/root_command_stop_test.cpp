// A stop with the real sudo: a root command that ignores SIGTERM, and the
// helper it started, are gone once the stopped program has ended, although
// the user who ran it may not signal them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "linux/process/command_runner.h"
#include "linux/stop/run_stop.h"
#include "support/files.h"
#include "support/process_waits.h"
#include "support/machine_lock.h"
#include "support/own_run.h"
#include "support/sigpipe_ignored.h"
#include "support/sudo_test_user.h"
#include "support/temp_dir.h"

using test_kit::read_file;
using test_kit::TempDir;

namespace {

const std::string password = "Qv7 stop  horse";

// A command that, as one stuck on a dead card seems to, ignores SIGTERM; it
// starts a helper of its own (as tar starts its decompressor), says both pids,
// and would leave a marker a minute later.
std::string write_holdout(const TempDir& dir)
{
    const std::string script = dir.file("holdout");
    test_kit::write_file(script,
                         "#!/bin/sh\n"
                         "trap '' TERM\n"
                         "here=$(dirname \"$0\")\n"
                         "sleep 60 &\n"
                         "echo \"$$ $!\" > \"$here/pids.new\"\n"
                         "mv \"$here/pids.new\" \"$here/pids\"\n"
                         "wait\n"
                         "touch \"$here/marker\"\n",
                         0755);
    return script;
}

// In a session of its own with a terminal: sudo then runs the command on a
// terminal of its own (use_pty), below a monitor process of root's.
bool take_a_terminal()
{
    if (::setsid() < 0) return false;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    const char* const name = ::ptsname(master);
    // Opened without O_NOCTTY by a session leader: it becomes the session's terminal.
    return name != nullptr && ::open(name, O_RDWR) >= 0;
}

TEST(StopRun, EndsTheRootCommandsBelowSudoBeforeTheProgramEnds)
{
    if (::geteuid() != 0) GTEST_SKIP() << "skipped: needs root to make a user whose password sudo checks";
    if (::access("/usr/bin/sudo", X_OK) != 0) GTEST_SKIP() << "skipped: sudo is not installed";
    const test_kit::SudoTestUser user("quorvane-stoptest", password);
    ASSERT_EQ(user.problem, "");
    using std::chrono::milliseconds;
    const StopDeadlines deadlines{{{StopAction::terminate, milliseconds(1000)},
                                   {StopAction::kill, milliseconds(5000)},
                                   {StopAction::clean_up, milliseconds(5000)},
                                   {StopAction::wait_for_the_rest, milliseconds(20000)}},
                                  {{SIGTERM, milliseconds(2000)}, {SIGKILL, milliseconds(4000)}}};
    const struct {
        const char* what;
        bool on_terminal;
    } cases[] = {
        {"without a terminal: the command in sudo's process group", false},
        {"on a terminal: the command below sudo's monitor, in a session of its own", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir dir;
        // The test user's side reads the pids too.
        ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
        const std::string holdout = write_holdout(dir);
        const std::string pids = dir.file("pids");
        EXPECT_EXIT(
            {
                if (c.on_terminal && !take_a_terminal()) _exit(2);
                if (!test_kit::become(user)) _exit(2);
                test_kit::OwnRun own;
                own.run.begin(SudoPassword{password}, UniqueFd());
                std::future<CommandOutcome> root_command = std::async(std::launch::async, [holdout] {
                    return run_sudo(SudoPassword{password}, holdout, {}, CaptureOutput{});
                });
                if (!test_kit::wait_for_file(pids, std::chrono::seconds(30))) _exit(3);
                own.run.stop(deadlines);
                _exit(4);
            },
            testing::ExitedWithCode(1), "");
        const std::string both = read_file(pids);
        const std::size_t blank = both.find(' ');
        ASSERT_NE(blank, std::string::npos) << "the root command never said its pids";
        const pid_t command = std::stoi(both.substr(0, blank));
        const pid_t helper = std::stoi(both.substr(blank + 1));
        for (const pid_t pid : {command, helper}) {
            const bool gone = test_kit::process_gone(pid);
            EXPECT_TRUE(gone) << "root's process " << pid << " outlived the stopped program";
            // This test runs as root: it leaves nothing behind however it ends.
            if (!gone) ::kill(pid, SIGKILL);
        }
        EXPECT_FALSE(std::filesystem::exists(dir.file("marker")));
    }
}

}  // namespace
