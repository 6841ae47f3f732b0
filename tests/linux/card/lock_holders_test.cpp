// Reading the kernel's list of locks for one file's holders: the device's
// numbers are hex, and a waiter holds nothing.
#include "linux/card/lock_holders.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

TEST(LockHolders, AreTheProcessesListedForTheFilesDeviceAndInode)
{
    const std::string locks =
        "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF\n"
        "1: -> FLOCK  ADVISORY  WRITE 99 fd:01:5678 0 EOF\n"
        "2: POSIX  ADVISORY  READ 77 fd:01:56789 0 EOF\n"
        "3: FLOCK  ADVISORY  READ 55 fd:10:5678 0 EOF\n"
        "4: FLOCK  ADVISORY  READ 66 fd:01:5678 0 EOF\n";
    EXPECT_EQ(lock_holder_pids(locks, makedev(0xfd, 0x01), 5678), (std::vector<pid_t>{1234, 66}));
    EXPECT_EQ(lock_holder_pids(locks, makedev(0xfd, 0x10), 5678), (std::vector<pid_t>{55}));
    EXPECT_TRUE(lock_holder_pids(locks, makedev(253, 1), 1).empty());
    EXPECT_TRUE(lock_holder_pids("", makedev(253, 1), 5678).empty());
}

TEST(LockHolders, AreNamedByProcessAndUser)
{
    EXPECT_EQ(describe_lock_holder(::getpid()).rfind("process " + std::to_string(::getpid()) + " of user ", 0), 0U);
    // A process that is gone has no owner to read.
    EXPECT_EQ(describe_lock_holder(999999999), "process 999999999");
}

}  // namespace
