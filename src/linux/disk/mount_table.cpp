// Reads the kernel's mount table of this process. mountinfo rather than
// /proc/mounts or mount(8): it is always there, and its escaping is fixed.
#include "linux/disk/mount_table.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "linux/process/file_reading.h"
#include "linux/text/text_lines.h"

namespace {

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

// The kernel writes blanks, line feeds and backslashes in paths as a
// backslash and three octal digits, so that fields stay blank-separated.
std::string decode_octal_escapes(std::string_view field)
{
    std::string decoded;
    decoded.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && is_octal_digit(field[i + 1]) && is_octal_digit(field[i + 2]) &&
            is_octal_digit(field[i + 3])) {
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            decoded += static_cast<char>(value);
            i += 3;
        } else {
            decoded += field[i];
        }
    }
    return decoded;
}

std::optional<unsigned> number_of(std::string_view digits)
{
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

std::optional<MountEntry> entry_of(std::string_view line)
{
    // Ids, then major:minor, the root within the filesystem, the mount point.
    const std::vector<std::string_view> fields = split_at_blanks(line);
    if (fields.size() < 5) return std::nullopt;
    MountEntry entry;
    const std::vector<std::string_view> numbers = split_at(fields[2], ':');
    const std::optional<unsigned> major = numbers.size() == 2 ? number_of(numbers[0]) : std::nullopt;
    const std::optional<unsigned> minor = numbers.size() == 2 ? number_of(numbers[1]) : std::nullopt;
    // A line whose numbers cannot be read still names a mount point.
    if (major && minor) {
        entry.device_major = *major;
        entry.device_minor = *minor;
    }
    entry.mount_point = decode_octal_escapes(fields[4]);
    return entry;
}

}  // namespace

std::vector<MountEntry> parse_mount_entries(std::string_view mountinfo)
{
    std::vector<MountEntry> entries;
    for_each_line(mountinfo, [&entries](std::string_view line) {
        if (std::optional<MountEntry> entry = entry_of(line)) entries.push_back(std::move(*entry));
        return true;
    });
    return entries;
}

std::vector<std::string> parse_mount_points(std::string_view mountinfo)
{
    std::vector<std::string> points;
    for (MountEntry& entry : parse_mount_entries(mountinfo)) points.push_back(std::move(entry.mount_point));
    return points;
}

std::optional<std::vector<MountEntry>> read_mount_entries()
{
    const std::optional<std::string> text = read_whole_file("/proc/self/mountinfo");
    if (!text) return std::nullopt;
    return parse_mount_entries(*text);
}

std::optional<std::vector<std::string>> read_mount_points()
{
    const std::optional<std::string> text = read_whole_file("/proc/self/mountinfo");
    if (!text) return std::nullopt;
    return parse_mount_points(*text);
}

bool is_at_or_below(std::string_view mount_point, std::string_view directory)
{
    while (directory.size() > 1 && directory.back() == '/') directory.remove_suffix(1);
    if (directory == "/") return true;
    if (mount_point.substr(0, directory.size()) != directory) return false;
    return mount_point.size() == directory.size() || mount_point[directory.size()] == '/';
}

bool has_mount_at_or_below(std::string_view directory)
{
    const std::optional<std::vector<std::string>> mount_points = read_mount_points();
    // Not knowing counts as mounted: the caller is about to delete things.
    if (!mount_points) return true;
    for (const std::string& point : *mount_points) {
        if (is_at_or_below(point, directory)) return true;
    }
    return false;
}

std::optional<std::string> refuse_unless_mounted_at(const std::string& mount_point)
{
    const std::optional<std::vector<std::string>> mount_points = read_mount_points();
    if (!mount_points) return "the kernel's mount table could not be read to see where it landed";
    if (std::find(mount_points->begin(), mount_points->end(), mount_point) == mount_points->end()) {
        return "the kernel's mount table shows nothing mounted at " + mount_point;
    }
    return std::nullopt;
}

bool is_root_held_mount_of(const std::string& mount_point, const std::string& partition)
{
    struct stat device {};
    if (::stat(partition.c_str(), &device) != 0 || !S_ISBLK(device.st_mode)) return false;
    const std::optional<std::vector<MountEntry>> entries = read_mount_entries();
    if (!entries) return false;
    const bool listed = std::any_of(entries->begin(), entries->end(), [&](const MountEntry& entry) {
        return entry.mount_point == mount_point && entry.device_major == major(device.st_rdev) &&
               entry.device_minor == minor(device.st_rdev);
    });
    if (!listed) return false;
    struct stat top {};
    if (::lstat(mount_point.c_str(), &top) == 0) {
        if (!S_ISDIR(top.st_mode) || top.st_dev != device.st_rdev) return false;
    } else if (errno != EACCES) {
        return false;
    }
    // Else the directory above is closed to us (the card's root directory
    // takes the archive's mode): the kernel's table, which names this very
    // path for this very partition, is the word then.
    const std::size_t slash = mount_point.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    const std::string parent = mount_point.substr(0, slash);
    struct stat above {};
    if (::lstat(parent.c_str(), &above) != 0 || !S_ISDIR(above.st_mode)) return false;
    // The card's root directory belongs to whoever the archive names.
    return above.st_uid == 0 || std::any_of(entries->begin(), entries->end(), [&](const MountEntry& entry) {
               return entry.mount_point == parent && entry.device_major == major(above.st_dev) &&
                      entry.device_minor == minor(above.st_dev);
           });
}

std::optional<std::vector<std::string>> mount_points_of_device(const std::string& partition)
{
    struct stat device {};
    // A partition that is not there now has nothing mounted from it.
    if (::stat(partition.c_str(), &device) != 0) return std::vector<std::string>{};
    if (!S_ISBLK(device.st_mode)) return std::vector<std::string>{};
    const std::optional<std::vector<MountEntry>> entries = read_mount_entries();
    if (!entries) return std::nullopt;
    std::vector<std::string> points;
    for (const MountEntry& entry : *entries) {
        if (entry.device_major == major(device.st_rdev) && entry.device_minor == minor(device.st_rdev)) {
            points.push_back(entry.mount_point);
        }
    }
    return points;
}
