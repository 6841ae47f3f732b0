// Reading /proc/locks for the holders of one file's lock, and naming them by
// process and user.
#include "linux/card/lock_holders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <cstdint>
#include <vector>

#include "linux/process/file_reading.h"
#include "linux/text/text_lines.h"

namespace {

template <typename Number>
bool parse_number(std::string_view text, Number& value, int base = 10)
{
    // from_chars stops at the first character that is no digit and still reports success, so the
    // whole text counts only if it stopped at the end: "12a" in base 10 is refused.
    const char* end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), end, value, base);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// "fd:01:5678": major and minor in hex, the inode in decimal.
bool names_file(std::string_view field, dev_t device, ino_t inode)
{
    // Compared as numbers, not as text, so zero padding does not matter: "fd:01:5678" matches
    // major 253, minor 1, inode 5678.
    const std::vector<std::string_view> numbers = split_at(field, ':');
    if (numbers.size() != 3) return false;
    std::uint32_t major_number = 0;
    std::uint32_t minor_number = 0;
    std::uint64_t inode_number = 0;
    return parse_number(numbers[0], major_number, 16) && parse_number(numbers[1], minor_number, 16) &&
           parse_number(numbers[2], inode_number) && major_number == major(device) && minor_number == minor(device) &&
           inode_number == inode;
}

}  // namespace

std::vector<pid_t> lock_holder_pids(std::string_view locks, dev_t device, ino_t inode)
{
    std::vector<pid_t> holders;
    for_each_line(locks, [&](std::string_view line) {
        // A waiter's line has "->" as its second field, which shifts the later ones; returning
        // true goes on to the next line.
        const std::vector<std::string_view> fields = split_at_blanks(line);
        // "1:" class mode access pid file start end
        if (fields.size() < 6 || fields[1] == "->") return true;
        pid_t pid = 0;
        // The kernel lists open file description locks with pid -1, which names no process. A
        // process with several locks on the file is listed once for each.
        if (names_file(fields[5], device, inode) && parse_number(fields[4], pid) && pid > 0) holders.push_back(pid);
        return true;
    });
    return holders;
}

std::optional<std::vector<pid_t>> read_lock_holders(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    const std::optional<std::string> locks = read_whole_file("/proc/locks");
    // Empty optional means unknown; an empty vector means the list was read and named no holder.
    if (!locks) return std::nullopt;
    return lock_holder_pids(*locks, info.st_dev, info.st_ino);
}

std::string describe_lock_holder(pid_t pid)
{
    std::string text = "process " + std::to_string(pid);
    struct stat info {};
    // The owner of /proc/<pid> stands for the process's user; a process that has ended leaves just
    // its number.
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) return text;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r also returns 0 when the user has no entry, hence the check of found; an entry too
    // big for the buffer falls back to the number.
    if (::getpwuid_r(info.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return text + " of user " + found->pw_name;
    }
    return text + " of user " + std::to_string(info.st_uid);
}
