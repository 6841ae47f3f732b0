// Which failed mounts blame the card: mount's and the kernel's words as they
// came from loop cards that failed so (an I/O error under the superblock, a
// superblock wiped after mkfs), and causes that are not the card's.
#include "linux/card/mount_failure.h"

#include <gtest/gtest.h>

TEST(MountFailure, BlamesTheCardOnlyOnWordsThatSayItCouldNotBeRead)
{
    const char* bad_superblock =
        "mount: /tmp/u: wrong fs type, bad option, bad superblock on /dev/sdb2, missing codepage or helper "
        "program, or other error.\n       dmesg(1) may have more information after failed mount system call.\n";
    const struct {
        const char* what;
        const char* mount_errors;
        const char* kernel_log;
        bool needs_kernel_log;
        bool blames_card;
    } cases[] = {
        {"EIO under the superblock",
         "mount: /tmp/u: can't read superblock on /dev/sdb2.\n       dmesg(1) may have more information after "
         "failed mount system call.\n",
         "", false, true},
        {"a damaged filesystem", "mount: /tmp/u: mount(2) system call failed: Structure needs cleaning.\n", "", false,
         true},
        {"the superblock gone: the kernel finds no ext4", bad_superblock,
         "[  390.96] EXT4-fs (sdb2): VFS: Can't find ext4 filesystem\n", true, true},
        {"a read error on the disk, from the kernel", bad_superblock,
         "[  440.98] I/O error, dev sdb, sector 2 op 0x0:(READ) flags 0x1000 phys_seg 1 prio class 2\n"
         "[  440.98] EXT4-fs (sdb2): unable to read superblock\n",
         true, true},
        {"FAT's boot sector gone", bad_superblock, "[ 12.1] FAT-fs (sdb2): bogus number of reserved sectors\n", true,
         true},
        {"another partition's words are not this one's", bad_superblock,
         "[ 12.1] FAT-fs (sdb1): bogus number of reserved sectors\n", true, false},
        {"a missing codepage is not the card", bad_superblock, "[ 12.1] FAT-fs (sdb2): codepage cp437 not found\n",
         true, false},
        {"another disk's errors are not this card's", bad_superblock,
         "[ 12.1] I/O error, dev sdc, sector 2 op 0x0:(READ)\n[ 12.2] EXT4-fs (sdbx2): unable to read superblock\n",
         true, false},
        {"no kernel log to tell", bad_superblock, "", true, false},
        {"the kernel lacks the filesystem",
         "mount: /tmp/u: unknown filesystem type 'vfat'.\n       dmesg(1) may have more information after failed "
         "mount system call.\n",
         "", false, false},
        {"the mount point is gone", "mount: /tmp/u: mount point does not exist.\n", "", false, false},
        {"a stand-in's words", "mount: simulated failure\n", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mount_failure_needs_kernel_log(c.mount_errors), c.needs_kernel_log);
        EXPECT_EQ(mount_failure_blames_card(c.mount_errors, c.kernel_log, "/dev/sdb2"), c.blames_card);
    }
    // The kernel names a partition of an mmc card or a loop device with a "p".
    EXPECT_TRUE(mount_failure_blames_card(bad_superblock, "I/O error, dev mmcblk0, sector 8\n", "/dev/mmcblk0p2"));
    EXPECT_TRUE(mount_failure_blames_card(bad_superblock, "EXT4-fs (loop7p2): VFS: Can't find ext4 filesystem\n",
                                          "/dev/loop7p2"));
    EXPECT_FALSE(mount_failure_blames_card(bad_superblock, "I/O error, dev loop7p, sector 8\n", "/dev/loop7p2"));
}
