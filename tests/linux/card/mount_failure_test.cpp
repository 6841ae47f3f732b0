// Which failed mounts blame the card: mount's words as they came from loop
// cards that failed so (an I/O error under the superblock, a superblock
// wiped after mkfs), blkid's probe of the partition when mount's words leave
// a bad superblock open, and causes that are not the card's.
#include "linux/card/mount_failure.h"

#include <gtest/gtest.h>

TEST(MountFailure, BlamesTheCardOnlyOnWordsThatSayItCouldNotBeRead)
{
    const struct {
        const char* what;
        const char* mount_errors;
        bool leaves_superblock_open;
        bool blames_card;
    } cases[] = {
        {"EIO under the superblock",
         "mount: /tmp/u: can't read superblock on /dev/sdb2.\n       dmesg(1) may have more information after "
         "failed mount system call.\n",
         false, true},
        {"a damaged filesystem", "mount: /tmp/u: mount(2) system call failed: Structure needs cleaning.\n", false,
         true},
        {"a bad superblock among other causes",
         "mount: /tmp/u: wrong fs type, bad option, bad superblock on /dev/sdb2, missing codepage or helper "
         "program, or other error.\n       dmesg(1) may have more information after failed mount system call.\n",
         true, false},
        {"the kernel lacks the filesystem",
         "mount: /tmp/u: unknown filesystem type 'vfat'.\n       dmesg(1) may have more information after failed "
         "mount system call.\n",
         false, false},
        {"the mount point is gone", "mount: /tmp/u: mount point does not exist.\n", false, false},
        {"a stand-in's words", "mount: simulated failure\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mount_failure_leaves_superblock_open(c.mount_errors), c.leaves_superblock_open);
        EXPECT_EQ(mount_failure_blames_card(c.mount_errors), c.blames_card);
    }
}

// blkid -p -o export, as root, of the partition whose mount left a bad
// superblock open: the card is blamed only when the filesystem mkfs made
// there is no longer what the partition shows.
TEST(MountFailure, BlamesTheCardWhenThePartitionNoLongerShowsItsFilesystem)
{
    const struct {
        const char* what;
        int status;
        const char* report;
        const char* made;
        bool misses;
    } cases[] = {
        {"the new ext4 is there: a bad option, not the card", 0,
         "DEVNAME=/dev/sdb2\nUUID=0b6a5f0e-3c1e-4b8e-9d7a-5f2c1e0a9b3d\nVERSION=1.0\nTYPE=ext4\nUSAGE=filesystem\n",
         "ext4", false},
        {"FAT is there", 0, "DEVNAME=/dev/sdb1\nUUID=823B-01D8\nTYPE=vfat\nUSAGE=filesystem\n", "vfat", false},
        {"no signature at all: the superblock is gone", 2, "", "ext4", true},
        {"more than one signature", 8, "", "ext4", true},
        {"another filesystem, left from before", 0, "DEVNAME=/dev/sdb2\nTYPE=swap\nUSAGE=other\n", "ext4", true},
        {"the probe could not run: nothing said of the card", 1, "", "ext4", false},
        {"blkid is not there", 127, "", "vfat", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(probe_misses_filesystem(c.status, c.report, c.made), c.misses);
    }
}
