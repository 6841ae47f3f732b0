// Reads tar's log after an unpacking: what to show of it when tar failed, and
// whether its complaints were only those FAT's lack of attributes brings.
#include "linux/archive/tar_log.h"

#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "linux/archive/archive_kind.h"
#include "linux/archive/rewoven_log.h"
#include "linux/disk/card_layout.h"
#include "linux/process/file_reading.h"
#include "linux/process/sudo_lines.h"
#include "linux/text/text_lines.h"
#include "linux/text/utf8.h"

namespace {

// tar quotes a name inside a sentence with 'name', or with curly quotes in a
// UTF-8 locale; the name is what stands between them.
std::optional<std::string_view> unquoted(std::string_view text)
{
    for (const auto& [open, close] : {std::pair<std::string_view, std::string_view>{"'", "'"}, {"\u2018", "\u2019"}}) {
        if (text.size() >= open.size() + close.size() && text.rfind(open, 0) == 0 &&
            text.substr(text.size() - close.size()) == close) {
            return text.substr(open.size(), text.size() - open.size() - close.size());
        }
    }
    return std::nullopt;
}

// "tar: ./boot/config.txt: Cannot change ownership to uid 4321, gid 4321: ..."
// and the same for the mode: FAT keeps neither.
bool is_boot_owner_or_mode_complaint(std::string_view message)
{
    for (std::string_view complaint : {": Cannot change ownership to ", ": Cannot change mode to "}) {
        const std::size_t at = message.find(complaint);
        if (at != std::string_view::npos && lands_on_boot_partition(message.substr(0, at))) return true;
    }
    return false;
}

// "tar: setxattrat: Cannot set 'user.note' extended attribute for file
// './boot/config.txt': Operation not supported", and tar's two sentences about
// ACLs: FAT holds no extended attributes and no ACLs.
bool is_boot_xattr_or_acl_complaint(std::string_view message)
{
    constexpr std::string_view unsupported = ": Operation not supported";
    if (message.size() < unsupported.size() || message.substr(message.size() - unsupported.size()) != unsupported) {
        return false;
    }
    message.remove_suffix(unsupported.size());
    const struct {
        std::string_view start;
        std::string_view before_name;
    } complaints[] = {
        {"setxattrat: Cannot set ", " extended attribute for file "},
        {"acl_set_file_at: Cannot set POSIX ACLs for file ", ""},
        {"acl_delete_def_file_at: Cannot drop default POSIX ACLs for file ", ""},
    };
    for (const auto& complaint : complaints) {
        if (message.rfind(complaint.start, 0) != 0) continue;
        std::string_view rest = message.substr(complaint.start.size());
        if (!complaint.before_name.empty()) {
            const std::size_t at = rest.rfind(complaint.before_name);
            if (at == std::string_view::npos) return false;
            rest.remove_prefix(at + complaint.before_name.size());
        }
        const std::optional<std::string_view> name = unquoted(rest);
        return name && lands_on_boot_partition(*name);
    }
    return false;
}

// Warnings that GNU tar gives without changing its exit status (its manual
// lists them with --warning), where the card still gets every member whole: a
// time stamp in the future (a root file system made on a board whose clock
// ran ahead) or implausibly old, an unknown keyword in an extended header, a
// member of an odd type unpacked as a plain file, the record size. Not "A
// lone zero block": tar stops reading there, and the members after it are
// missing.
bool is_harmless_warning(std::string_view message)
{
    if (message.find(": time stamp ") != std::string_view::npos && message.ends_with(" s in the future")) return true;
    if (message.find(": implausibly old time stamp ") != std::string_view::npos) return true;
    if (message.find(": Unknown file type ") != std::string_view::npos &&
        message.ends_with(", extracted as normal file")) {
        return true;
    }
    return message.starts_with("Ignoring unknown extended header keyword ") ||
           message == "Extracting contiguous files as regular files" || message.starts_with("Record size = ");
}

// GNU tar takes a leading "/" off member names and hard link targets and
// unpacks them below -C, as it always does; it says so, and exits 0. In the
// C locale with `/', in C.UTF-8 with curly quotes.
bool is_leading_slash_warning(std::string_view message)
{
    for (std::string_view slash : {"`/'", "'/'", "\u2018/\u2019"}) {
        for (std::string_view what : {" from member names", " from hard link targets"}) {
            if (message == "Removing leading " + std::string(slash) + std::string(what)) return true;
        }
    }
    return false;
}

// What one line of the log is, to the judge of an unpacking.
enum class LogLine {
    member,         // a name tar unpacked: anything tar, sudo or a decompressor did not say
    fat_attribute,  // a boot file's owner, mode, extended attribute or ACL, which FAT cannot keep
    warning,        // a warning after which tar went on and left nothing out, or sudo's own
    closing,        // tar's closing "Exiting with failure status due to previous errors"
    accepted,       // a line the listing found a whole archive brings
    child_end,      // tar on its filter's status: harmless only after an accepted warning
    complaint,      // everything else: it matters
};

LogLine kind_of_line(std::string_view line, const std::vector<std::string>& accepted)
{
    line = without_sudo_prompt(line);
    if (!is_message_line(line)) return LogLine::member;
    for (const std::string& harmless : accepted) {
        if (line == harmless) return LogLine::accepted;
    }
    // sudo warns (a host name that does not resolve) and then runs tar:
    // only its refusals are complaints.
    if (const SudoLine sudo = sudo_line_kind(line); sudo != SudoLine::command) {
        return sudo == SudoLine::warning ? LogLine::warning : LogLine::complaint;
    }
    if (!line.starts_with("tar: ")) return LogLine::complaint;
    const std::string_view message = line.substr(5);
    if (message == "Exiting with failure status due to previous errors") return LogLine::closing;
    if (message.starts_with("Child returned status ") || message == "Error is not recoverable: exiting now") {
        return LogLine::child_end;
    }
    if (is_boot_owner_or_mode_complaint(message) || is_boot_xattr_or_acl_complaint(message)) {
        return LogLine::fat_attribute;
    }
    if (is_harmless_warning(message) || is_leading_slash_warning(message)) return LogLine::warning;
    return LogLine::complaint;
}

// The log's lines judged one after another: tar's words on its filter's
// status are harmless only after a decompressor's warning the listing
// accepted, which that status is about.
struct LogJudge {
    const std::vector<std::string>& accepted;
    bool accepted_warning = false;  // a decompressor's accepted warning came before

    LogLine take(std::string_view line)
    {
        const LogLine kind = kind_of_line(line, accepted);
        if (kind == LogLine::accepted && is_decompressor_warning(without_sudo_prompt(line))) accepted_warning = true;
        if (kind == LogLine::child_end) return accepted_warning ? LogLine::closing : LogLine::complaint;
        return kind;
    }
};

// The accepted lines a decompressor wrote: in the log tar's lines may stand
// between their pieces.
std::vector<std::string> pieced_lines_of(const std::vector<std::string>& accepted)
{
    std::vector<std::string> pieced;
    for (const std::string& line : accepted) {
        if (is_decompressor_warning(line)) pieced.push_back(line);
    }
    return pieced;
}

// The last few lines of one kind, as the log is read through once.
struct LastLines {
    std::deque<std::string> lines;

    void keep(std::string_view line)
    {
        // No more than a message box shows.
        constexpr std::size_t most = 5;
        if (lines.size() == most) lines.pop_front();
        lines.push_back(to_valid_utf8(line));
    }

    std::string joined() const
    {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
};

}  // namespace

bool is_message_line(std::string_view line)
{
    const auto spoken_by = [line](std::string_view speaker) {
        return line.starts_with(speaker) && line.substr(speaker.size()).starts_with(": ");
    };
    if (spoken_by("tar") || spoken_by("sudo")) return true;
    for (const ArchiveKind& kind : compressed_archive_kinds()) {
        for (const std::string& program : programs_of(kind)) {
            if (spoken_by(program)) return true;
        }
    }
    return is_decompressor_damage_line(line);
}

bool is_harmless_tar_warning(std::string_view line)
{
    if (!line.starts_with("tar: ")) return false;
    line.remove_prefix(5);
    return is_harmless_warning(line) || is_leading_slash_warning(line);
}

std::string last_messages_of_log(const std::string& path)
{
    // Complaints first; FAT's, tar's warnings and its closing line only when
    // there is nothing else, as every run on a card has those.
    LastLines complaints;
    LastLines noise;
    LastLines any;
    const std::vector<std::string> none;
    LogJudge judge{none};
    const bool read = read_lines(path, [&](std::string_view line) {
        switch (judge.take(line)) {
            case LogLine::complaint:
                complaints.keep(line);
                break;
            case LogLine::member:
                any.keep(line);
                break;
            default:
                noise.keep(line);
                break;
        }
        return true;
    });
    if (!read) return {};
    for (const LastLines* lines : {&complaints, &noise, &any}) {
        if (!lines->lines.empty()) return last_lines_of(lines->joined());
    }
    return {};
}

// FAT keeps no owners, only some modes, no extended attributes and no ACLs,
// so tar -p as root complains about each boot file and ends with status 2
// although every file is in place. Those complaints, with warnings after which
// tar left nothing out, and nothing else, leave the unpacking a success.
bool only_harmless_complaints(const std::string& log_path, const std::vector<std::string>& accepted)
{
    bool fat_complaint = false;
    bool other_complaint = false;
    LogJudge judge{accepted};
    const bool read = read_rewoven_lines(log_path, pieced_lines_of(accepted), [&](std::string_view line) {
        const LogLine kind = judge.take(line);
        if (kind == LogLine::fat_attribute) fat_complaint = true;
        other_complaint = kind == LogLine::complaint;
        return !other_complaint;
    });
    // Status 2 needs a reason: FAT's complaints, or a decompressor's
    // warning that the listing found a whole archive brings.
    return read && (fat_complaint || judge.accepted_warning) && !other_complaint;
}

bool only_accepted_complaints(std::string_view errors, const std::vector<std::string>& accepted)
{
    bool complaint = false;
    LogJudge judge{accepted};
    for_each_rewoven_line(errors, pieced_lines_of(accepted), [&complaint, &judge](std::string_view line) {
        complaint = judge.take(line) == LogLine::complaint;
        return !complaint;
    });
    return !complaint && judge.accepted_warning;
}

bool unpacking_succeeded(const std::string& log_path, int exit_status, const std::vector<std::string>& accepted)
{
    if (exit_status == 2) return only_harmless_complaints(log_path, accepted);
    if (exit_status != 0) return false;
    bool complaint = false;
    LogJudge judge{accepted};
    const bool read =
        read_rewoven_lines(log_path, pieced_lines_of(accepted), [&complaint, &judge](std::string_view line) {
            complaint = judge.take(line) == LogLine::complaint;
            return !complaint;
        });
    return read && !complaint;
}
