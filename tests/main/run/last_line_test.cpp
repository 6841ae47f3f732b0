// The line under the bar once a run is over: what was installed and in how
// long, or whether the card was touched, as the user reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "main/run/progress_line.h"

TEST(LastLine, SaysWhatWasInstalledInHowLongAndThatTheCardMayGo)
{
    const struct {
        std::optional<std::uint64_t> bytes;
        double seconds;
        const char* line;
    } cases[] = {
        {1'234'000'000, 72.4, "1.2 GB installed and checked in 1 min 12 s. The card can be removed."},
        {640'000'000, 9.6, "640 MB installed and checked in 10 s. The card can be removed."},
        {100, 0.2, "Less than 1 MB installed and checked in 0 s. The card can be removed."},
        {std::nullopt, 59.6, "Installed and checked in 1 min 0 s. The card can be removed."},
        {32'000'000'000, 3725, "32.0 GB installed and checked in 1 h 2 min. The card can be removed."},
    };
    for (const auto& c : cases) EXPECT_EQ(finished_line(c.bytes, c.seconds), c.line);
}

TEST(LastLine, AFailedRunSaysWhetherTheCardWasWritten)
{
    EXPECT_EQ(failed_line(false), "Nothing on the card was changed.");
    EXPECT_EQ(failed_line(true), "The card was erased and is not usable as it is.");
}

TEST(LastLine, WhatWasInstalledIsTheListedSizeElseTheMostSeenUnpacked)
{
    ProgressLine line;
    EXPECT_EQ(installed_bytes(line), std::nullopt);
    line.unpacked_at_end = 300'000'000;
    EXPECT_EQ(installed_bytes(line), 300'000'000u);
    line.archive_bytes = 310'000'000;
    EXPECT_EQ(installed_bytes(line), 310'000'000u);
}
