// How lsblk's raw report is read: escapes decoded only after the mount point
// column is cut at its escaped line feeds, sizes and the read-only flag.
#include "linux/disk/block_nodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/stand_ins.h"

TEST(BlockNodes, CutsMountPointsAtEscapedLineFeedsBeforeDecoding)
{
    const struct {
        const char* name;
        const char* column;  // the raw MOUNTPOINTS field
        std::vector<std::string> mount_points;
    } cases[] = {
        {"none", "", {}},
        {"one with a blank", "/media/u/root\\x20fs", {"/media/u/root fs"}},
        {"two", "/media/u/root\\x20fs\\x0a/mnt/second", {"/media/u/root fs", "/mnt/second"}},
        // A backslash written as \x5c followed by the letters "x0a" is no line feed.
        {"an escaped backslash before x0a", "/mnt/a\\x5cx0ab", {"/mnt/a\\x0ab"}},
        {"active swap", "[SWAP]", {"[SWAP]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test_kit::StandIns stand_ins;
        stand_ins.set_output("lsblk", std::string("/dev/sdb 8:16 disk   1 1 usb Generic\\x20 STORAGE\\x20DEVICE 1 "
                                                  "209715200 \n/dev/sdb1 8:17 part ext4 8f2e 1 1    0 104857600 ") +
                                          c.column + "\n");

        const BlockReport report = read_block_nodes("/dev/sdb");

        ASSERT_EQ(report.problem, "");
        ASSERT_EQ(report.nodes.size(), 2u);
        EXPECT_EQ(report.nodes[0].vendor, "Generic");
        EXPECT_EQ(report.nodes[0].model, "STORAGE DEVICE");
        EXPECT_TRUE(report.nodes[0].read_only);
        EXPECT_EQ(report.nodes[0].size_bytes, 209715200u);
        EXPECT_TRUE(report.nodes[0].mount_points.empty());
        EXPECT_FALSE(report.nodes[1].read_only);
        EXPECT_EQ(report.nodes[1].size_bytes, 104857600u);
        EXPECT_EQ(report.nodes[1].mount_points, c.mount_points);
    }
}
