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

// True when something is mounted at `directory` or below it, as the kernel's
// mount table says right now; also when the table cannot be read.
bool has_mount_at_or_below(std::string_view directory);

// Nothing when something is mounted exactly at `mount_point`, as the kernel's
// table says; else why not, for a sentence.
std::optional<std::string> refuse_unless_mounted_at(const std::string& mount_point);
