// The table of stages, spelled out here word for word: every other test reads
// the bar's texts and values from it, so this is where a change to it shows,
// together with the shell tests' copy of the finished text.
#include "main/run/stage_table.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

#include "support/files.h"

TEST(StageTable, EveryStageWithItsValueTextAndWait)
{
    const struct {
        const Stage& stage;
        double value;
        const char* text;
        std::string_view finished_message;
        double ceiling;
    } rows[] = {
        {unmount_stage, 5, "Running Pre-Installation Process", "", 0},
        {partition_stage, 10, "Creating Partitions for Root, Boot and Swap", "", 0},
        {format_stage, 15, "Setting Format Type for Root, Boot, and Swap", "creating format finished", 25},
        {mount_stage, 25, "Mounting Newly Created Partitions", "", 0},
        {unpack_stage, 40, "Installing Systems", "transferring file finished", 90},
        {finish_stage, 90, "Finishing Setup Processes", "finishing setup finished", 99},
        {done_stage, 100, "Finished!", "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.stage.value, row.value);
        EXPECT_EQ(row.stage.text, row.text);
        EXPECT_EQ(row.stage.finished_message, row.finished_message);
        EXPECT_EQ(row.stage.ceiling, row.ceiling);
    }
}

// The shell tests cannot read the table; they read their one copy of the
// finished text in their kit, which must say what the bar says.
TEST(StageTable, TheShellTestsCopyOfTheFinishedTextIsTheTables)
{
    const std::string name = "finished_stage_text=";
    std::istringstream kit(test_kit::read_file(QUORVANE_TESTS_DIR "/e2e/lib/quorvane.sh"));
    std::string copy;
    int copies = 0;
    for (std::string line; std::getline(kit, line);) {
        if (!line.starts_with(name)) continue;
        ++copies;
        copy = line.substr(name.size());
    }
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(copy, "'" + std::string(done_stage.text) + "'");
}
