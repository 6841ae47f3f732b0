// The probe's plan against a model of a counterfeit card that wraps: every
// wrap size from 64 MiB up to the card's size, in 1 MiB steps, must leave
// some block reading back wrong. No device: the plan is a pure function.
#include "probe/probe_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t mib = 1ull << 20;
constexpr std::uint64_t block = 4096;

// A card that keeps `wrap` bytes maps offset x to x mod wrap. The probe
// writes its blocks, then the filler over [0, filler): a block x at or past
// `wrap` whose place x mod wrap lies in the filler is overwritten there and
// reads back wrong. (Blocks that land on one another are caught too; this
// looks only for the filler, so a plan passes on it alone.) Only the lowest
// block at or past each multiple of `wrap` is looked at: enough to find one.
bool wrap_is_caught(const std::vector<std::uint64_t>& ascending, std::uint64_t wrap, std::uint64_t filler)
{
    for (std::uint64_t start = wrap; start <= ascending.back(); start += wrap) {
        const auto x = std::lower_bound(ascending.begin(), ascending.end(), start);
        if (x != ascending.end() && *x % wrap < filler) return true;
    }
    return false;
}

}  // namespace

TEST(ProbePlan, CatchesAWrapAtEverySizeOnCardsSmallAndLarge)
{
    const std::uint64_t filler = probe_filler_bytes;
    // Card sizes as cards report them: 4 GB, 64 GB and 1 TB cards, a power
    // of two, and the smallest the probe takes.
    const std::uint64_t cards[] = {3'965'190'144ull, 63'864'569'856ull, 1'000'000'000'000ull, 4096 * mib, 2 * filler};
    for (const std::uint64_t card : cards) {
        SCOPED_TRACE("card of " + std::to_string(card) + " bytes");
        const std::vector<std::uint64_t> offsets = plan_probe_offsets(card, block);
        ASSERT_FALSE(offsets.empty());
        std::vector<std::uint64_t> ascending = offsets;
        std::sort(ascending.begin(), ascending.end());
        EXPECT_TRUE(std::adjacent_find(ascending.begin(), ascending.end()) == ascending.end()) << "a block twice";
        for (const std::uint64_t offset : offsets) {
            EXPECT_EQ(offset % block, 0u);
            EXPECT_GE(offset, filler) << "inside the filler, which overwrites it";
            EXPECT_LE(offset + block, card);
        }
        // The last block: a card that drops what lies past its real size,
        // wherever that is, loses it.
        EXPECT_EQ(ascending.back(), (card / block - 1) * block);
        // What it costs: a block for every filler's length of half the card,
        // and 16 to 32 below it.
        EXPECT_LE(offsets.size(), card / 2 / filler + 3 + 32);

        std::vector<std::uint64_t> missed;
        for (std::uint64_t wrap = 64 * mib; wrap < card; wrap += mib) {
            if (!wrap_is_caught(ascending, wrap, filler)) missed.push_back(wrap);
        }
        EXPECT_TRUE(missed.empty()) << missed.size() << " wrap sizes missed, the first at " << missed.front();
    }
}

// The sizes an earlier plan with blocks at a power-of-two step missed, and
// wraps that are no multiple of a MiB.
TEST(ProbePlan, CatchesTheWrapsThatBlocksAtAPowerOfTwoStepMissed)
{
    const struct {
        std::uint64_t card;
        std::uint64_t wrap;
    } cases[] = {
        {64'000'000'000ull, 7580 * mib},
        {1'000'000'000'000ull, 30'000'000'000ull},
        {63'864'569'856ull, 31'914'983'424ull + 512},
        {3'965'190'144ull, 3'965'190'144ull - 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.card) + " wrapping at " + std::to_string(c.wrap));
        std::vector<std::uint64_t> ascending = plan_probe_offsets(c.card, block);
        std::sort(ascending.begin(), ascending.end());
        EXPECT_TRUE(wrap_is_caught(ascending, c.wrap, probe_filler_bytes));
    }
}
