// Reads the kernel's mount table of this process. mountinfo rather than
// /proc/mounts or mount(8): it is always there, and its escaping is fixed.
#include "linux/mount_table.h"

#include <algorithm>

#include "linux/file_reading.h"
#include "linux/text_lines.h"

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

// The fifth blank-separated field of a mountinfo line is the mount point.
std::optional<std::string_view> mount_point_field(std::string_view line)
{
    std::size_t position = 0;
    for (int field = 0; field < 5; ++field) {
        while (position < line.size() && line[position] == ' ') ++position;
        const std::size_t end = std::min(line.find(' ', position), line.size());
        if (position == end) return std::nullopt;
        if (field == 4) return line.substr(position, end - position);
        position = end;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> parse_mount_points(std::string_view mountinfo)
{
    std::vector<std::string> points;
    for_each_line(mountinfo, [&points](std::string_view line) {
        if (const std::optional<std::string_view> field = mount_point_field(line)) {
            points.push_back(decode_octal_escapes(*field));
        }
        return true;
    });
    return points;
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
