#pragma once
// How much an archive unpacks to, in the two places the card gives it: the
// FAT boot partition takes boot/, the root partition everything else. Summed
// from tar's long listing, so a card that certainly cannot hold the archive
// is refused before anything is written to it.
#include <cstdint>
#include <string>
#include <string_view>

struct UnpackedSize {
    std::uint64_t boot_bytes = 0;   // members under boot/
    std::uint64_t other_bytes = 0;  // every other member

    bool operator==(const UnpackedSize&) const = default;
};

// The sum of a listing that arrives in pieces cut anywhere: the unfinished
// last line of each piece is kept for the next.
struct ListingTally {
    std::string line;
    UnpackedSize size;
};

// Adds the members whose lines `piece` completes. Each member counts with
// the size tar lists for it, rounded up to whole 4 KiB blocks: a lower bound
// of what it takes on either file system.
void tally_listing(ListingTally& tally, std::string_view piece);

// Counts a last line that had no line feed after it.
void finish_tally(ListingTally& tally);
