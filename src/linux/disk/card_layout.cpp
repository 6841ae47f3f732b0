// The card's layout as data, so that partitioning, formatting, mounting, the
// checks and the fit check can never disagree about which partition is which.
#include "linux/disk/card_layout.h"

#include <algorithm>

namespace {

using Unit = PartitionBound::Unit;

}  // namespace

const std::vector<CardPartition>& card_partitions()
{
    static const std::vector<CardPartition> partitions{
        {.role = PartitionRole::boot,
         .name = "boot",
         .number = 1,
         .start = {0, Unit::percent},
         .end = {306, Unit::megabytes},
         .parted_type = "fat32",
         .mkfs_program = "mkfs.vfat",
         .mkfs_options = {"-F32"},
         .filesystem_type = "vfat",
         .mount_at = "/boot",
         .read_only_options = "ro",
         .checker = FilesystemChecker{"fsck.fat", {"-n"}, CheckerStatus::one}},
        // Read-only, its journal is not replayed (noload): a look that writes
        // nothing. Checked with -f: every block and inode, not only the
        // superblock's word; -n: look only, never write: a card that failed
        // once is not to be trusted with repairs.
        {.role = PartitionRole::root,
         .name = "root",
         .number = 2,
         .start = {306, Unit::megabytes},
         .end = {88, Unit::percent},
         .parted_type = "ext4",
         .mkfs_program = "mkfs.ext4",
         .mkfs_options = {"-F"},
         .filesystem_type = "ext4",
         .mount_at = "",
         .read_only_options = "ro,noload",
         .checker = FilesystemChecker{"e2fsck", {"-fn"}, CheckerStatus::error_bits}},
        {.role = PartitionRole::swap,
         .name = "swap",
         .number = 3,
         .start = {88, Unit::percent},
         .end = {100, Unit::percent},
         .parted_type = "linux-swap",
         .mkfs_program = "mkswap",
         .mkfs_options = {},
         .filesystem_type = "swap",
         .mount_at = std::nullopt,
         .read_only_options = "",
         .checker = std::nullopt},
    };
    return partitions;
}

const CardPartition& card_partition(PartitionRole role)
{
    const std::vector<CardPartition>& partitions = card_partitions();
    return *std::find_if(partitions.begin(), partitions.end(),
                         [role](const CardPartition& partition) { return partition.role == role; });
}

std::vector<const CardPartition*> mount_order()
{
    std::vector<const CardPartition*> mounted;
    for (const CardPartition& partition : card_partitions()) {
        if (partition.mount_at) mounted.push_back(&partition);
    }
    // A mount point lies inside the one of every shorter path: "" before "/boot".
    std::stable_sort(mounted.begin(), mounted.end(), [](const CardPartition* a, const CardPartition* b) {
        return a->mount_at->size() < b->mount_at->size();
    });
    return mounted;
}

std::vector<const CardPartition*> unmount_order()
{
    std::vector<const CardPartition*> mounted = mount_order();
    std::reverse(mounted.begin(), mounted.end());
    return mounted;
}

std::vector<const CardPartition*> format_order()
{
    // Root first, then the others in the table's order (boot, swap): the
    // order the card has always been formatted in.
    std::vector<const CardPartition*> order{&card_partition(PartitionRole::root)};
    for (const CardPartition& partition : card_partitions()) {
        if (partition.role != PartitionRole::root) order.push_back(&partition);
    }
    return order;
}

std::vector<const CardPartition*> check_order()
{
    std::vector<const CardPartition*> checked = format_order();
    std::erase_if(checked, [](const CardPartition* partition) { return !partition->checker; });
    return checked;
}

std::string parted_text(const PartitionBound& bound)
{
    return std::to_string(bound.amount) + (bound.unit == Unit::percent ? "%" : "M");
}

std::string describe_bound(const PartitionBound& bound)
{
    return std::to_string(bound.amount) + (bound.unit == Unit::percent ? " %" : " MB");
}

std::string partition_path(std::string_view device, int number)
{
    std::string path(device);
    if (!path.empty() && path.back() >= '0' && path.back() <= '9') path += 'p';
    return path + std::to_string(number);
}

std::string partition_node(std::string_view device, PartitionRole role)
{
    return partition_path(device, card_partition(role).number);
}

std::string mount_point_of(const std::string& directory, const CardPartition& partition)
{
    return directory + partition.mount_at.value_or("");
}

bool lands_on_boot_partition(std::string_view member)
{
    // tar takes "/" off the front of a name, and "./" leads to where it
    // unpacks: the root partition's mount directory.
    while (true) {
        if (member.starts_with("/")) {
            member.remove_prefix(1);
        } else if (member.starts_with("./")) {
            member.remove_prefix(2);
        } else {
            break;
        }
    }
    std::string_view folder = *card_partition(PartitionRole::boot).mount_at;
    folder.remove_prefix(1);  // "/boot" below the root's directory: "boot"
    return member.starts_with(folder) && (member.size() == folder.size() || member[folder.size()] == '/');
}

namespace {

std::int64_t bytes_at(const PartitionBound& bound, std::uint64_t disk_bytes)
{
    if (bound.unit == Unit::megabytes) return std::int64_t{bound.amount} * 1'000'000;
    return static_cast<std::int64_t>(static_cast<double>(disk_bytes) * (static_cast<double>(bound.amount) / 100));
}

}  // namespace

std::int64_t start_bytes(const CardPartition& partition, std::uint64_t disk_bytes)
{
    return std::max(mebibyte, bytes_at(partition.start, disk_bytes));
}

std::int64_t end_bytes(const CardPartition& partition, std::uint64_t disk_bytes)
{
    return bytes_at(partition.end, disk_bytes);
}
