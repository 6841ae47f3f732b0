// The probe's plan: which offsets get a block, with no I/O, so the test can
// run it over every card and wrap size it likes.
#include "probe/probe_plan.h"

std::vector<std::uint64_t> plan_probe_offsets(std::uint64_t card_bytes, std::uint64_t block_bytes,
                                              std::uint64_t filler_bytes)
{
    std::vector<std::uint64_t> offsets;
    if (block_bytes == 0 || card_bytes < block_bytes) return offsets;
    const std::uint64_t last = (card_bytes / block_bytes - 1) * block_bytes;
    // At most a filler's length apart, on block bounds.
    const std::uint64_t step = filler_bytes / block_bytes * block_bytes;
    if (step == 0) return offsets;
    // Down to one block at or below half the card, so that every point of
    // the upper half has a block less than `step` above it.
    const std::uint64_t half = card_bytes / 2;
    std::uint64_t lowest = last;
    for (std::uint64_t offset = last; offset >= filler_bytes; offset -= step) {
        offsets.push_back(offset);
        lowest = offset;
        if (offset <= half || offset < filler_bytes + step) break;
    }
    // Below, every multiple of a power of two, about a 32nd of the card: the
    // lowest block lost tells the user about how much the card keeps.
    std::uint64_t spread = block_bytes;
    while (spread * 2 <= card_bytes / 32) spread *= 2;
    for (std::uint64_t k = (lowest - 1) / spread; k > 0 && k * spread >= filler_bytes; --k) {
        offsets.push_back(k * spread);
    }
    return offsets;
}
