// The checks that keep the installation off disks in use: what lsblk is asked,
// how its report is read, and the sentences the user gets.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <variant>

#include "linux/process/command_runner.h"
#include "linux/disk/disk_usage.h"
#include "support/card_loop_device.h"
#include "support/env_setting.h"
#include "support/files.h"
#include "support/machine.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"

using test_kit::Call;
using test_kit::EnvSetting;
using test_kit::StandIns;

namespace {

std::string fixture(const std::string& name)
{
    return test_kit::read_file(std::string(QUORVANE_TESTS_DIR) + "/linux/fixtures/lsblk/" + name);
}

}  // namespace

// The two checks overlap but neither covers the other. Partitions mounted below /media trouble
// only refuse_mounted_disk, while an LVM volume or a ZFS pool with nothing mounted is caught only
// by refuse_system_disk.
TEST(DiskUsage, ReadsLsblksReportOfTheDiskItsPartitionsAndTheirHolders)
{
    const struct {
        const char* fixture;
        const char* device;
        // This sentence gives one reason, even where the disk has several mounts: with active swap
        // on /dev/sdc2 it names the swap and not /srv/data. The sentence for mounted disks lists
        // them all.
        std::optional<std::string> system;
        std::optional<std::string> mounted;
    } cases[] = {
        {"root_on_partition.txt", "/dev/sda",
         "/dev/sda holds the running system (/ is mounted from /dev/sda2). Choose another disk.",
         "/dev/sda is still in use: /boot/efi is mounted from /dev/sda1, / is mounted from /dev/sda2."},
        {"root_through_lvm_on_crypt.txt", "/dev/nvme0n1",
         "/dev/nvme0n1 holds the running system (/ is mounted from /dev/mapper/vg-root). Choose another disk.",
         "/dev/nvme0n1 is still in use: /boot/efi is mounted from /dev/nvme0n1p1, /boot is mounted from "
         "/dev/nvme0n1p2, / is mounted from /dev/mapper/vg-root, /home is mounted from /dev/mapper/vg-home."},
        {"active_swap.txt", "/dev/sdc",
         "/dev/sdc holds the running system (swap is active on /dev/sdc2). Choose another disk.",
         "/dev/sdc is still in use: /srv/data is mounted from /dev/sdc1, swap is active on /dev/sdc2."},
        {"free_disk.txt", "/dev/sdb", std::nullopt, std::nullopt},
        {"mounted_partitions.txt", "/dev/sdb", std::nullopt,
         "/dev/sdb is still in use: /media/u/boot is mounted from /dev/sdb1, /media/u/root fs is mounted from "
         "/dev/sdb2, /mnt/second is mounted from /dev/sdb2."},
        {"home_on_partition.txt", "/dev/sdc",
         "/dev/sdc holds the running system (/home is mounted from /dev/sdc1). Choose another disk.",
         "/dev/sdc is still in use: /home is mounted from /dev/sdc1."},
        // Nothing mounted, yet an active volume lives on the disk.
        {"lvm_holder.txt", "/dev/sdc",
         "/dev/sdc is in use by /dev/mapper/data-archive (lvm), which is built on it. Choose another disk.",
         std::nullopt},
        {"zfs_member.txt", "/dev/sdc", "/dev/sdc belongs to a ZFS pool (/dev/sdc1). Choose another disk.",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        // Made anew for each row, so that the calls counted below are this row's two, one from
        // each check.
        const StandIns stand_ins;
        stand_ins.set_output("lsblk", fixture(c.fixture));

        EXPECT_EQ(refuse_system_disk(c.device), c.system);
        EXPECT_EQ(refuse_mounted_disk(c.device), c.mounted);

        // The options ask for sizes in bytes, no heading, raw output and full device paths. The
        // column order matters as much as the names, since raw lines carry no labels: the report
        // written out in the archive test follows the same order.
        const Call asked{
            "lsblk",
            {"-bnrpo", "PATH,MAJ:MIN,TYPE,FSTYPE,UUID,RM,HOTPLUG,TRAN,VENDOR,MODEL,RO,SIZE,MOUNTPOINTS", c.device},
            ""};
        const auto calls = stand_ins.calls();
        ASSERT_EQ(calls.size(), 2u);
        for (const Call& call : calls) {
            EXPECT_EQ(call.name, asked.name);
            EXPECT_EQ(call.args, asked.args);
        }
    }
}

// A check that gets no answer has to refuse, because taking silence for a free disk could let a
// disk in use be erased.
TEST(DiskUsage, RefusesADiskThatCannotBeChecked)
{
    const StandIns stand_ins;
    const EnvSetting fail("STAND_IN_FAIL", "lsblk");
    const EnvSetting status("STAND_IN_STATUS", "32");
    const std::string expected =
        "Could not check whether /dev/sdb is in use (lsblk exited with status 32: lsblk: simulated failure). "
        "Choose another disk.";
    EXPECT_EQ(refuse_system_disk("/dev/sdb"), expected);
    EXPECT_EQ(refuse_mounted_disk("/dev/sdb"), expected);

    // A report that names nothing is no answer either.
    const EnvSetting succeed("STAND_IN_FAIL", nullptr);
    // The failure is switched off by now, so lsblk ends well with an empty report, and the
    // sentence changes from the exit status to the missing answer.
    stand_ins.set_output("lsblk", "");
    EXPECT_EQ(refuse_mounted_disk("/dev/sdb"),
              "Could not check whether /dev/sdb is in use (lsblk reported nothing about it). Choose another disk.");
}

TEST(DiskUsage, RefusesTheDiskThisSystemRunsFrom)
{
    // Whatever this machine's root filesystem is mounted from.
    const std::string source = test_kit::output_of("findmnt", {"-nro", "SOURCE", "/"});
    // A subvolume is named after the device in brackets: /dev/sda2[/@].
    const std::string root = source.substr(0, source.find_first_of("[\n"));
    // In a container, for one, / may come from an overlay, which has no device path to ask about.
    if (root.rfind("/dev/", 0) != 0) GTEST_SKIP() << "skipped: / is not mounted from a block device here";

    // The partition itself is passed in, not its whole disk, which is why the same path appears
    // twice in the sentence.
    EXPECT_EQ(refuse_system_disk(root),
              root + " holds the running system (/ is mounted from " + root + "). Choose another disk.");
}

TEST(DiskUsage, SeesAMountOnARealLoopDevice)
{
    if (!test_kit::is_root()) GTEST_SKIP() << "skipped: needs root for loop devices";
    const test_kit::LoopCard card;
    ASSERT_NE(card.device(), "") << card.problem();
    const std::string& disk = card.device();
    // Only the first partition gets a file system, as only that one is mounted. Loop device names
    // end in a digit, hence the p in p1.
    test_kit::output_of("parted", {disk, "--script", "mklabel", "msdos", "mkpart", "primary", "ext4", "1MiB", "100MiB",
                                   "mkpart", "primary", "ext4", "100MiB", "200MiB"});
    test_kit::output_of("mkfs.ext4", {"-q", disk + "p1"});

    // Declared outside the block that holds the mount, so the mount is gone before the directory
    // is cleaned up.
    const test_kit::TempDir scratch;
    // A blank in the path: lsblk escapes it in its report.
    const std::string mount_point = scratch.path + "/card root";
    std::filesystem::create_directory(mount_point);
    {
        const test_kit::CheckMount mounted(disk + "p1", mount_point);
        ASSERT_TRUE(mounted.mounted());
        EXPECT_EQ(refuse_mounted_disk(disk),
                  disk + " is still in use: " + mount_point + " is mounted from " + disk + "p1.");
        // A mount below a scratch directory makes the disk busy but not part of the running
        // system.
        EXPECT_EQ(refuse_system_disk(disk), std::nullopt);
    }
    EXPECT_EQ(refuse_mounted_disk(disk), std::nullopt);
}

// A file on a FUSE file system or a btrfs has a device number that names no
// disk: the archive's real path among the disk's mount points tells instead.
TEST(DiskUsage, RefusesAnArchiveBelowAMountPointOfTheDisk)
{
    const test_kit::TempDir scratch;
    // A blank in the mount point, escaped in lsblk's report; the archive
    // reached through a link from outside.
    const std::string mount_point = scratch.path + "/card root";
    std::filesystem::create_directories(mount_point + "/images");
    const std::string archive = mount_point + "/images/rootfs.tar.gz";
    // The file has to exist so that the link to it can be resolved. Nothing is mounted here: only
    // the report below ties this directory to /dev/sdb1.
    test_kit::write_file(archive, "");
    std::filesystem::create_symlink(archive, scratch.path + "/link.tar.gz");
    std::string escaped = mount_point;
    // Puts the four characters \x20 in place of the blank, as lsblk's raw output does, so the path
    // ends in /card\x20root.
    escaped.replace(escaped.find(' '), 1, "\\x20");

    const struct {
        const char* name;
        // Several mount points share this one field, parted by \x0a, the escaped line feed.
        std::string mount_points;  // the partition's raw MOUNTPOINTS field
        bool refused;
    } cases[] = {
        {"the archive's file system", escaped, true},
        {"the second of two mount points", "/mnt/other\\x0a" + escaped, true},
        {"a mount point beside it", escaped + "-old", false},
        {"a mount point below it", escaped + "/images/rootfs.tar.gz.d", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StandIns stand_ins;
        // Fields are parted by single blanks, so a run of blanks holds empty fields: the three
        // after disk stand for no FSTYPE and no UUID. Merging them would shift the later columns.
        // The blank at the end of the disk's line leaves its MOUNTPOINTS empty.
        stand_ins.set_output("lsblk",
                             "/dev/sdb 8:16 disk   1 1 usb Generic\\x20 STORAGE\\x20DEVICE 0 15931539456 \n"
                             "/dev/sdb1 8:17 part exfat 2C4D 1 1    0 15930490880 " +
                                 c.mount_points + "\n");
        // The link lies outside the mount point, so only its resolved path can match, yet the
        // sentence quotes the path as it was given.
        for (const std::string& archive_path : {archive, scratch.path + "/link.tar.gz"}) {
            const std::optional<std::string> refusal = refuse_archive_on_disk("/dev/sdb", archive_path);
            if (c.refused) {
                EXPECT_EQ(refusal, "The archive " + archive_path +
                                       " is stored on /dev/sdb1, which would be erased with /dev/sdb. Copy the "
                                       "archive to another disk first, or choose another disk.");
            } else {
                EXPECT_EQ(refusal, std::nullopt);
            }
        }
    }
}
