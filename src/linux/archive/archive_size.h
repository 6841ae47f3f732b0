#pragma once
// How much an archive unpacks to, in the two places the card gives it: the
// FAT boot partition takes boot/, the root partition everything else. Summed
// from tar's long listing, so a card that certainly cannot hold the archive
// is refused before anything is written to it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct UnpackedSize {
    std::uint64_t boot_bytes = 0;   // members under boot/
    std::uint64_t other_bytes = 0;  // every other member

    bool operator==(const UnpackedSize&) const = default;
};

// A member line seen, counted once the next line says where it ends.
struct ListedMember {
    bool listed = false;
    std::uint64_t block = 0;  // where its header stands, in tar's 512-byte records
    std::uint64_t bytes = 0;  // its listed size
    bool boot = false;        // under boot/
};

// The sum of a listing so far, its lines taken one at a time.
struct ListingTally {
    ListedMember member;
    UnpackedSize size;
};

// A member line's beginning holds everything counted here: a longer line (a
// name of any length) need not be kept whole.
inline constexpr std::size_t longest_counted_line = 8192;

// Adds the member that `line` ends, from a listing made with tar's -R, which
// says where each member starts in the archive. Each member counts with the
// size tar lists for it, rounded up to whole 4 KiB blocks: a lower bound of
// what it takes on either file system. A sparse member, whose holes the
// archive does not store, counts nothing outside boot/: its holes take no room
// on ext4, and the listing cannot tell how much of it is data. Sums stop at
// the largest count rather than wrap.
void count_listing_line(ListingTally& tally, std::string_view line);

// Counts the last member, which no line after it ended.
void finish_tally(ListingTally& tally);
