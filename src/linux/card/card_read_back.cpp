// Reads the whole card back through GNU tar's own comparison, run as root on
// the card mounted read-only once the kernel's copies of it were dropped.
#include "linux/card/card_read_back.h"

#include <utility>
#include <variant>

#include "linux/archive/archive_kind.h"
#include "linux/archive/tar_log.h"
#include "linux/disk/card_layout.h"
#include "linux/process/command_runner.h"
#include "linux/process/command_words.h"
#include "linux/text/text_lines.h"

namespace {

// tar -d's words for each difference (it ends a line "<path>: <words>"), and
// ours; those that FAT cannot keep are not differences on the boot partition.
struct DifferenceWords {
    std::string_view tar;
    std::string_view ours;
    bool fat_keeps;
};

constexpr DifferenceWords difference_words[] = {
    {"Contents differ", "its content differs", true},
    {"Size differs", "its size differs", true},
    {"File type differs", "its type differs", true},
    {"Symlink differs", "its link target differs", true},
    {"Device number differs", "its device numbers differ", true},
    {"Mode differs", "its mode differs", false},
    {"Uid differs", "its owner differs", false},
    {"Gid differs", "its group differs", false},
    // FAT keeps times in 2-second steps, and in local time.
    {"Mod time differs", "its modification time differs", false},
};

constexpr std::string_view not_linked = ": Not linked to ";

// "./usr/x" as the user would name it: "usr/x".
std::string member_name(std::string_view path)
{
    while (path.rfind("./", 0) == 0 && path.size() > 2) path.remove_prefix(2);
    return std::string(path);
}

// A stream cut anywhere, handed over line by line; the first difference is
// kept. A line longer than any path tar prints is skipped.
struct DifferenceScan {
    std::string partial;
    bool skipping = false;
    std::optional<CardDifference> first;

    void take(std::string_view bytes)
    {
        constexpr std::size_t longest_line = 64 * 1024;
        while (!bytes.empty()) {
            const std::size_t end = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, end);
            if (!skipping) partial.append(piece);
            if (partial.size() > longest_line) {
                partial.clear();
                skipping = true;
            }
            if (end == std::string_view::npos) return;
            if (!skipping && !first) first = difference_in_line(partial);
            partial.clear();
            skipping = false;
            bytes.remove_prefix(end + 1);
        }
    }
};

CardOutcome difference_failure(const CardDifference& difference)
{
    CardFailure failure;
    failure.verdict = difference_verdict(difference);
    return failure;
}

// Compares the archive with the card mounted at `directory`.
CardOutcome compare_card(const SudoPassword& password, const std::string& directory, const ReadBackArchive& archive)
{
    const std::vector<std::string> args = read_back_arguments(directory, archive);
    // tar -d prints only what differs, on a failing card a line per member:
    // each is looked at as it arrives and only the first is kept.
    DifferenceScan scan;
    const CommandOutcome outcome = run_sudo(password, "tar", args, ScanOutput{[&scan](std::string_view bytes) {
                                                scan.take(bytes);
                                                return true;
                                            }});
    if (scan.first) return difference_failure(*scan.first);
    const auto* result = std::get_if<CommandResult>(&outcome);
    // A member the card no longer has is told on the error output, of which
    // the end is kept: the first of it there names one.
    if (result != nullptr) {
        std::optional<CardDifference> missing;
        for_each_line(result->stderr_text, [&missing](std::string_view line) {
            missing = missing_member_in_line(line);
            return !missing;
        });
        if (missing) return difference_failure(*missing);
    }
    // 1 is "some files differ": here only what FAT cannot keep.
    if (result != nullptr && (result->exit_code == 0 || result->exit_code == 1)) return std::nullopt;
    // gzip's "trailing garbage ignored" ends the second reading as it ended
    // the listing, which found the archive whole all the same.
    if (result != nullptr && result->exit_code == 2 &&
        only_accepted_complaints(result->stderr_text, archive.accepted_lines)) {
        return std::nullopt;
    }
    return with_unchecked_card_verdict(failure_of_command("tar", args, outcome));
}

}  // namespace

std::string read_back_directory_of(std::string_view uuid) { return "/tmp/" + std::string(uuid) + "-check"; }

std::vector<std::string> read_back_arguments(const std::string& directory, const ReadBackArchive& archive)
{
    std::vector<std::string> args{"-d", "-C", directory, "--numeric-owner", "--xattrs", "--xattrs-include=*"};
    if (archive.with_acls) args.push_back("--acls");
    for (std::string& arg : tar_listing_arguments_for(archive.path)) args.push_back(std::move(arg));
    args.push_back(archive.path);
    return args;
}

std::optional<CardDifference> difference_in_line(std::string_view line)
{
    if (const std::size_t at = line.rfind(not_linked); at != std::string_view::npos && at > 0) {
        return CardDifference{member_name(line.substr(0, at)),
                              "it is not a hard link to " + std::string(line.substr(at + not_linked.size()))};
    }
    for (const DifferenceWords& words : difference_words) {
        const std::string end = ": " + std::string(words.tar);
        if (!std::string_view(line).ends_with(end) || line.size() == end.size()) continue;
        const std::string_view path = line.substr(0, line.size() - end.size());
        if (!words.fat_keeps && lands_on_boot_partition(path)) return std::nullopt;
        return CardDifference{member_name(path), std::string(words.ours)};
    }
    if (line.empty()) return std::nullopt;
    // tar -d prints nothing but differences on its output ("Could only read
    // 10 of 20 bytes", and whatever a later tar adds): one we have no words
    // for is said in tar's.
    const std::size_t colon = line.rfind(": ");
    if (colon == std::string_view::npos || colon == 0) return CardDifference{member_name(line), "tar -d reports it"};
    return CardDifference{member_name(line.substr(0, colon)),
                          "tar -d says \"" + std::string(line.substr(colon + 2)) + "\""};
}

std::optional<CardDifference> missing_member_in_line(std::string_view line)
{
    constexpr std::string_view start = "tar: ";
    constexpr std::string_view cannot_stat = ": Warning: Cannot stat: ";
    const std::size_t at = line.rfind(cannot_stat);
    if (line.rfind(start, 0) != 0 || at == std::string_view::npos || at <= start.size()) return std::nullopt;
    return CardDifference{member_name(line.substr(start.size(), at - start.size())),
                          "the card does not have it (" + std::string(line.substr(at + cannot_stat.size())) + ")"};
}

std::string difference_verdict(const CardDifference& difference)
{
    return "The card gave back different data than was written to it (" + difference.path + ": " + difference.how +
           "). The card is failing or counterfeit: use another card.";
}

CardOutcome read_back_card(const SudoPassword& password, const std::string& device, const std::string& uuid,
                           const ReadBackArchive& archive, const MountChecks& checks)
{
    if (!is_valid_root_uuid(uuid)) {
        CardFailure failure;
        failure.command = "mount";
        failure.reason = "was not run, because the new root filesystem has no usable UUID (\"" + uuid + "\")";
        return with_unchecked_card_verdict(std::move(failure));
    }
    const std::string directory = read_back_directory_of(uuid);
    // Whatever the mount refused or failed to do, the card counts as unchecked.
    CardOutcome first = with_unchecked_card_verdict(mount_partitions_read_only(password, device, directory, checks));
    if (!first) first = compare_card(password, directory, archive);
    // Nothing stays mounted: the clean-up unmounts only the card's own mounts.
    CardOutcome cleaned = clean_up_mount_at(password, device, directory, checks);
    if (cleaned && cleaned->verdict.empty()) cleaned = with_unchecked_card_verdict(std::move(cleaned));
    if (!first) first = std::move(cleaned);
    return first;
}
