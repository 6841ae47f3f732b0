// The kernel's mount table as the removal of the mount directory reads it:
// escaped names decoded, whole path components matched, the live table read.
#include "linux/disk/mount_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

using test_kit::TempDir;

TEST(MountTable, DecodesEscapedMountPointsAndMatchesOnlyWholeComponents)
{
    const std::string mountinfo =
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "46 28 259:1 / /tmp/abc rw,relatime - ext4 /dev/sdb2 rw\n"
        "47 46 259:0 / /tmp/abc/boot\\040files rw,relatime - vfat /dev/sdb1 rw\n"
        "48 28 0:50 / /tmp/back\\134slash\\011tab rw - tmpfs tmpfs rw\n";
    EXPECT_EQ(parse_mount_points(mountinfo),
              (std::vector<std::string>{"/", "/tmp/abc", "/tmp/abc/boot files", "/tmp/back\\slash\ttab"}));
    // The device numbers, by which the clean-up knows the card's own mounts.
    const std::vector<MountEntry> entries = parse_mount_entries(mountinfo);
    ASSERT_EQ(entries.size(), 4U);
    EXPECT_EQ(entries[2].device_major, 259U);
    EXPECT_EQ(entries[2].device_minor, 0U);
    EXPECT_EQ(entries[2].mount_point, "/tmp/abc/boot files");
    EXPECT_EQ(entries[3].device_major, 0U);
    EXPECT_EQ(entries[3].device_minor, 50U);

    const struct {
        const char* point;
        const char* directory;
        bool below;
    } cases[] = {
        {"/tmp/abc", "/tmp/abc", true},       {"/tmp/abc/boot files", "/tmp/abc", true},
        {"/tmp/abc/boot", "/tmp/abc/", true}, {"/tmp/abcd", "/tmp/abc", false},
        {"/tmp", "/tmp/abc", false},          {"/anything", "/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.point) + " in " + c.directory);
        EXPECT_EQ(is_at_or_below(c.point, c.directory), c.below);
    }
    // The live table: the root is always mounted, a fresh directory never.
    const TempDir fresh;
    EXPECT_TRUE(has_mount_at_or_below("/"));
    EXPECT_FALSE(has_mount_at_or_below(fresh.path));
}
