// Asks lsblk what is mounted from a disk, its partitions and whatever is
// built on them (LVM volumes, encrypted volumes, RAID), so that a disk in use
// is never partitioned from under the system or the user.
#include "linux/disk/disk_usage.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "linux/disk/block_nodes.h"
#include "linux/disk/mount_table.h"

namespace {

// Mount points the running system cannot do without, the most telling first;
// a card mounted anywhere else is the unmount stage's to deal with.
constexpr std::string_view system_mount_points[] = {"/", "/usr", "/var", "/home", "/boot", "/boot/efi", swap_mark};

std::string cannot_check(const std::string& device, const std::string& problem)
{
    return "Could not check whether " + device + " is in use (" + problem + "). Choose another disk.";
}

std::string use_of(const BlockNode& node, const std::string& mount_point)
{
    if (mount_point == swap_mark) return "swap is active on " + node.path;
    return mount_point + " is mounted from " + node.path;
}

// The kernel keeps a directory for every mounted btrfs, named by its UUID.
// Only one member of a multi-device btrfs shows the mount, so the others are
// found this way.
bool is_mounted_btrfs(const std::string& uuid)
{
    struct stat info {};
    return !uuid.empty() && uuid.find('/') == std::string::npos && stat(("/sys/fs/btrfs/" + uuid).c_str(), &info) == 0;
}

}  // namespace

std::optional<std::string> refuse_system_disk(const std::string& device)
{
    const BlockReport report = read_block_nodes(device);
    if (!report.problem.empty()) return cannot_check(device, report.problem);
    for (std::string_view system : system_mount_points) {
        for (const BlockNode& node : report.nodes) {
            for (const std::string& point : node.mount_points) {
                if (point == system) {
                    return device + " holds the running system (" + use_of(node, point) + "). Choose another disk.";
                }
            }
        }
    }
    // lsblk lists a holder only while it is active: an LVM volume, an open
    // encrypted volume or a running RAID array built on this disk.
    for (std::size_t i = 1; i < report.nodes.size(); ++i) {
        const BlockNode& node = report.nodes[i];
        if (node.type != "part") {
            return device + " is in use by " + node.path + " (" + node.type +
                   "), which is built on it. Choose another disk.";
        }
    }
    for (const BlockNode& node : report.nodes) {
        // Whether the pool is imported cannot be told from here; not knowing
        // counts as in use.
        if (node.fs_type == "zfs_member") {
            return device + " belongs to a ZFS pool (" + node.path + "). Choose another disk.";
        }
        if (node.fs_type == "btrfs" && node.mount_points.empty() && is_mounted_btrfs(node.uuid)) {
            return device + " is part of a mounted btrfs file system (" + node.path + "). Choose another disk.";
        }
    }
    return std::nullopt;
}

std::optional<std::string> refuse_mounted_disk(const std::string& device)
{
    const BlockReport report = read_block_nodes(device);
    if (!report.problem.empty()) return cannot_check(device, report.problem);
    std::string uses;
    for (const BlockNode& node : report.nodes) {
        for (const std::string& point : node.mount_points) {
            if (!uses.empty()) uses += ", ";
            uses += use_of(node, point);
        }
    }
    if (uses.empty()) return std::nullopt;
    return device + " is still in use: " + uses + ".";
}

std::optional<std::string> refuse_archive_on_disk(const std::string& device, const std::string& archive)
{
    struct stat info {};
    if (stat(archive.c_str(), &info) != 0) {
        return "Could not check where the archive " + archive + " is stored (" + std::strerror(errno) + ").";
    }
    const BlockReport report = read_block_nodes(device);
    if (!report.problem.empty()) return cannot_check(device, report.problem);
    const auto on_node = [&](const BlockNode& node) -> std::optional<std::string> {
        return "The archive " + archive + " is stored on " + node.path + ", which would be erased with " + device +
               ". Copy the archive to another disk first, or choose another disk.";
    };
    // st_dev names the block device of the file system that holds the file.
    const std::string holder = std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
    for (const BlockNode& node : report.nodes) {
        if (node.major_minor == holder) return on_node(node);
    }
    // A FUSE file system (ntfs-3g, exfat-fuse) or a btrfs gives its files an
    // anonymous device number that names no disk; where the archive lies
    // among the disk's mount points tells instead.
    char* resolved = realpath(archive.c_str(), nullptr);
    if (resolved == nullptr) {
        return "Could not check where the archive " + archive + " is stored (" + std::strerror(errno) + ").";
    }
    const std::string real_path = resolved;
    std::free(resolved);
    for (const BlockNode& node : report.nodes) {
        for (const std::string& point : node.mount_points) {
            if (point != swap_mark && is_at_or_below(real_path, point)) return on_node(node);
        }
    }
    return std::nullopt;
}
