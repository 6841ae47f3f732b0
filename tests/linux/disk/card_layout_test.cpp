// The card's layout table, spelled out here word for word: every command that
// names a partition reads it, so this is where a change to it shows.
#include "linux/disk/card_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// Compares the card's partition table, and what is worked out from it, with values written out by
// hand. The first test pins the table row by row; later tests that look partitions up by role can
// fail along with it when a row is wrong. Expected values mostly sit in local arrays that a loop
// walks, with SCOPED_TRACE naming the row in a failure message.
TEST(CardLayout, BootRootAndSwapWithTheirBoundsFileSystemsAndMountPoints)
{
    // Rows stand in the order of the table, since the loop compares by index. Neighbouring bounds
    // meet: boot ends at 306M where root starts, and root ends at 88% where swap starts.
    const struct {
        PartitionRole role;
        const char* name;
        int number;
        const char* start;
        const char* end;
        const char* parted_type;
        const char* mkfs_program;
        std::vector<std::string> mkfs_options;
        const char* filesystem_type;
        // Swap has no mount point at all, while root has one that adds nothing to the mount
        // directory: mount_point_of gives /tmp/u for root and /tmp/u/boot for boot.
        std::optional<std::string> mount_at;
        const char* read_only_options;
        std::vector<std::string> checker;  // its program, then its options; none for swap
    } rows[] = {
        {PartitionRole::boot,
         "boot",
         1,
         "0%",
         "306M",
         "fat32",
         "mkfs.vfat",
         {"-F32"},
         "vfat",
         "/boot",
         "ro",
         {"fsck.fat", "-n"}},
        {PartitionRole::root,
         "root",
         2,
         "306M",
         "88%",
         "ext4",
         "mkfs.ext4",
         {"-F"},
         "ext4",
         "",
         "ro,noload",
         {"e2fsck", "-fn"}},
        {PartitionRole::swap, "swap", 3, "88%", "100%", "linux-swap", "mkswap", {}, "swap", std::nullopt, "", {}},
    };
    // Stops the test on a size mismatch, because the loop would index past the end of a shorter
    // table.
    ASSERT_EQ(card_partitions().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("partition " + std::to_string(rows[i].number));
        const CardPartition& partition = card_partitions()[i];
        EXPECT_EQ(partition.role, rows[i].role);
        // Compares addresses: card_partition must hand out the table's own element, not an equal
        // copy.
        EXPECT_EQ(&card_partition(rows[i].role), &partition);
        EXPECT_EQ(partition.name, rows[i].name);
        EXPECT_EQ(partition.number, rows[i].number);
        EXPECT_EQ(parted_text(partition.start), rows[i].start);
        EXPECT_EQ(parted_text(partition.end), rows[i].end);
        EXPECT_EQ(partition.parted_type, rows[i].parted_type);
        EXPECT_EQ(partition.mkfs_program, rows[i].mkfs_program);
        EXPECT_EQ(partition.mkfs_options, rows[i].mkfs_options);
        EXPECT_EQ(partition.filesystem_type, rows[i].filesystem_type);
        EXPECT_EQ(partition.mount_at, rows[i].mount_at);
        EXPECT_EQ(partition.read_only_options, rows[i].read_only_options);
        // Flattens the optional checker into one list, program first, so that a partition without
        // one compares equal to the empty list in swap's row.
        std::vector<std::string> checker;
        if (partition.checker) {
            checker.push_back(partition.checker->program);
            checker.insert(checker.end(), partition.checker->options.begin(), partition.checker->options.end());
        }
        EXPECT_EQ(checker, rows[i].checker);
    }
    // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(card_label_type, "msdos");
}

// Boot is mounted on a directory inside root's file system, so root has to be there first and has
// to go last. Swap turns up only in the format order, as it is neither mounted nor checked.
TEST(CardLayout, MountsRootBeforeBootAndPutsThemAwayTheOtherWayRound)
{
    const auto roles = [](const std::vector<const CardPartition*>& partitions) {
        std::vector<PartitionRole> result;
        for (const CardPartition* partition : partitions) result.push_back(partition->role);
        return result;
    };
    using enum PartitionRole;
    EXPECT_EQ(roles(mount_order()), (std::vector{root, boot}));
    EXPECT_EQ(roles(unmount_order()), (std::vector{boot, root}));
    EXPECT_EQ(roles(format_order()), (std::vector{root, boot, swap}));
    EXPECT_EQ(roles(check_order()), (std::vector{root, boot}));
    EXPECT_EQ(mount_point_of("/tmp/u", card_partition(root)), "/tmp/u");
    EXPECT_EQ(mount_point_of("/tmp/u", card_partition(boot)), "/tmp/u/boot");
    EXPECT_EQ(describe_bound(card_partition(boot).end), "306 MB");
    EXPECT_EQ(describe_bound(card_partition(root).end), "88 %");
}

// Without the p, partition 2 of /dev/mmcblk0 would read /dev/mmcblk02.
TEST(PartitionPath, AppendsTheNumberWithPWhereTheDiskNameEndsInADigit)
{
    const struct {
        const char* device;
        int number;
        const char* path;
    } cases[] = {
        {"/dev/sdb", 1, "/dev/sdb1"},          {"/dev/sdb", 3, "/dev/sdb3"},      {"/dev/mmcblk0", 2, "/dev/mmcblk0p2"},
        {"/dev/nvme0n1", 2, "/dev/nvme0n1p2"}, {"/dev/loop0", 2, "/dev/loop0p2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(partition_path(c.device, c.number), c.path);
    }
}

TEST(PartitionNode, IsThePathOfTheRolesPartition)
{
    EXPECT_EQ(partition_node("/dev/sdb", PartitionRole::boot), "/dev/sdb1");
    EXPECT_EQ(partition_node("/dev/mmcblk0", PartitionRole::root), "/dev/mmcblk0p2");
    EXPECT_EQ(partition_node("/dev/sdb", PartitionRole::swap), "/dev/sdb3");
}

// Names as tar lists them and as it writes them in its complaints: the boot
// folder, with or without what tar takes off the front, and nothing that only
// starts like it or holds it further down.
TEST(CardLayout, AMemberLandsOnTheBootPartitionOnlyInsideItsFolder)
{
    // The name boot has to be followed by a slash or by nothing, which rules out bootx and
    // boot.img.
    const struct {
        const char* member;
        bool boot;
    } cases[] = {
        {"boot", true},        {"./boot/x", true},  {"/boot/x", true}, {"boot/x", true},
        {"./boot/", true},     {".//./boot", true}, {"bootx", false},  {"./bootloader", false},
        {"usr/boot/x", false}, {"", false},         {"./", false},     {"boot.img", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        EXPECT_EQ(lands_on_boot_partition(c.member), c.boot);
    }
}
