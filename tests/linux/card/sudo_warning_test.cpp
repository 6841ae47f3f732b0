// A machine whose host name does not resolve: sudo warns on every call and
// runs the command all the same, so its warning fails nothing and is never
// given as the reason something failed. With the stand-in sudo, and once
// with the real one in a namespace of its own host name.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "linux/card/capacity_probe.h"
#include "linux/card/card_commands.h"
#include "linux/process/password_check.h"
#include "support/damaged_archives.h"
#include "support/env_setting.h"
#include "support/files.h"
#include "support/installation_commands.h"
#include "support/listing_shortcuts.h"
#include "support/machine.h"
#include "support/recording_run.h"
#include "support/stand_ins.h"
#include "support/sudo_test_user.h"
#include "support/temp_dir.h"

using test_kit::EnvSetting;
using test_kit::StandIns;
using test_kit::TempDir;
using test_kit::TestUuid;

namespace {

const SudoPassword password{"s3cret pass"};
const std::string warning = "sudo: unable to resolve host quorvane-test: Name or service not known";

}  // namespace

TEST(SudoWarning, FailsNoStepAndIsNeverTheReasonGiven)
{
    const StandIns stand_ins;
    const EnvSetting says("STAND_IN_SUDO_SAYS", warning.c_str());
    const TestUuid uuid;

    // The unpacking, with status 0 and with FAT's status 2: tar's log holds
    // sudo's warning first.
    stand_ins.set_output("tar", "./\n./etc/\n./etc/hostname\n");
    const CardOutcome unpacked = test_kit::unpack_archive(password, uuid.text, "/data/rootfs.tar.gz");
    EXPECT_FALSE(unpacked) << describe_failure(*unpacked);
    EXPECT_EQ(test_kit::read_file(log_path_of(uuid.text)).rfind(warning, 0), 0u);
    {
        const EnvSetting fail("STAND_IN_FAIL", "tar");
        const EnvSetting status("STAND_IN_STATUS", "2");
        const EnvSetting quiet("STAND_IN_QUIET", "1");
        stand_ins.set_output("tar",
                             "./boot/\ntar: ./boot/config.txt: Cannot change ownership to uid 0, gid 0: "
                             "Operation not permitted\ntar: Exiting with failure status due to previous "
                             "errors\n");
        const CardOutcome fat = test_kit::unpack_archive(password, uuid.text, "/data/rootfs.tar.gz");
        EXPECT_FALSE(fat) << describe_failure(*fat);
    }

    // The checks after the unpacking, on a card that kept its data: tar -d
    // finds no difference.
    stand_ins.set_output("tar", "");
    stand_ins.set_output(
        "dumpe2fs", test_kit::read_file(std::string(QUORVANE_TESTS_DIR) + "/linux/fixtures/card_checks/clean.txt"));
    const CardOutcome finished =
        finish_setup(password, "/dev/sdb", uuid.text, {"/data/rootfs.tar.gz"}, test_kit::trusting_mount_checks());
    EXPECT_FALSE(finished) << describe_failure(*finished);

    // A step that fails gives its own words, not sudo's.
    {
        const EnvSetting fail("STAND_IN_FAIL", "e2fsck");
        const EnvSetting status("STAND_IN_STATUS", "8");
        const CardOutcome failed =
            finish_setup(password, "/dev/sdb", uuid.text, {"/data/rootfs.tar.gz"}, test_kit::trusting_mount_checks());
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->error_tail, "e2fsck: simulated failure");
    }

    // The probe: a good card is good, a failed probe gives its own words.
    stand_ins.set_output("quorvane-probe", "size 1000000\ngood\n");
    EXPECT_FALSE(probe_card_capacity(password, "/dev/sdb", "quorvane-probe"));
    {
        const EnvSetting fail("STAND_IN_FAIL", "quorvane-probe");
        const EnvSetting status("STAND_IN_STATUS", "2");
        const CardOutcome failed = probe_card_capacity(password, "/dev/sdb", "quorvane-probe");
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->error_tail, "quorvane-probe: simulated failure");
    }

    // The password check reads only sudo's status.
    EXPECT_EQ(check_password(password), PasswordCheck::accepted);
}

// The real sudo, asked by a test user for a password, on a host name that
// nothing resolves: the whole archive unpacks as a success, and sudo did warn.
TEST(SudoWarning, TheRealSudoOnAnUnresolvableHostNameUnpacksAsASuccess)
{
    if (!test_kit::is_root()) GTEST_SKIP() << "skipped: needs root to make a test user and a UTS namespace";
    const std::string user_password = "Qv7 unresolvable";
    const test_kit::SudoTestUser user("quorvane-uts", user_password);
    if (!user.problem.empty()) GTEST_SKIP() << "skipped: the test user could not be made: " << user.problem;
    // The archive where the test user may read it.
    const TempDir work;
    std::filesystem::permissions(work.path, std::filesystem::perms(0755));
    const std::string archive = test_kit::make_whole_archive(work.path);
    std::filesystem::permissions(work.path + "/whole.tar.gz", std::filesystem::perms(0644));
    const TestUuid uuid;
    std::filesystem::create_directory(mount_directory_of(uuid.text));

    // 0: unpacked and sudo warned; 1: failed; 2: sudo did not warn; 3: no
    // namespace; 4: could not become the user.
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string name = "quorvane-unresolvable-host";
        if (unshare(CLONE_NEWUTS) != 0 || sethostname(name.data(), name.size()) != 0) _exit(3);
        if (!test_kit::become(user)) _exit(4);
        const CardOutcome outcome = unpack_archive(SudoPassword{user_password}, uuid.text, archive, false);
        if (outcome) {
            std::fprintf(stderr, "%s\n", describe_failure(*outcome).c_str());
            _exit(1);
        }
        const std::string log = test_kit::read_file(log_path_of(uuid.text));
        _exit(log.find("sudo: unable to resolve host " + name) == std::string::npos ? 2 : 0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "skipped: this machine allows no UTS namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the unpacking failed; 2: sudo did not warn; 4: could not become the user";
    EXPECT_TRUE(std::filesystem::exists(mount_directory_of(uuid.text) + "/member-4"));
}
