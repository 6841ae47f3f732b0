// The disk list that the user picks the card from: what `sudo fdisk -l`
// reports, cut into one entry per whole disk.
#include "linux/disk/disk_discovery.h"

#include <charconv>
#include <cstdint>
#include <variant>

#include "linux/process/command_runner.h"
#include "linux/text/byte_sizes.h"
#include "linux/text/text_lines.h"

namespace {

// fdisk names each whole disk on a line "Disk /dev/sdb: 14.84 GiB, ...": the
// device path starts right after the five characters "Disk ". Partition lines
// start with the path itself and the model and label lines have no path
// there, so this one test picks out exactly the disks.
bool is_disk_line(std::string_view line) { return line.size() > 5 && line.substr(5).starts_with("/dev/"); }

std::string remove_every(std::string_view text, std::string_view word)
{
    std::string result;
    std::size_t at = 0;
    for (std::size_t found = text.find(word); found != std::string_view::npos; found = text.find(word, at)) {
        result.append(text.substr(at, found - at));
        at = found + word.size();
    }
    result.append(text.substr(at));
    return result;
}

// The exact size fdisk gives after the first comma, "15931539456 bytes";
// nothing when the line has none.
std::optional<std::uint64_t> byte_count_of(const std::vector<std::string_view>& fields)
{
    if (fields.size() < 2) return std::nullopt;
    const std::string_view field = trim_blanks(fields[1]);
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), bytes);
    if (error != std::errc() || std::string_view(end, field.data() + field.size() - end) != " bytes") {
        return std::nullopt;
    }
    return bytes;
}

// "/dev/sdb: 15.9 GB": the path, and the size as every other size the user
// reads, in decimal units as the card's maker prints it; fdisk's own rounded
// binary figure where it gave no byte count.
std::string entry_of(std::string_view line)
{
    const std::vector<std::string_view> fields = split_at(line, ',');
    const std::string path_and_size = remove_every(fields.front(), "Disk ");
    const std::optional<std::uint64_t> bytes = byte_count_of(fields);
    if (!bytes) return path_and_size;
    return device_of(path_and_size) + ": " + describe_bytes(*bytes);
}

}  // namespace

std::vector<std::string> parse_disk_report(std::string_view fdisk_report)
{
    std::vector<std::string> entries;
    for_each_line(fdisk_report, [&entries](std::string_view padded) {
        const std::string_view line = trim_blanks(padded);
        // Keep the path and size; the sector counts only make the list
        // harder to read.
        if (is_disk_line(line)) entries.push_back(entry_of(line));
        return true;
    });
    return entries;
}

std::vector<std::string> list_disks(const SudoPassword& password)
{
    return read_disk_list(password).value_or(std::vector<std::string>{});
}

std::optional<std::vector<std::string>> read_disk_list(const SudoPassword& password)
{
    // fdisk needs root to open the disks. What it says on standard error does
    // not matter: whatever disks it did report are listed.
    const CommandOutcome fdisk = run_sudo(password, "fdisk", {"-l"}, CaptureOutput{});
    // /tmp/ReadDisk is where a saved copy of this report would lie: readable
    // by every user of the machine and out of date as soon as a card changes,
    // so it is cleared each time the list is read. As the invoking user, not
    // through sudo, so that one belonging to someone else is left alone.
    // Whether it was there does not matter.
    run_command("rm", {"-rf", "/tmp/ReadDisk"}, InheritInput{}, CaptureOutput{});
    const auto* result = std::get_if<CommandResult>(&fdisk);
    if (result == nullptr) return std::nullopt;
    std::vector<std::string> entries = parse_disk_report(result->stdout_text);
    // fdisk also exits non-zero when one disk cannot be opened and the others
    // are listed; only a failure that named no disk at all is no list.
    if (result->exit_code != 0 && entries.empty()) return std::nullopt;
    return entries;
}

std::string device_of(std::string_view entry) { return std::string(entry.substr(0, entry.find(':'))); }
