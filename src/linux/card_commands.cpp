// The fixed command lists that turn a disk into a bootable card. Every list
// runs to its end, as a person following the steps would; what each operation
// hands back is the first step that went wrong, in words.
#include "linux/card_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <variant>

#include "linux/archive_kind.h"
#include "linux/command_runner.h"
#include "linux/file_reading.h"
#include "linux/mount_table.h"
#include "linux/utf8.h"

namespace {

constexpr std::size_t tail_lines = 5;
constexpr std::size_t tail_bytes = 500;

// The last few lines of what a command printed: enough to say what went
// wrong, short enough for a message box.
std::string last_lines_of(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::size_t start = text.size();
    std::size_t lines = 0;
    while (start > 0) {
        const std::size_t feed = text.rfind('\n', start - 1);
        if (feed == std::string_view::npos) {
            start = 0;
        } else if (++lines == tail_lines) {
            start = feed + 1;
            break;
        } else {
            start = feed;
        }
    }
    std::string_view tail = text.substr(start);
    while (!tail.empty() && tail.front() == '\n') tail.remove_prefix(1);
    if (tail.size() > tail_bytes) {
        tail.remove_prefix(tail.size() - tail_bytes);
        // Never start in the middle of a UTF-8 sequence.
        while (!tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) tail.remove_prefix(1);
    }
    return std::string(tail);
}

// The end of tar's log. The log lists every member it unpacked; the lines
// that say what went wrong are those of tar, of the decompressor it ran and of
// sudo, which name themselves ("gzip: stdin: not in gzip format").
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
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = std::string_view(text).substr(start, end - start);
        if (is_message_line(line)) {
            messages.append(line);
            messages += '\n';
        }
        start = end + 1;
    }
    return last_lines_of(messages.empty() ? text : messages);
}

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
        const auto name = unquoted(rest);
        return name && is_boot_member(*name);
    }
    return false;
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

std::string start_failure_reason(const StartFailure& failure, const std::string& program)
{
    std::string reason = "could not be started (";
    // The runner names what it could not do: the program, sudo, or the file
    // the output was to go to. The program's own name would only repeat.
    if (!failure.what.empty() && failure.what != program) reason += failure.what + ": ";
    reason += std::strerror(failure.error_number);
    reason += ")";
    return reason;
}

// sudo -S writes its prompt, with no line end, to the error output when it
// asks for the password; the command's own messages follow on that line.
std::string_view without_sudo_prompt(std::string_view errors)
{
    if (errors.rfind("[sudo] ", 0) != 0) return errors;
    const std::size_t end = errors.find(": ");
    if (end == std::string_view::npos || end > errors.find('\n')) return errors;
    return errors.substr(end + 2);
}

// Nothing when the command succeeded; else what the user should be told.
CardOutcome failure_of(const std::string& program, const std::vector<std::string>& args, const CommandOutcome& outcome,
                       const std::string& log_path = {})
{
    CardFailure failure;
    failure.command = describe_command(program, args);
    if (const auto* start_failure = std::get_if<StartFailure>(&outcome)) {
        failure.reason = start_failure_reason(*start_failure, program);
        return failure;
    }
    const auto& result = std::get<CommandResult>(outcome);
    if (result.exit_code == 0) return std::nullopt;
    failure.reason = result.exit_code < 0 ? std::string("was ended by a signal")
                                          : "exited with status " + std::to_string(result.exit_code);
    if (log_path.empty()) {
        failure.error_tail = last_lines_of(without_sudo_prompt(result.stderr_text));
    } else {
        failure.error_tail = last_messages_of_log(log_path);
        failure.log_path = log_path;
    }
    return failure;
}

struct Step {
    std::string program;
    std::vector<std::string> args;
};

CardOutcome run_step(const SudoPassword& password, const Step& step)
{
    return failure_of(step.program, step.args, run_sudo(password, step.program, step.args, CaptureOutput{}));
}

void keep_first(CardOutcome& first, CardOutcome next)
{
    if (!first && next) first = std::move(next);
}

// Every step runs even after one has failed, so a list always does the same
// thing; the caller hears of the first failure and decides whether to go on.
CardOutcome run_steps(const SudoPassword& password, const std::vector<Step>& steps)
{
    CardOutcome first;
    for (const Step& step : steps) keep_first(first, run_step(password, step));
    return first;
}

// What the runner's refusal of an output file says stood at its name.
const char* planted_kind(int error_number)
{
    switch (error_number) {
        case ELOOP:
            return "a symbolic link";
        case ENXIO:
            return "not a plain file (a pipe, a socket or a device)";
        case EPERM:
            return "another user's file";
        case EMLINK:
            return "a file with a second name (a hard link)";
        default:
            return nullptr;
    }
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// With a bad UUID the mount directory would be /tmp itself or lie outside it:
// no step that names it may run.
CardFailure unusable_uuid_failure(const std::string& program, std::string_view uuid)
{
    CardFailure failure;
    failure.command = program;
    failure.reason = "was not run, because the new root filesystem has no usable UUID (" + quoted(uuid) + ")";
    return failure;
}

// rm -rf goes through mount points: with the card still mounted below the
// mount directory it would erase the freshly written card. So the removal
// runs only when nothing at all is mounted there.
CardOutcome remove_mount_directory(const SudoPassword& password, const std::string& directory)
{
    const Step removal{"rm", {"-rf", directory}};
    if (has_mount_at_or_below(directory)) {
        CardFailure failure;
        failure.command = describe_command(removal.program, removal.args);
        failure.reason = "was not run, because something is still mounted at or below " + directory;
        return failure;
    }
    return run_step(password, removal);
}

std::string partition_name_of(std::string_view path)
{
    // The third field when cut at each '/': "sdb2" of "/dev/sdb2".
    std::size_t start = 0;
    for (int field = 0; field < 2; ++field) {
        const std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) return {};
        start = slash + 1;
    }
    return std::string(path.substr(start, path.find('/', start) - start));
}

std::vector<std::string_view> blank_separated_fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t position = 0;
    while (position < line.size()) {
        while (position < line.size() && (line[position] == ' ' || line[position] == '\t')) ++position;
        const std::size_t end = std::min(line.find_first_of(" \t", position), line.size());
        if (end > position) fields.push_back(line.substr(position, end - position));
        position = end;
    }
    return fields;
}

// What the user reads when the card did not keep what was written to it.
constexpr const char* failing_card_verdict =
    "The card could not be written: it may be failing, or be a fake card that holds less than it claims.";

CardOutcome with_failing_card_verdict(CardOutcome outcome)
{
    if (outcome) outcome->verdict = failing_card_verdict;
    return outcome;
}

// The text of a "Name:   value" line of a report, blanks around it cut;
// nothing when no line starts with `name`.
std::optional<std::string_view> field_of(std::string_view report, std::string_view name)
{
    std::size_t start = 0;
    while (start < report.size()) {
        const std::size_t end = std::min(report.find('\n', start), report.size());
        std::string_view line = report.substr(start, end - start);
        start = end + 1;
        if (line.rfind(name, 0) != 0) continue;
        line.remove_prefix(name.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        return line;
    }
    return std::nullopt;
}

// The lines of a dumpe2fs header that say how the filesystem fares, for the message.
std::string state_lines_of(std::string_view header)
{
    std::string lines;
    for (std::string_view name :
         {"Filesystem state:", "FS Error count:", "First error function:", "Last error function:"}) {
        if (const auto value = field_of(header, name)) lines += std::string(name) + " " + std::string(*value) + "\n";
    }
    return last_lines_of(lines);
}

// fsck.fat's findings without its banner and blank lines.
std::string findings_of(std::string_view report)
{
    std::string lines;
    std::size_t start = 0;
    while (start < report.size()) {
        const std::size_t end = std::min(report.find('\n', start), report.size());
        const std::string_view line = report.substr(start, end - start);
        start = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos || line.rfind("fsck.fat ", 0) == 0) continue;
        lines.append(line);
        lines += '\n';
    }
    return last_lines_of(lines);
}

// Runs a read-only check of one partition through sudo; a check that could
// not be made fails like any other command, one that found something wrong
// says what.
CardOutcome check_partition(const SudoPassword& password, const Step& step,
                            const std::function<std::optional<std::string>(const CommandResult&)>& problem_of,
                            const std::function<std::string(const CommandResult&)>& details_of)
{
    const CommandOutcome outcome = run_sudo(password, step.program, step.args, CaptureOutput{});
    const auto* result = std::get_if<CommandResult>(&outcome);
    const std::optional<std::string> problem = result != nullptr ? problem_of(*result) : std::optional<std::string>();
    if (!problem) return with_failing_card_verdict(failure_of(step.program, step.args, outcome));
    CardFailure failure;
    failure.command = describe_command(step.program, step.args);
    failure.reason = *problem;
    failure.error_tail = details_of(*result);
    failure.verdict = failing_card_verdict;
    return failure;
}

}  // namespace

std::optional<std::string> root_filesystem_problem(std::string_view header)
{
    const auto state = field_of(header, "Filesystem state:");
    // Not knowing counts as failing: "Finished!" must mean a good card.
    if (!state) return std::string("does not show the root filesystem's state");
    if (state->find("with errors") != std::string_view::npos) {
        return "shows that the root filesystem recorded errors (its state is \"" + std::string(*state) + "\")";
    }
    const auto count = field_of(header, "FS Error count:");
    if (count && count->find_first_not_of('0') != std::string_view::npos) {
        return "shows that the root filesystem recorded errors (" + std::string(*count) + " of them)";
    }
    return std::nullopt;
}

std::optional<std::string> boot_filesystem_problem(int exit_code)
{
    // 1: errors found, which -n leaves as they are. Any other status but 0
    // means the check itself could not be made, a failure of its own.
    if (exit_code == 1) return std::string("found errors in the boot filesystem");
    return std::nullopt;
}

std::string describe_failure(const CardFailure& failure)
{
    std::string text = failure.verdict.empty() ? std::string() : failure.verdict + "\n";
    text += failure.command + " " + failure.reason + ".";
    if (!failure.error_tail.empty()) text += "\n" + failure.error_tail;
    if (!failure.log_path.empty()) text += "\nIts full output is in " + failure.log_path + ".";
    return text;
}

std::string partition_path(std::string_view device, int number)
{
    std::string path(device);
    if (!path.empty() && path.back() >= '0' && path.back() <= '9') path += 'p';
    return path + std::to_string(number);
}

bool is_valid_root_uuid(std::string_view uuid)
{
    return !uuid.empty() && uuid != "." && uuid != ".." && uuid.find('/') == std::string_view::npos;
}

std::string mount_directory_of(std::string_view uuid) { return "/tmp/" + std::string(uuid); }

std::string log_path_of(std::string_view uuid) { return "/tmp/" + std::string(uuid) + "-log.txt"; }

std::string parse_uuid_listing(std::string_view listing, std::string_view partition_name)
{
    std::string names;
    if (partition_name.empty()) return names;
    while (!listing.empty()) {
        const std::size_t end = std::min(listing.find('\n'), listing.size());
        const auto fields = blank_separated_fields(listing.substr(0, end));
        listing.remove_prefix(std::min(end + 1, listing.size()));
        // The link's name stands just before the arrow, whatever the date
        // looks like in this locale; its target just after it.
        for (std::size_t i = 1; i + 1 < fields.size(); ++i) {
            if (fields[i] != "->") continue;
            const std::string_view target = fields[i + 1];
            const std::size_t slash = target.rfind('/');
            const std::string_view target_name = slash == std::string_view::npos ? target : target.substr(slash + 1);
            if (target_name == partition_name) names += fields[i - 1];
            break;
        }
    }
    return names;
}

bool has_mount_at_or_below(std::string_view directory)
{
    const auto mount_points = read_mount_points();
    // Not knowing counts as mounted: the caller is about to delete things.
    if (!mount_points) return true;
    for (const std::string& point : *mount_points) {
        if (is_at_or_below(point, directory)) return true;
    }
    return false;
}

CardOutcome unmount_card(const SudoPassword& password, const std::string& device)
{
    return run_steps(password, {
                                   {"umount", {partition_path(device, 1)}},
                                   {"umount", {partition_path(device, 2)}},
                               });
}

CardOutcome make_partitions(const SudoPassword& password, const std::string& device)
{
    // parted would stop and ask before replacing a table; --script answers for us.
    return run_steps(password, {
                                   {"parted", {device, "mklabel", "msdos", "--script"}},
                                   {"parted", {device, "mkpart", "primary", "fat32", "0%", "306M", "--script"}},
                                   {"parted", {device, "mkpart", "primary", "ext4", "306M", "88%", "--script"}},
                                   {"parted", {device, "mkpart", "primary", "linux-swap", "88%", "100%", "--script"}},
                               });
}

CardOutcome format_partitions(const SudoPassword& password, const std::string& device)
{
    return run_steps(password, {
                                   {"mkfs.ext4", {"-F", partition_path(device, 2)}},
                                   {"mkfs.vfat", {"-F32", partition_path(device, 1)}},
                                   {"mkswap", {partition_path(device, 3)}},
                               });
}

std::string read_root_uuid(const std::string& device, const UuidLookup& lookup)
{
    const std::string partition_name = partition_name_of(partition_path(device, 2));
    if (partition_name.empty()) return {};
    // A card that held this layout before still shows its old root
    // filesystem's link until the device manager has handled mkfs's change
    // event; waiting for its queue to drain first keeps us from taking it.
    (void)run_command("udevadm", {"settle", "--timeout=10"}, InheritInput{}, CaptureOutput{});
    // The device manager names a new filesystem a moment after mkfs has
    // ended, so a listing without it is asked for again.
    for (int attempt = 1;; ++attempt) {
        const CommandOutcome outcome =
            run_command("ls", {"-lah", "/dev/disk/by-uuid"}, InheritInput{}, CaptureOutput{});
        const auto* result = std::get_if<CommandResult>(&outcome);
        if (result == nullptr) return {};
        std::string uuid = parse_uuid_listing(result->stdout_text, partition_name);
        if (!uuid.empty() || attempt >= lookup.attempts) return uuid;
        std::this_thread::sleep_for(lookup.pause);
    }
}

std::optional<std::string> refuse_unless_roots_directory(const std::string& directory)
{
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0) {
        return directory + " could not be looked at (" + std::strerror(errno) + ")";
    }
    if (S_ISLNK(info.st_mode)) return directory + " is a symbolic link, which someone else may have put there";
    if (!S_ISDIR(info.st_mode)) return directory + " is not a directory";
    if (info.st_uid != 0) {
        return directory + " belongs to user " + std::to_string(info.st_uid) + ", not to root";
    }
    return std::nullopt;
}

std::optional<std::string> refuse_unless_mounted_at(const std::string& mount_point)
{
    const auto mount_points = read_mount_points();
    if (!mount_points) return "the kernel's mount table could not be read to see where it landed";
    if (std::find(mount_points->begin(), mount_points->end(), mount_point) == mount_points->end()) {
        return "the kernel's mount table shows nothing mounted at " + mount_point;
    }
    return std::nullopt;
}

MountChecks system_mount_checks() { return {refuse_unless_roots_directory, refuse_unless_mounted_at}; }

CardOutcome mount_partitions(const SudoPassword& password, const std::string& device, const std::string& uuid,
                             const MountChecks& checks)
{
    if (!is_valid_root_uuid(uuid)) return unusable_uuid_failure("mount", uuid);
    const std::string directory = mount_directory_of(uuid);
    const std::string boot = directory + "/boot";
    const Step mount_root{"mount", {partition_path(device, 2), directory}};
    const Step mount_boot{"mount", {partition_path(device, 1), boot}};
    // A stop reports the first failure so far, else what the check found.
    const auto stop = [](CardOutcome& first, const Step& step, const std::string& why, const char* how) {
        if (first) return first;
        CardFailure failure;
        failure.command = describe_command(step.program, step.args);
        failure.reason = std::string(how) + why;
        return CardOutcome(std::move(failure));
    };

    CardOutcome first = remove_mount_directory(password, directory);
    keep_first(first, run_step(password, {"mkdir", {"-p", directory}}));
    // mkdir -p is content with a link to a directory; root must not follow it.
    if (const auto wrong = checks.directory(directory)) return stop(first, mount_root, *wrong, "was not run, because ");
    keep_first(first, run_step(password, mount_root));
    if (const auto wrong = checks.mount(directory)) return stop(first, mount_root, *wrong, "did not take effect: ");
    keep_first(first, run_step(password, {"mkdir", {boot}}));
    keep_first(first, run_step(password, mount_boot));
    if (const auto wrong = checks.mount(boot)) return stop(first, mount_boot, *wrong, "did not take effect: ");
    return first;
}

CardOutcome extract_image(const SudoPassword& password, const std::string& uuid, const std::string& image,
                          bool with_acls)
{
    if (!is_valid_root_uuid(uuid)) return unusable_uuid_failure("tar", uuid);
    // Owners by number: the card's system has its own accounts, not ours.
    // Every extended attribute, not only user.*: file capabilities live in
    // security.capability.
    std::vector<std::string> args{"-C", mount_directory_of(uuid), "--numeric-owner", "--xattrs", "--xattrs-include=*"};
    // With --acls tar sets each member's ACL from the archive's ACL records
    // and drops ACLs stored as plain extended attributes, so it is asked for
    // only when there are records to take them from.
    if (with_acls) args.push_back("--acls");
    for (std::string& arg : tar_arguments_for(image)) args.push_back(std::move(arg));
    args.push_back(image);
    // The log is opened by us, as the invoking user, so it stays theirs to
    // read and delete; sudo's prompt and tar's listing both land in it.
    const std::string log = log_path_of(uuid);
    const CommandOutcome outcome = run_sudo(password, "tar", args, FileOutput{log});
    // The UUID is public before tar runs, so what stands at the log's name
    // may be someone's trap: a link to one of our files, or a pipe that would
    // hold tar, and the card with it, for ever. The runner refuses those.
    const auto* start = std::get_if<StartFailure>(&outcome);
    if (const char* planted = start != nullptr && start->what == log ? planted_kind(start->error_number) : nullptr) {
        CardFailure failure;
        failure.command = describe_command("tar", args);
        failure.reason =
            "was not run, because its log " + log + " is " + planted + ", which someone else may have put there";
        return failure;
    }
    const auto* result = std::get_if<CommandResult>(&outcome);
    if (result != nullptr && result->exit_code == 2 && only_boot_attribute_complaints(log)) return std::nullopt;
    return failure_of("tar", args, outcome, result != nullptr ? log : std::string());
}

CardOutcome clean_up_mount(const SudoPassword& password, const std::string& uuid)
{
    if (!is_valid_root_uuid(uuid)) return unusable_uuid_failure("umount", uuid);
    const std::string directory = mount_directory_of(uuid);
    // What tar wrote may still wait in memory, and a card that cannot take it
    // fails only when it is written back. umount says nothing of that even
    // then; sync -f (syncfs) reports it.
    CardOutcome first = with_failing_card_verdict(run_steps(password, {
                                                                          {"sync", {"-f", directory + "/boot"}},
                                                                          {"sync", {"-f", directory}},
                                                                      }));
    keep_first(first, run_steps(password, {
                                              {"umount", {directory + "/boot"}},
                                              {"umount", {directory}},
                                          }));
    // After a failed unmount the directory still holds the card: it stays.
    keep_first(first, remove_mount_directory(password, directory));
    return first;
}

CardOutcome finish_setup(const SudoPassword& password, const std::string& device, const std::string& uuid)
{
    CardOutcome first = clean_up_mount(password, uuid);
    // What the filesystems recorded is settled only once they are unmounted;
    // a stage that failed before has said what went wrong already.
    if (first) return first;
    keep_first(first, check_partition(
                          password, {"dumpe2fs", {"-h", partition_path(device, 2)}},
                          [](const CommandResult& result) -> std::optional<std::string> {
                              if (result.exit_code != 0) return std::nullopt;
                              return root_filesystem_problem(result.stdout_text);
                          },
                          [](const CommandResult& result) { return state_lines_of(result.stdout_text); }));
    // -n: look only, never write; a card that failed once is not to be trusted with repairs.
    keep_first(first, check_partition(
                          password, {"fsck.fat", {"-n", partition_path(device, 1)}},
                          [](const CommandResult& result) { return boot_filesystem_problem(result.exit_code); },
                          [](const CommandResult& result) { return findings_of(result.stdout_text); }));
    return first;
}
