#pragma once
// What lsblk reports about a disk, its partitions and whatever is built on
// them, read once per check so that every check sees the same columns.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One node of the disk's tree: the disk itself first, then its partitions and
// their holders (LVM volumes, encrypted volumes, RAID arrays).
struct BlockNode {
    std::string path;         // "/dev/sdb1"
    std::string major_minor;  // "8:17", as stat's st_dev names it
    std::string type;         // "disk", "part", "lvm", "crypt", "raid1", ...
    std::string fs_type;      // "ext4", "zfs_member", "btrfs"; empty when none
    std::string uuid;         // the file system's UUID
    bool removable = false;
    bool hotplug = false;
    std::string transport;  // "usb", "mmc", "sata", ...; empty when unknown
    std::string vendor;
    std::string model;
    bool read_only = false;                 // a card's lock switch shows here
    std::uint64_t size_bytes = 0;           // 0 when lsblk did not say
    std::vector<std::string> mount_points;  // "[SWAP]" for active swap
};

struct BlockReport {
    std::vector<BlockNode> nodes;
    std::string problem;  // why the disk could not be read; empty when it could
};

// Runs lsblk on `device` as the invoking user. A report that cannot be read
// whole counts as a problem, never as a disk with nothing on it.
BlockReport read_block_nodes(const std::string& device);

// The kernel's name of a device node, as /sys/class/block names it: "sdb1"
// of "/dev/sdb1"; a name without a folder stays as it is.
std::string kernel_name_of(std::string_view device_path);

// The mark lsblk puts in the mount point column of an active swap area.
inline constexpr std::string_view swap_mark = "[SWAP]";
