#pragma once
// What the kernel has mounted right now, so a removal can make sure it does
// not reach into a filesystem that is still mounted.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One line of the table: which device is mounted where. The device is told by
// its numbers, which a planted name cannot fake.
struct MountEntry {
    unsigned device_major = 0;
    unsigned device_minor = 0;
    std::string mount_point;
};

// The entries of a /proc/self/mountinfo text, with the kernel's octal escapes
// (\040 for a space, \011, \012, \134) decoded in the mount points.
std::vector<MountEntry> parse_mount_entries(std::string_view mountinfo);
// Their mount points alone.
std::vector<std::string> parse_mount_points(std::string_view mountinfo);

// This process's table; nothing when it cannot be read.
std::optional<std::vector<MountEntry>> read_mount_entries();

// The mount points of this process's mount namespace; nothing when the table
// cannot be read.
std::optional<std::vector<std::string>> read_mount_points();

// True when `mount_point` is `directory` itself or lies below it.
bool is_at_or_below(std::string_view mount_point, std::string_view directory);

// True when something is mounted at `directory` or below it, as the kernel's
// mount table says right now; also when the table cannot be read.
bool has_mount_at_or_below(std::string_view directory);

// Nothing when something is mounted exactly at `mount_point`, as the kernel's
// table says; else why not, for a sentence.
std::optional<std::string> refuse_unless_mounted_at(const std::string& mount_point);

// True only when the kernel's table lists `mount_point` itself as a mount of
// the block device `partition` (by device numbers, so a planted name cannot
// pass for it), the directory found there is that filesystem's own, and no
// other user can swap the name: the directory above it belongs to root, or is
// itself the top of a mounted filesystem (the card's root, above its boot),
// where a name in use as a mount point cannot be renamed or removed.
// Root may then flush and unmount through that path.
bool is_root_held_mount_of(const std::string& mount_point, const std::string& partition);

// Where the block device `partition` is mounted, by its device numbers, in
// the table's order; empty when nowhere (or when there is no such device);
// nothing when the table cannot be read.
std::optional<std::vector<std::string>> mount_points_of_device(const std::string& partition);
