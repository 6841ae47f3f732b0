#include "main/startup_prompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(StartupPrompt, DiskEntriesBecomeWholeItemsInOrderWithNothingSelected)
{
    Fl_Choice disk_choice(0, 0, 100, 20);
    // A device path holds several '/', which the menu would otherwise read as
    // submenus; '|' would split an item in two.
    const std::vector<std::string> entries = {
        "/dev/sdb: 14.84 GiB",
        "/dev/loop0: 4 KiB",
        "/dev/mapper/vg|root: 1 GiB",
    };
    add_disk_entries(disk_choice, entries);

    ASSERT_EQ(disk_choice.size(), static_cast<int>(entries.size()) + 1);  // + the terminator
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        SCOPED_TRACE(entries[i]);
        ASSERT_NE(disk_choice.menu()[i].label(), nullptr);
        EXPECT_EQ(std::string(disk_choice.menu()[i].label()), entries[i]);
        EXPECT_EQ(disk_choice.menu()[i].submenu(), 0);
    }
    EXPECT_EQ(disk_choice.value(), -1);
    EXPECT_EQ(disk_choice.text(), nullptr);

    disk_choice.value(1);
    EXPECT_STREQ(disk_choice.text(), "/dev/loop0: 4 KiB");
}

TEST(StartupPrompt, NoDisksAddNothingAndSelectNothing)
{
    // Starts from a choice that holds an entry with a selection, so adding
    // no entries has something to get wrong.
    Fl_Choice disk_choice(0, 0, 100, 20);
    add_disk_entries(disk_choice, {"/dev/sdb: 14.84 GiB"});
    disk_choice.value(0);
    add_disk_entries(disk_choice, {});
    EXPECT_EQ(disk_choice.size(), 2);  // the one entry and the terminator
    EXPECT_EQ(disk_choice.text(), nullptr);
    EXPECT_EQ(disk_choice.value(), -1);
}
