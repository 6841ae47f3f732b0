// Reading /proc for the stop: which processes run, under whom, since when.
#include "linux/stop/process_tree.h"

#include <dirent.h>

#include <charconv>
#include <set>

#include "linux/process/file_reading.h"
#include "linux/text/text_lines.h"

namespace {

// Succeeds only when the whole text is one number: from_chars stops at the first character that
// doesn't fit, so "12a" leaves read.ptr before the end and is refused. Empty text and a value too
// large for Number fail through read.ec.
template <typename Number>
bool read_number(std::string_view text, Number& number)
{
    const char* const end = text.data() + text.size();
    const std::from_chars_result read = std::from_chars(text.data(), end, number);
    return read.ec == std::errc() && read.ptr == end;
}

// A directory of /proc named by a number is a process.
std::optional<pid_t> pid_named(const char* name)
{
    pid_t pid = 0;
    // pid_t is signed, so "-5" would parse; the test for zero and below keeps such names out,
    // while names like "self" already fail as numbers.
    if (!read_number(std::string_view(name), pid) || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

std::optional<ProcessEntry> parse_process_stat(std::string_view line)
{
    const std::size_t open = line.find(" (");
    const std::size_t close = line.rfind(')');
    // Past this test the name's length can't wrap below zero, since the last ')' lies beyond the
    // '('. For "12 (tar) S", open is 2 and close is 7, so 3 characters are taken from position 4.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    ProcessEntry entry;
    if (!read_number(line.substr(0, open), entry.pid)) return std::nullopt;
    entry.name = std::string(line.substr(open + 2, close - open - 2));
    // From the state on: state, parent, group, ..., the start time 20th.
    const std::vector<std::string_view> fields = split_at_blanks(line.substr(close + 1));
    // The count is checked first because fields[19] is read below.
    if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
    entry.state = fields[0][0];
    if (!read_number(fields[1], entry.parent) || !read_number(fields[2], entry.group) ||
        !read_number(fields[19], entry.started)) {
        return std::nullopt;
    }
    return entry;
}

std::optional<ProcessEntry> read_process(pid_t pid)
{
    const std::optional<std::string> stat = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    std::optional<ProcessEntry> entry = parse_process_stat(trim_blanks(*stat));
    if (!entry || entry->pid != pid) return std::nullopt;
    return entry;
}

std::vector<ProcessEntry> list_processes()
{
    std::vector<ProcessEntry> processes;
    DIR* const proc = ::opendir("/proc");
    // A /proc that cannot be opened gives the same empty list as one without processes.
    if (proc == nullptr) return processes;
    while (const dirent* item = ::readdir(proc)) {
        const std::optional<pid_t> pid = pid_named(item->d_name);
        if (!pid) continue;
        if (std::optional<ProcessEntry> entry = read_process(*pid)) processes.push_back(std::move(*entry));
    }
    ::closedir(proc);
    return processes;
}

std::vector<ProcessEntry> descendants_of(const std::vector<ProcessEntry>& all, const std::vector<pid_t>& ancestors)
{
    std::set<pid_t> family(ancestors.begin(), ancestors.end());
    std::vector<ProcessEntry> found;
    // One pass per generation: a child may be listed before its parent.
    for (bool grew = true; grew;) {
        grew = false;
        for (const ProcessEntry& entry : all) {
            // Starting with the ancestors in the family keeps them out of the result, and a pid
            // already in it is never added twice, so the passes must end. With ancestor 10 and the
            // list 12 (parent 11), 11 (parent 10), the first pass finds 11, the second 12, and the
            // third nothing.
            if (family.count(entry.parent) == 0 || family.count(entry.pid) != 0) continue;
            family.insert(entry.pid);
            found.push_back(entry);
            grew = true;
        }
    }
    return found;
}

bool still_runs(const ProcessEntry& entry)
{
    const std::optional<ProcessEntry> now = read_process(entry.pid);
    // A zombie keeps its pid and start time until its parent reaps it, so the state has to be
    // tested as well.
    return now && now->state != 'Z' && now->started == entry.started;
}

std::string describe_processes(const std::vector<ProcessEntry>& processes)
{
    std::string text;
    for (const ProcessEntry& entry : processes) {
        if (!text.empty()) text += ", ";
        text += std::to_string(entry.pid) + " (" + entry.name + ")";
    }
    return text;
}
