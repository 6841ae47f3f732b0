#pragma once
// What the kernel has mounted right now, so a removal can make sure it does
// not reach into a filesystem that is still mounted.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The mount points named in a /proc/self/mountinfo text, with the kernel's
// octal escapes (\040 for a space, \011, \012, \134) decoded.
std::vector<std::string> parse_mount_points(std::string_view mountinfo);

// The mount points of this process's mount namespace; nothing when the table
// cannot be read.
std::optional<std::vector<std::string>> read_mount_points();

// True when `mount_point` is `directory` itself or lies below it.
bool is_at_or_below(std::string_view mount_point, std::string_view directory);
