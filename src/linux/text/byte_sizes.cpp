/*
 * Turns a byte count into text, switching to GB at 999'500'000, which "%.0f" would otherwise round
 * up to "1000 MB".
 */
#include "linux/text/byte_sizes.h"

#include <cstdio>

std::string describe_bytes(std::uint64_t bytes)
{
    char text[32];
    if (bytes >= 999'500'000) {
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    } else if (bytes > 0 && bytes < 500'000) {
        return "less than 1 MB";
    } else {
        std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / 1e6);
    }
    return text;
}
