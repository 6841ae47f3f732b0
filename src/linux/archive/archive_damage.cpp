// Tells damaged archive data from the listing's other complaints, by the
// words tar and each decompressor of the table use for it.
#include "linux/archive/archive_damage.h"

#include <charconv>

#include "linux/archive/archive_kind.h"
#include "linux/archive/tar_log.h"
#include "linux/process/sudo_lines.h"
#include "linux/text/text_lines.h"
#include "linux/text/utf8.h"

namespace {

bool says_damage(std::string_view line)
{
    // tar: the archive ends early, a header fails its checksum, or a zero
    // block stands where a header should.
    for (std::string_view start :
         {"tar: Unexpected EOF in archive", "tar: Skipping to next header", "tar: A lone zero block at "}) {
        if (line.starts_with(start)) return true;
    }
    // Each decompressor in the words of its kind's row.
    return is_decompressor_damage_line(line);
}

// tar's words on how it ended, which say nothing of their own.
bool is_closing_line(std::string_view line)
{
    return line.starts_with("tar: Child returned status ") || line == "tar: Error is not recoverable: exiting now" ||
           line == "tar: Exiting with failure status due to previous errors";
}

// The status in "tar: Child returned status 1".
std::optional<int> child_status(std::string_view line)
{
    constexpr std::string_view start = "tar: Child returned status ";
    if (!line.starts_with(start)) return std::nullopt;
    line.remove_prefix(start.size());
    int status = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), status);
    if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
    return status;
}

}  // namespace

std::optional<std::string> damage_line_of(std::string_view errors)
{
    std::optional<std::string> found;
    for_each_line(errors, [&found](std::string_view line) {
        line = trim_blanks(line);
        if (says_damage(line)) found = to_valid_utf8(line);
        return !found;
    });
    return found;
}

ListingVerdict judge_listing(std::string_view errors, int exit_code, const std::string& decompressor)
{
    ListingVerdict verdict;
    std::optional<std::string> damage;
    std::vector<std::string> warnings;
    std::string other;  // every line that is neither damage, a warning nor a closing
    std::optional<int> child;
    bool cannot_open = false;
    for_each_line(errors, [&](std::string_view line) {
        line = trim_blanks(line);
        if (line.empty() || sudo_line_kind(line) == SudoLine::warning || is_harmless_tar_warning(line)) return true;
        if (line.starts_with("tar: A lone zero block at ")) {
            if (!verdict.lone_zero_block) verdict.lone_zero_block = to_valid_utf8(line);
        } else if (says_damage(line)) {
            if (!damage) damage = to_valid_utf8(line);
        } else if (is_decompressor_warning(line)) {
            warnings.push_back(to_valid_utf8(line));
        } else if (is_closing_line(line)) {
            if (!child) child = child_status(line);
        } else {
            // Root may read what the user may not: its own tar says whether
            // the data is whole.
            if (line.find(": Cannot open: ") != std::string_view::npos) cannot_open = true;
            other += to_valid_utf8(line) + "\n";
        }
        return true;
    });
    if (cannot_open) return {};
    // A decompressor's warning with tar's complaint: the tar it gave is not
    // whole, but nothing says the download broke. Its own words, and tar's.
    if (!warnings.empty() && (damage || verdict.lone_zero_block)) {
        std::string words;
        for (const std::string& warning : warnings) words += warning + "\n";
        words += damage ? *damage : *verdict.lone_zero_block;
        verdict.damage = ArchiveDamage{ArchiveFault::unreadable, words};
        verdict.lone_zero_block.reset();
        return verdict;
    }
    if (damage) {
        verdict.damage = ArchiveDamage{ArchiveFault::damaged, *damage};
        verdict.lone_zero_block.reset();
        return verdict;
    }
    if (exit_code == 0) {
        // tar read to the archive's end, so the decompressor gave the whole
        // tar: its warning (an lzop archive in parts) changes nothing.
        if (!verdict.lone_zero_block) verdict.harmless_lines = warnings;
        return verdict;
    }
    // A failure status: what tar read was whole only where the one thing
    // said was a decompressor's warning about bytes after its data (gzip's
    // and lzop's "trailing garbage", status 2) and tar read to its end.
    if (other.empty() && !warnings.empty() && !verdict.lone_zero_block) {
        verdict.harmless_lines = warnings;
        return verdict;
    }
    // Anything else the listing could not read cleanly is refused before the
    // erase: the unpacking would fail the same way, on an erased card.
    std::string words = last_lines_of(other);
    if (words.empty()) {
        words = child ? (decompressor.empty() ? std::string("tar's filter") : decompressor) + " stopped with status " +
                            std::to_string(*child) + " before the archive's end"
                      : "tar stopped with status " + std::to_string(exit_code) + " before the archive's end";
    }
    verdict.damage = ArchiveDamage{ArchiveFault::unreadable, words};
    verdict.lone_zero_block.reset();
    return verdict;
}

std::optional<std::string> refuse_damaged_archive(const std::string& archive,
                                                  const std::optional<ArchiveDamage>& damage)
{
    if (!damage) return std::nullopt;
    if (damage->fault == ArchiveFault::unreadable) {
        return "The archive " + archive + " cannot be read to its end whole:\n" + damage->words +
               "\nNothing was changed. Choose another archive.";
    }
    return "The archive " + archive +
           " is damaged: its data cannot be read to the end whole, as after an interrupted download.\n" +
           damage->words + "\nNothing was changed. Download the archive again, or choose another.";
}
