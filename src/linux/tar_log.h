#pragma once
// What tar's log says went wrong. The log lists every member tar unpacked;
// the lines that matter are the complaints of tar, of the decompressor it ran
// and of sudo, and some of tar's complaints are about what FAT cannot hold.
#include <string>
#include <string_view>

// A line spoken by tar, sudo or a decompressor, which name themselves
// ("gzip: stdin: not in gzip format").
bool is_message_line(std::string_view line);

// The last of those lines in the log at `path`, for a message box; the log's
// last lines when it holds none, nothing when it cannot be read.
std::string last_messages_of_log(const std::string& path);

// True when tar's only complaints in the log at `path` are about owners,
// modes, extended attributes or ACLs of boot files, which FAT cannot keep,
// and there is at least one of them.
bool only_boot_attribute_complaints(const std::string& log_path);
