// The lock that keeps two copies of the program off one card: a holder is
// seen and refuses, the lock goes with its holder, and a lock file that
// cannot be had never blocks a run.
#include "linux/card_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

using test_kit::TempDir;

namespace {

const std::string device = "/dev/sdz";

TEST(CardLock, IsNamedAfterTheDisksKernelName)
{
    EXPECT_EQ(card_lock_path("/dev/mmcblk0", "/run/lock"), "/run/lock/quorvane-mmcblk0.lock");
    EXPECT_EQ(card_lock_path("/dev/sdb", "/tmp"), "/tmp/quorvane-sdb.lock");
}

TEST(CardLock, AHolderRefusesEveryOtherCopyUntilItLetsGo)
{
    const TempDir locks;
    EXPECT_FALSE(refuse_card_in_use(device, locks.path));
    // Made 0644 whatever the umask, so every other user's copy can lock it too.
    const mode_t old_mask = ::umask(077);
    CardLockAttempt first = take_card_lock(device, locks.path);
    ::umask(old_mask);
    ASSERT_FALSE(first.refusal);
    ASSERT_GE(first.lock.file.fd, 0);
    struct stat info {};
    ASSERT_EQ(::stat(card_lock_path(device, locks.path).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644U);

    // Another open of the file stands for another copy of the program.
    const std::optional<std::string> seen = refuse_card_in_use(device, locks.path);
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen,
              "Another Quorvane window (of this or another user) is installing on /dev/sdz right now. Wait until it "
              "has finished, or pick another card.");
    const CardLockAttempt second = take_card_lock(device, locks.path);
    EXPECT_EQ(second.refusal, seen);
    EXPECT_LT(second.lock.file.fd, 0);
    // Another card is free all the while.
    EXPECT_FALSE(take_card_lock("/dev/sdy", locks.path).refusal);

    first.lock.file.reset();
    EXPECT_FALSE(refuse_card_in_use(device, locks.path));
    const CardLockAttempt third = take_card_lock(device, locks.path);
    EXPECT_FALSE(third.refusal);
    EXPECT_GE(third.lock.file.fd, 0);
}

// Nobody can hold a lock there, so nobody is refused; and a planted pipe
// must not hold the open.
TEST(CardLock, ALockFileThatCannotBeHadNeverBlocksARun)
{
    const TempDir locks;
    const struct {
        const char* what;
        std::string directory;
        void (*plant)(const std::string& path);
    } cases[] = {
        {"a symbolic link at the name", locks.path,
         [](const std::string& path) { ASSERT_EQ(::symlink("/etc/hostname", path.c_str()), 0); }},
        {"a pipe at the name", locks.path + "/pipe",
         [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }},
        {"no lock directory", locks.path + "/missing", [](const std::string&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.directory != locks.path + "/missing") ::mkdir(c.directory.c_str(), 0755);
        c.plant(card_lock_path(device, c.directory));
        EXPECT_FALSE(refuse_card_in_use(device, c.directory));
        const CardLockAttempt attempt = take_card_lock(device, c.directory);
        EXPECT_FALSE(attempt.refusal);
        EXPECT_LT(attempt.lock.file.fd, 0);
    }
}

}  // namespace
