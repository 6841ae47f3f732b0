// Refuses cards that could only be erased for nothing: locked, too small for
// the layout, or too small for the archive.
#include "linux/card/card_fit.h"

#include <cmath>
#include <cstdio>

#include "linux/disk/block_nodes.h"
#include "linux/disk/card_layout.h"
#include "linux/text/byte_sizes.h"

namespace {

// Signed on purpose: where a partition ends at a share of the disk, a small disk can put that end
// before the start, and the negative difference has to reach the caller.
std::int64_t size_on(const CardPartition& partition, std::uint64_t disk_bytes)
{
    return end_bytes(partition, disk_bytes) - start_bytes(partition, disk_bytes);
}

// "a boot partition up to 306 MB and a root partition up to 88 % of the
// card", from the table.
std::string describe_layout()
{
    return "a boot partition up to " + describe_bound(card_partition(PartitionRole::boot).end) +
           " and a root partition up to " + describe_bound(card_partition(PartitionRole::root).end) + " of the card";
}

// The smallest card worth buying, in whole hundreds of MB, on which the root
// partition, ending at a share of the card, still ends after it starts.
std::string describe_smallest_card()
{
    // Solves share × disk = start for the disk size, then rounds up to whole hundreds of decimal
    // MB. With a start of 306,000,000 bytes and an end at 88 %, that gives about 347,700,000,
    // shown as 400 MB. Passing 0 as the disk size works only while the root's start is a fixed
    // amount.
    const CardPartition& root = card_partition(PartitionRole::root);
    const double share = static_cast<double>(root.end.amount) / 100;
    const double least = static_cast<double>(start_bytes(root, 0)) / share;
    return std::to_string(static_cast<long long>(std::ceil(least / 100'000'000)) * 100) + " MB";
}

}  // namespace

PartitionSizes partition_sizes_for(std::uint64_t disk_bytes)
{
    return PartitionSizes{size_on(card_partition(PartitionRole::boot), disk_bytes),
                          size_on(card_partition(PartitionRole::root), disk_bytes)};
}

std::optional<std::string> refuse_unfit_card(const std::string& device)
{
    const BlockReport report = read_block_nodes(device);
    if (!report.problem.empty()) {
        return "Could not check whether " + device + " can be written to (" + report.problem +
               "). Choose another disk.";
    }
    // Taken only after the problem check; front() needs at least one node, and the first is
    // treated as the disk itself.
    const BlockNode& disk = report.nodes.front();
    if (disk.read_only) {
        return device +
               " is write-protected: slide the lock switch on the card's side towards the contacts, put it back in, "
               "and try again.";
    }
    // Has to precede the layout check, which would otherwise call a disk of unknown size too
    // small.
    if (disk.size_bytes == 0) {
        return "Could not check whether " + device +
               " is large enough (lsblk did not give its size). Choose another disk.";
    }
    if (partition_sizes_for(disk.size_bytes).root_bytes <= 0) {
        return device + " (" + describe_bytes(disk.size_bytes) +
               ") is too small for the card's layout: " + describe_layout() +
               " leave no room for the root partition. Use a card of at least " + describe_smallest_card() + ".";
    }
    return std::nullopt;
}

std::optional<std::string> refuse_archive_too_big(const std::string& device, std::uint64_t disk_bytes,
                                                  const std::string& archive, const UnpackedSize& size)
{
    const PartitionSizes sizes = partition_sizes_for(disk_bytes);
    const auto boot_room = static_cast<std::uint64_t>(sizes.boot_bytes);
    // A negative size cast to unsigned would become enormous and let any archive pass, so it
    // counts as no room.
    const auto root_room = static_cast<std::uint64_t>(sizes.root_bytes > 0 ? sizes.root_bytes : 0);
    // Boot comes first because a larger card does not help there: when both parts are too big,
    // only this is reported. An exact fit passes.
    if (size.boot_bytes > boot_room) {
        return "The archive " + archive + " does not fit on " + device + ": its boot/ unpacks to at least " +
               describe_bytes(size.boot_bytes) + ", but the boot partition holds " + describe_bytes(boot_room) +
               " on any card. Use an archive with a smaller boot/; nothing was written to the card.";
    }
    if (size.other_bytes > root_room) {
        return "The archive " + archive + " does not fit on " + device + ": it unpacks to at least " +
               describe_bytes(size.other_bytes) + " outside boot/, but the root partition of this " +
               describe_bytes(disk_bytes) + " card holds " + describe_bytes(root_room) +
               ". Use a larger card; nothing was written to this one.";
    }
    // Not a promise that the archive fits: the sizes compared are whole partitions, with nothing
    // taken off for the filesystem's own records.
    return std::nullopt;
}
