#pragma once
// What /proc says of the machine's processes (parent, group, start time,
// name), and which of them descend from a given few: the stop finds the root
// commands under a sudo this way, since it may not signal them itself.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One process as its /proc/<pid>/stat showed it.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    char state = '?';           // 'Z' for a zombie, which runs no more
    std::uint64_t started = 0;  // clock ticks after boot: a pid taken again starts later
    std::string name;           // the kernel's short name of the program, e.g. "tar"
};

// Reads one line of /proc/<pid>/stat. The name stands in parentheses and may
// hold blanks and parentheses itself, so the fields are counted from the last
// closing one. Nothing when the line is not such a line.
std::optional<ProcessEntry> parse_process_stat(std::string_view line);

// The process `pid` as /proc shows it now; nothing once it is gone.
std::optional<ProcessEntry> read_process(pid_t pid);

// Every process whose /proc entry could be read now; one that ends meanwhile
// is left out.
std::vector<ProcessEntry> list_processes();

// The processes in `all` below any of `ancestors` (children, their children,
// and so on), not the ancestors themselves.
std::vector<ProcessEntry> descendants_of(const std::vector<ProcessEntry>& all, const std::vector<pid_t>& ancestors);

// True while the very process of `entry` still runs: its pid is there, not a
// zombie, with the same start time (so not a stranger that took the pid again).
bool still_runs(const ProcessEntry& entry);

// "1234 (tar), 1240 (gzip)", for a message.
std::string describe_processes(const std::vector<ProcessEntry>& processes);
