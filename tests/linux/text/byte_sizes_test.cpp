/*
 * Checks the text describe_bytes gives for sizes from zero to 32 GB, above all around its changes
 * of unit.
 */
#include "linux/text/byte_sizes.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::uint64_t MB = 1'000'000;

}  // namespace

// Decimal, as the card's maker prints it: a "32 GB" card reads 32.0 GB.
TEST(ByteSizes, SizesReadAsACardMakerCountsThem)
{
    // Rounding comes before the choice of unit: 999.6 MB reads "1.0 GB", not "1000 MB", while
    // 640.4 MB goes down to 640.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 MB"},
        {300'000, "less than 1 MB"},
        {12 * MB, "12 MB"},
        {640 * MB + 400'000, "640 MB"},
        {999 * MB, "999 MB"},
        {999'600'000, "1.0 GB"},
        {1'240 * MB, "1.2 GB"},
        {3'400 * MB, "3.4 GB"},
        {32'000 * MB, "32.0 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(describe_bytes(c.bytes), c.text);
    }
}
