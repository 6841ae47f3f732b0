#pragma once
// Whether a card can take the installation at all: a card whose lock switch
// is set, one too small for the fixed partition layout, and one too small for
// the archive are refused before anything is written, instead of being
// erased for nothing.
#include <cstdint>
#include <optional>
#include <string>

#include "linux/archive/archive_size.h"

// What the card's layout (card_layout.h) leaves for the boot and the root
// filesystem on a disk of `disk_bytes`.
struct PartitionSizes {
    std::int64_t boot_bytes = 0;
    std::int64_t root_bytes = 0;  // zero or less: the layout cannot be made
};
PartitionSizes partition_sizes_for(std::uint64_t disk_bytes);

// Refuses a disk that lsblk reports read-only (a card's lock switch), or one
// on which the root partition would be empty or negative. A disk that cannot
// be read is refused too, with a sentence that says so.
std::optional<std::string> refuse_unfit_card(const std::string& device);

// Refuses when what the archive unpacks to certainly does not fit: boot/
// larger than the boot partition, or the rest larger than the root partition
// of a disk of `disk_bytes`. Names both sizes.
std::optional<std::string> refuse_archive_too_big(const std::string& device, std::uint64_t disk_bytes,
                                                  const std::string& archive, const UnpackedSize& size);
