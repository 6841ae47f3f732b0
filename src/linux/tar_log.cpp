// Reads tar's log after an unpacking: what to show of it when tar failed, and
// whether its complaints were only those FAT's lack of attributes brings.
#include "linux/tar_log.h"

#include <optional>
#include <utility>

#include "linux/file_reading.h"
#include "linux/text_lines.h"
#include "linux/utf8.h"

namespace {

// A member of the boot partition, as tar names it in a message: the boot
// directory itself or anything below it.
bool is_boot_member(std::string_view path)
{
    if (path.rfind("./", 0) == 0) path.remove_prefix(2);
    return path == "boot" || path.rfind("boot/", 0) == 0;
}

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
        if (at != std::string_view::npos && is_boot_member(message.substr(0, at))) return true;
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
        return name && is_boot_member(*name);
    }
    return false;
}

}  // namespace

bool is_message_line(std::string_view line)
{
    for (std::string_view speaker : {"tar: ", "sudo: ", "gzip: ", "lz4: ", "lzop: "}) {
        if (line.rfind(speaker, 0) == 0) return true;
    }
    return false;
}

std::string last_messages_of_log(const std::string& path)
{
    const std::optional<std::string> bytes = read_file_end(path, 16 * 1024);
    if (!bytes) return {};
    const std::string text = to_valid_utf8(*bytes);
    std::string messages;
    for_each_line(text, [&](std::string_view line) {
        if (is_message_line(line)) {
            messages.append(line);
            messages += '\n';
        }
        return true;
    });
    return last_lines_of(messages.empty() ? text : messages);
}

// FAT keeps no owners, only some modes, no extended attributes and no ACLs,
// so tar -p as root complains about each boot file and ends with status 2
// although every file is in place. Those complaints, and nothing else, leave
// the unpacking a success.
bool only_boot_attribute_complaints(const std::string& log_path)
{
    bool complained = false;
    bool other_message = false;
    const bool read = read_lines(log_path, [&](std::string_view line) {
        if (!is_message_line(line) || line == "tar: Exiting with failure status due to previous errors") return true;
        if (line.rfind("tar: ", 0) == 0 &&
            (is_boot_owner_or_mode_complaint(line.substr(5)) || is_boot_xattr_or_acl_complaint(line.substr(5)))) {
            complained = true;
            return true;
        }
        other_message = true;
        return false;
    });
    return read && complained && !other_message;
}
