// The password check: against the real sudo with a real user whose password
// the test sets, and against the stand-in for what sudo's answer means.
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <variant>

#include "linux/process/command_runner.h"
#include "linux/process/password_check.h"
#include "support/env_setting.h"
#include "support/files.h"
#include "support/machine_lock.h"
#include "support/sigpipe_ignored.h"
#include "support/sudo_stand_in.h"
#include "support/temp_dir.h"

using test_kit::EnvSetting;
using test_kit::TempDir;

namespace {

constexpr const char* test_user = "quorvane-pwtest";
constexpr const char* test_sudoers = "/etc/sudoers.d/quorvane-pwtest";
const std::string right_password = "Qv7 right  horse\\battery";

bool succeeded(const CommandOutcome& outcome)
{
    const auto* result = std::get_if<CommandResult>(&outcome);
    return result != nullptr && result->exit_code == 0;
}

void remove_test_user()
{
    unlink(test_sudoers);
    // The tickets sudo keeps for the user.
    unlink((std::string("/run/sudo/ts/") + test_user).c_str());
    run_command("userdel", {"--force", test_user}, InheritInput{}, CaptureOutput{});
}

// Removes the user and its sudoers file however the test ends, and first
// whatever an interrupted earlier run left. Made under the machine lock, as
// every real-sudo test user is.
struct TestUser {
    TestUser()
    {
        const std::string problem = test_kit::hold_machine_lock();
        if (!problem.empty()) ADD_FAILURE() << problem;
        remove_test_user();
    }
    ~TestUser() { remove_test_user(); }
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;
};

// A sudoers file that sudo rejects would lock everyone out of sudo, so it is
// checked before it is put in place. Without `keep_tickets` the timeout of 0
// keeps sudo from remembering an accepted password; with it, sudo remembers
// as it does on a desktop.
::testing::AssertionResult install_sudoers(bool keep_tickets = false)
{
    TempDir dir;
    const std::string draft = dir.file("sudoers");
    test_kit::write_file(
        draft,
        (keep_tickets ? std::string() : std::string("Defaults:") + test_user + " timestamp_timeout=0\n") + test_user +
            " ALL=(ALL:ALL) ALL\n",
        0440);
    const CommandOutcome check = run_command("visudo", {"-cf", draft}, InheritInput{}, CaptureOutput{});
    if (!succeeded(check)) return ::testing::AssertionFailure() << "visudo rejected the sudoers file";
    test_kit::write_file(test_sudoers, test_kit::read_file(draft), 0440);
    return ::testing::AssertionSuccess();
}

// sudo never asks root for a password, so the check runs in a child that has
// become the test user. Its exit status is 0 for accepted, 1 for refused,
// 2 when it could not drop its privileges.
int check_password_as(uid_t uid, gid_t gid, const std::string& password)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (initgroups(test_user, gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            _exit(2);
        }
        _exit(check_password(SudoPassword{password}) == PasswordCheck::accepted ? 0 : 1);
    }
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

::testing::AssertionResult make_test_user(bool keep_tickets = false)
{
    if (!succeeded(run_command("useradd", {"--no-create-home", "--shell", "/usr/sbin/nologin", test_user},
                               InheritInput{}, CaptureOutput{}))) {
        return ::testing::AssertionFailure() << "useradd failed";
    }
    // chpasswd reads the password on its standard input, not from its arguments.
    if (!succeeded(run_command("chpasswd", {}, TextInput{std::string(test_user) + ":" + right_password + "\n"},
                               CaptureOutput{}))) {
        return ::testing::AssertionFailure() << "chpasswd failed";
    }
    return install_sudoers(keep_tickets);
}

TEST(CheckPassword, RealSudoAcceptsOnlyTheRightPassword)
{
    if (geteuid() != 0) GTEST_SKIP() << "skipped: needs root to create a test user";

    TestUser cleanup;
    ASSERT_TRUE(make_test_user());
    const passwd* user = getpwnam(test_user);
    ASSERT_NE(user, nullptr);
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;

    EXPECT_EQ(check_password_as(uid, gid, right_password), 0) << "the right password was refused";
    EXPECT_EQ(check_password_as(uid, gid, "Qv7 wrong horse"), 1) << "a wrong password was accepted";
    EXPECT_EQ(check_password_as(uid, gid, ""), 1) << "an empty password was accepted";
    EXPECT_EQ(check_password_as(uid, gid, right_password + " "), 1) << "a longer password was accepted";
}

// How the run on a terminal with a sudo ticket ended: 0 when all was as it
// must be, else the first thing that was not.
const char* const ticket_run_outcomes[] = {
    "all as it must be",
    "could not set up the terminal or become the test user",
    "the first sudo on the terminal failed",
    "sudo keeps no ticket for the terminal, so the test would prove nothing",
    "a wrong password was accepted",
    "the command did not run",
    "the command read the password line from its standard input",
};

// In a new session on a terminal of its own, as the test user: one sudo that
// leaves a ticket, as `sudo apt-get` before starting the program would.
int run_on_terminal_with_a_ticket(const char* terminal, uid_t uid, gid_t gid)
{
    if (setsid() < 0) return 1;
    const int slave = open(terminal, O_RDWR);  // becomes the controlling terminal
    if (slave < 0 || initgroups(test_user, gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return 1;
    const CommandOutcome first = run_command("sudo", {"-S", "true"}, TextInput{right_password + "\n"}, CaptureOutput{});
    if (!succeeded(first)) return 2;
    if (!succeeded(run_command("sudo", {"-n", "true"}, InheritInput{}, CaptureOutput{}))) return 3;
    if (check_password(SudoPassword{"Qv7 wrong horse"}) != PasswordCheck::refused) return 4;
    const CommandOutcome cat = run_sudo(SudoPassword{right_password}, "cat", {}, CaptureOutput{});
    if (!succeeded(cat)) return 5;
    return std::get<CommandResult>(cat).stdout_text.empty() ? 0 : 6;
}

TEST(CheckPassword, RealSudoChecksThePasswordDespiteATicketForTheTerminal)
{
    if (geteuid() != 0) GTEST_SKIP() << "skipped: needs root to create a test user";

    TestUser cleanup;
    ASSERT_TRUE(make_test_user(true));
    const passwd* user = getpwnam(test_user);
    ASSERT_NE(user, nullptr);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);

    const pid_t pid = fork();
    if (pid == 0) _exit(run_on_terminal_with_a_ticket(terminal.c_str(), user->pw_uid, user->pw_gid));
    ASSERT_GT(pid, 0);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    const int outcome = WEXITSTATUS(status);
    ASSERT_LT(outcome, 7);
    EXPECT_EQ(outcome, 0) << ticket_run_outcomes[outcome];
}

TEST(CheckPassword, FollowsSudosExitStatus)
{
    const test_kit::SudoStandIn sudo;
    {
        EnvSetting fail("STAND_IN_FAIL", nullptr);
        EXPECT_EQ(check_password(SudoPassword{"pw"}), PasswordCheck::accepted);
    }
    {
        EnvSetting fail("STAND_IN_FAIL", "true");
        EXPECT_EQ(check_password(SudoPassword{"pw"}), PasswordCheck::refused);
    }
    EXPECT_EQ(sudo.stand_ins.record(),
              "call sudo\narg -k\narg -S\narg true\nstdin $'pw\\n'\n"
              "call sudo\narg -k\narg -S\narg true\nstdin $'pw\\n'\n");
}

TEST(CheckPassword, SaysWhenSudoCannotBeStarted)
{
    // Found but not executable is the same to the user.
    for (const test_kit::SudoAbsence how : {test_kit::SudoAbsence::missing, test_kit::SudoAbsence::not_executable}) {
        SCOPED_TRACE(how == test_kit::SudoAbsence::missing ? "missing" : "not executable");
        test_kit::SudoStandIn sudo;
        sudo.keep_from_starting(how);
        EXPECT_EQ(check_password(SudoPassword{"pw"}), PasswordCheck::sudo_not_started);
    }
}

}  // namespace
