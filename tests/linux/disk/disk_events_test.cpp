// Which device manager events make the disk list be read again: whole disks
// coming, going or changing, and nothing else.
#include <gtest/gtest.h>

#include "linux/disk/disk_events.h"

namespace {

TEST(IsDiskEvent, OnlyWholeDisksAddedRemovedOrChanged)
{
    const struct {
        const char* subsystem;
        const char* devtype;
        const char* action;
        bool counts;
    } cases[] = {
        {"block", "disk", "add", true},
        {"block", "disk", "remove", true},
        {"block", "disk", "change", true},
        {"block", "partition", "add", false},
        {"block", "partition", "remove", false},
        {"block", "disk", "bind", false},
        {"block", "disk", "move", false},
        {"usb", "usb_device", "add", false},
        {"block", "", "add", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.subsystem) + " " + c.devtype + " " + c.action);
        EXPECT_EQ(is_disk_event(c.subsystem, c.devtype, c.action), c.counts);
    }
}

}  // namespace
