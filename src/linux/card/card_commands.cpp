// The fixed command lists that turn a disk into a bootable card. Every list
// runs to its end, as a person following the steps would; what each operation
// hands back is the first step that went wrong, in words.
#include "linux/card/card_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <utility>
#include <variant>

#include "linux/archive/archive_kind.h"
#include "linux/card/capacity_probe.h"
#include "linux/card/card_checks.h"
#include "linux/card/card_read_back.h"
#include "linux/card/mount_failure.h"
#include "linux/disk/card_layout.h"
#include "linux/process/command_runner.h"
#include "linux/process/command_words.h"
#include "linux/process/sudo_lines.h"
#include "linux/disk/mount_table.h"
#include "linux/archive/tar_log.h"
#include "linux/text/text_lines.h"

namespace {

// Nothing when the command succeeded; else what the user should be told.
CardOutcome failure_of(const std::string& program, const std::vector<std::string>& args, const CommandOutcome& outcome,
                       const std::string& log_path = {})
{
    const auto* result = std::get_if<CommandResult>(&outcome);
    if (result != nullptr && result->exit_code == 0) return std::nullopt;
    CardFailure failure;
    failure.command = describe_command(program, args);
    failure.reason = describe_end(outcome, program);
    if (result == nullptr) return failure;
    if (log_path.empty()) {
        // sudo's prompt and its warnings ("unable to resolve host") are not
        // the command's words; its refusals are, and stay.
        failure.error_tail = last_lines_of(without_sudo_warnings(result->stderr_text));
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

// What stands at the mount directory's name, for its removal.
enum class MountDirectory { absent, roots_own, planted_link_or_file, planted_directory };

MountDirectory look_at_mount_directory(const std::string& directory)
{
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0) return MountDirectory::absent;
    if (!S_ISDIR(info.st_mode)) return MountDirectory::planted_link_or_file;
    return info.st_uid == 0 ? MountDirectory::roots_own : MountDirectory::planted_directory;
}

const char* planted_description(MountDirectory found)
{
    return found == MountDirectory::planted_link_or_file ? "a symbolic link or a file" : "another user's directory";
}

// rm -rf goes through mount points: with the card still mounted below the
// mount directory it would erase the freshly written card. So a removal runs
// only when nothing at all is mounted there.
CardOutcome refuse_while_mounted_below(const std::string& directory, const Step& removal)
{
    if (!has_mount_at_or_below(directory)) return std::nullopt;
    CardFailure failure;
    failure.command = describe_command(removal.program, removal.args);
    failure.reason = "was not run, because something is still mounted at or below " + directory;
    return failure;
}

// Before the mount: the name is public, and a card can name any entry of
// /tmp with the UUID it shows. Anything at the name but a directory of root's
// own was put there by someone else: root leaves it as it is and mounts
// nothing. The checks after mkdir catch a name planted in between.
CardOutcome refuse_planted_mount_directory(const std::string& directory)
{
    const MountDirectory found = look_at_mount_directory(directory);
    if (found == MountDirectory::absent || found == MountDirectory::roots_own) return std::nullopt;
    CardFailure failure;
    failure.command = describe_command("rm", {"-rf", directory});
    failure.reason = "was not run, because " + directory + " is " + planted_description(found) +
                     ", which someone else may have put there; it was left as it is and nothing was mounted";
    return failure;
}

// Only a directory of root's own, left by an earlier run, is removed with
// what it holds before the mount; nothing at the name needs no command.
CardOutcome clear_mount_directory(const SudoPassword& password, const std::string& directory)
{
    const Step removal{"rm", {"-rf", directory}};
    if (look_at_mount_directory(directory) != MountDirectory::roots_own) return std::nullopt;
    if (CardOutcome busy = refuse_while_mounted_below(directory, removal)) return busy;
    return run_step(password, removal);
}

// After the run: only a directory of root's own is removed with what it
// holds; anything else at the name was put there by someone else and goes the
// way rm and rmdir treat a name without following it: a link is removed as a
// link, another user's directory only when it is empty, never descended into
// as root. The user is told, since nothing was flushed or unmounted there.
// Nothing at the name needs no command.
CardOutcome remove_mount_directory(const SudoPassword& password, const std::string& directory)
{
    const Step removal{"rm", {"-rf", directory}};
    if (CardOutcome busy = refuse_while_mounted_below(directory, removal)) return busy;
    const MountDirectory found = look_at_mount_directory(directory);
    if (found == MountDirectory::absent) return std::nullopt;
    if (found == MountDirectory::roots_own) return run_step(password, removal);
    const bool link = found == MountDirectory::planted_link_or_file;
    // Without -r, rm refuses a directory put there in the meantime.
    const Step careful = link ? Step{"rm", {"-f", directory}} : Step{"rmdir", {directory}};
    const CardOutcome removed = run_step(password, careful);
    CardFailure failure;
    failure.command = describe_command(careful.program, careful.args);
    failure.reason = std::string(removed ? "failed" : "was run") + ", because " + directory + " was " +
                     planted_description(found) +
                     ", which someone else may have put there; nothing was flushed or unmounted through it";
    if (removed) failure.error_tail = removed->error_tail;
    return failure;
}

// What the user reads when the card did not keep what was written to it.
constexpr const char* failing_card_verdict =
    "The card could not be written: it may be failing, or be a fake card that holds less than it claims.";
// And when a check of the card could not be made: not knowing counts as failing.
constexpr const char* unchecked_card_verdict =
    "The card could not be checked after writing, so it cannot be called good.";

CardOutcome with_verdict(CardOutcome outcome, const char* verdict)
{
    if (outcome) outcome->verdict = verdict;
    return outcome;
}

CardOutcome with_failing_card_verdict(CardOutcome outcome)
{
    return with_verdict(std::move(outcome), failing_card_verdict);
}

// Runs a read-only check of one partition through sudo; one that found
// something wrong says what, and that the card is failing; one that could not
// be made fails like any other command, saying that the card is unchecked.
CardOutcome check_partition(const SudoPassword& password, const Step& step,
                            const std::function<std::optional<std::string>(const CommandResult&)>& problem_of,
                            const std::function<std::string(const CommandResult&)>& details_of)
{
    const CommandOutcome outcome = run_sudo(password, step.program, step.args, CaptureOutput{});
    const auto* result = std::get_if<CommandResult>(&outcome);
    const std::optional<std::string> problem = result != nullptr ? problem_of(*result) : std::optional<std::string>();
    if (!problem) return with_verdict(failure_of(step.program, step.args, outcome), unchecked_card_verdict);
    CardFailure failure;
    failure.command = describe_command(step.program, step.args);
    failure.reason = *problem;
    failure.error_tail = details_of(*result);
    failure.verdict = failing_card_verdict;
    return failure;
}

// A filesystem that mkfs made seconds before and that mount cannot read (an
// I/O error, its superblock unreadable or gone) was not kept by the card:
// mount's own words alone would not say so. Any other failure is not the
// card's: mount's words stand, after what to check. "bad superblock" shares
// mount's sentence with a bad option or a missing codepage, so the
// partition's own signature tells them apart: probed again past blkid's
// cache, it no longer shows the filesystem mkfs made. The kernel's log
// cannot tell: it keeps lines about an earlier card of the same name, and
// when no type is found mount tries each with the kernel asked to be silent.
CardOutcome run_mount(const SudoPassword& password, const Step& mount, const std::string& node, const std::string& made)
{
    const CommandOutcome outcome = run_sudo(password, mount.program, mount.args, CaptureOutput{});
    CardOutcome failure = failure_of(mount.program, mount.args, outcome);
    const auto* result = std::get_if<CommandResult>(&outcome);
    if (!failure || result == nullptr) return failure;
    bool blamed = mount_failure_blames_card(result->stderr_text);
    if (!blamed && mount_failure_leaves_superblock_open(result->stderr_text)) {
        const CommandOutcome probe = run_sudo(password, "blkid", {"-p", "-o", "export", node}, CaptureOutput{});
        if (const auto* read = std::get_if<CommandResult>(&probe); read != nullptr) {
            blamed = probe_misses_filesystem(read->exit_code, read->stdout_text, made);
        }
    }
    if (blamed) return with_failing_card_verdict(std::move(failure));
    failure->verdict = mount_failure_verdict();
    return failure;
}

// A desktop's volume monitor may mount the card's new filesystems (under
// /media or /run/media) while the run works. They hold only what the run
// wrote, and the checks must read a card that nothing has mounted, so every
// mount of the card's partitions left once the run's own are gone is
// unmounted, and the user is told on the error output. umount is given the
// partition, not the path the table names: a path is the user's to change.
// One that stays mounted fails the run with where it is, not the card.
CardOutcome unmount_mounts_made_elsewhere(const SudoPassword& password, const std::string& device)
{
    for (const CardPartition& partition : card_partitions()) {
        const std::string node = partition_path(device, partition.number);
        std::optional<std::vector<std::string>> points = mount_points_of_device(node);
        for (std::size_t tries = 0; points && !points->empty() && tries < 16; ++tries) {
            const std::string point = points->back();
            const Step removal{"umount", {node}};
            CardOutcome failed = run_step(password, removal);
            points = mount_points_of_device(node);
            const bool gone = points && std::find(points->begin(), points->end(), point) == points->end();
            if (!failed && gone) {
                std::fprintf(stderr,
                             "quorvane: unmounted %s from %s, where this run had not mounted it; it held only "
                             "what this run wrote\n",
                             node.c_str(), point.c_str());
                std::fflush(stderr);
                continue;
            }
            if (!failed) {
                failed =
                    CardFailure{describe_command(removal.program, removal.args), "did not take effect", "", "", ""};
            }
            failed->verdict = node + " is mounted at " + point +
                              ", where this run did not mount it, and it could not be unmounted, so the card was "
                              "not checked. Close what uses " +
                              point +
                              " (a file manager window, a terminal), unmount or eject it, and write the card again.";
            return failed;
        }
        if (!points) {
            CardFailure failure;
            failure.verdict = unchecked_card_verdict;
            failure.command = "umount";
            failure.reason =
                "was not run, because the kernel's mount table could not be read to see where " + node + " is mounted";
            return failure;
        }
    }
    return std::nullopt;
}

// What the root filesystem's superblock says it has seen go wrong.
CardOutcome check_root_header(const SudoPassword& password, const std::string& root)
{
    return check_partition(
        password, {"dumpe2fs", {"-h", root}},
        [](const CommandResult& result) -> std::optional<std::string> {
            if (result.exit_code != 0) return std::nullopt;
            return root_filesystem_problem(result.stdout_text);
        },
        [](const CommandResult& result) { return state_lines_of(result.stdout_text); });
}

}  // namespace

std::string describe_failure(const CardFailure& failure)
{
    std::string text = failure.verdict;
    if (!failure.command.empty()) text += (text.empty() ? "" : "\n") + failure.command + " " + failure.reason + ".";
    if (!failure.error_tail.empty()) text += "\n" + failure.error_tail;
    if (!failure.log_path.empty()) text += "\nIts full output is in " + failure.log_path + ".";
    return text;
}

CardOutcome failure_of_command(const std::string& program, const std::vector<std::string>& args,
                               const CommandOutcome& outcome)
{
    return failure_of(program, args, outcome);
}

bool is_valid_root_uuid(std::string_view uuid)
{
    if (uuid.size() != 36) return false;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const char c = uuid[i];
        const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex_digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (dash_place ? c != '-' : !hex_digit) return false;
    }
    return true;
}

std::string mount_directory_of(std::string_view uuid) { return "/tmp/" + std::string(uuid); }

std::string log_path_of(std::string_view uuid) { return "/tmp/" + std::string(uuid) + "-log.txt"; }

CardOutcome unmount_card(const SudoPassword& password, const std::string& device)
{
    std::vector<Step> steps;
    for (const CardPartition* partition : unmount_order()) {
        steps.push_back({"umount", {partition_path(device, partition->number)}});
    }
    return run_steps(password, steps);
}

CardOutcome make_partitions(const SudoPassword& password, const std::string& device)
{
    // parted would stop and ask before replacing a table; --script answers for us.
    std::vector<Step> steps{{"parted", {device, "mklabel", card_label_type, "--script"}}};
    for (const CardPartition& partition : card_partitions()) {
        steps.push_back({"parted",
                         {device, "mkpart", "primary", partition.parted_type, parted_text(partition.start),
                          parted_text(partition.end), "--script"}});
    }
    return run_steps(password, steps);
}

CardOutcome format_partitions(const SudoPassword& password, const std::string& device)
{
    std::vector<Step> steps;
    for (const CardPartition* partition : format_order()) {
        Step step{partition->mkfs_program, partition->mkfs_options};
        step.args.push_back(partition_path(device, partition->number));
        steps.push_back(std::move(step));
    }
    return run_steps(password, steps);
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

MountChecks system_mount_checks()
{
    return {refuse_unless_roots_directory, refuse_unless_mounted_at, is_root_held_mount_of};
}

namespace {

// Read-only, with the options of the partition's row for a look that writes
// nothing. Read-write, as mkfs left them.
std::vector<std::string> mount_options_of(const CardPartition& partition, bool read_only)
{
    if (!read_only) return {};
    return {"-o", partition.read_only_options};
}

CardOutcome mount_partitions_at(const SudoPassword& password, const std::string& device, const std::string& directory,
                                bool read_only, const MountChecks& checks)
{
    const auto mount_step = [&](const CardPartition& partition) {
        Step step{"mount", mount_options_of(partition, read_only)};
        step.args.push_back(partition_path(device, partition.number));
        step.args.push_back(mount_point_of(directory, partition));
        return step;
    };
    // A stop reports the first failure so far, else what the check found.
    const auto stop = [](CardOutcome& first, const Step& step, const std::string& why, const char* how) {
        if (first) return first;
        CardFailure failure;
        failure.command = describe_command(step.program, step.args);
        failure.reason = std::string(how) + why;
        return CardOutcome(std::move(failure));
    };

    const std::vector<const CardPartition*> partitions = mount_order();
    if (CardOutcome planted = refuse_planted_mount_directory(directory)) return planted;
    CardOutcome first = clear_mount_directory(password, directory);
    keep_first(first, run_step(password, {"mkdir", {"-p", directory}}));
    // mkdir -p is content with a link to a directory; root must not follow it.
    if (const std::optional<std::string> wrong = checks.directory(directory))
        return stop(first, mount_step(*partitions.front()), *wrong, "was not run, because ");
    for (const CardPartition* partition : partitions) {
        const Step mount = mount_step(*partition);
        const std::string& mount_point = mount.args.back();
        // A read-only root cannot take a new directory: the one made for the
        // unpacking is there, or the card lost it.
        if (mount_point != directory && !read_only) keep_first(first, run_step(password, {"mkdir", {mount_point}}));
        keep_first(first,
                   run_mount(password, mount, partition_path(device, partition->number), partition->filesystem_type));
        if (const std::optional<std::string> wrong = checks.mount(mount_point))
            return stop(first, mount, *wrong, "did not take effect: ");
    }
    return first;
}

}  // namespace

CardOutcome mount_partitions(const SudoPassword& password, const std::string& device, const std::string& uuid,
                             const MountChecks& checks)
{
    if (!is_valid_root_uuid(uuid)) return unusable_uuid_failure("mount", uuid);
    return mount_partitions_at(password, device, mount_directory_of(uuid), false, checks);
}

CardOutcome mount_partitions_read_only(const SudoPassword& password, const std::string& device,
                                       const std::string& directory, const MountChecks& checks)
{
    return mount_partitions_at(password, device, directory, true, checks);
}

CardOutcome check_mounted_root(const SudoPassword& password, const std::string& device)
{
    return check_root_header(password, partition_node(device, PartitionRole::root));
}

CardOutcome unpack_archive(const SudoPassword& password, const std::string& uuid, const std::string& archive,
                           bool with_acls, const std::vector<std::string>& accepted_lines)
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
    for (std::string& arg : tar_arguments_for(archive)) args.push_back(std::move(arg));
    args.push_back(archive);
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
    // tar exits 0 after a lone zero block, having read nothing past it: only
    // the log tells a whole unpacking from that one.
    if (result != nullptr && unpacking_succeeded(log, result->exit_code, accepted_lines)) return std::nullopt;
    if (result == nullptr || result->exit_code != 0) {
        return failure_of("tar", args, outcome, result != nullptr ? log : std::string());
    }
    CardFailure failure;
    failure.command = describe_command("tar", args);
    failure.reason = describe_end(outcome, "tar") + ", but its log says the archive was not unpacked whole";
    failure.error_tail = last_messages_of_log(log);
    failure.log_path = log;
    return failure;
}

CardOutcome clean_up_mount(const SudoPassword& password, const std::string& device, const std::string& uuid,
                           const MountChecks& checks)
{
    if (!is_valid_root_uuid(uuid)) return unusable_uuid_failure("umount", uuid);
    return clean_up_mount_at(password, device, mount_directory_of(uuid), checks);
}

CardOutcome clean_up_mount_at(const SudoPassword& password, const std::string& device, const std::string& directory,
                              const MountChecks& checks)
{
    // Root flushes and unmounts only the card's own mounts: sync -f opens its
    // operand as root, and umount through a planted link would unmount
    // whatever the link points at. Innermost first.
    std::vector<std::string> mounted;
    for (const CardPartition* partition : unmount_order()) {
        const std::string mount_point = mount_point_of(directory, *partition);
        if (checks.card_mount(mount_point, partition_path(device, partition->number))) mounted.push_back(mount_point);
    }
    std::vector<Step> flushes;
    std::vector<Step> unmounts;
    for (const std::string& mount_point : mounted) {
        flushes.push_back({"sync", {"-f", mount_point}});
        unmounts.push_back({"umount", {mount_point}});
    }
    // What tar wrote may still wait in memory, and a card that cannot take it
    // fails only when it is written back. umount says nothing of that even
    // then; sync -f (syncfs) reports it.
    CardOutcome first = with_failing_card_verdict(run_steps(password, flushes));
    keep_first(first, run_steps(password, unmounts));
    // After a failed unmount the directory still holds the card: it stays.
    keep_first(first, remove_mount_directory(password, directory));
    return first;
}

CardOutcome with_unchecked_card_verdict(CardOutcome outcome)
{
    return with_verdict(std::move(outcome), unchecked_card_verdict);
}

CardOutcome finish_setup(const SudoPassword& password, const std::string& device, const std::string& uuid,
                         const ReadBackArchive& archive, const MountChecks& checks, const KeptProbeBlocks& kept)
{
    CardOutcome first = clean_up_mount(password, device, uuid, checks);
    // What the filesystems recorded is settled only once they are unmounted;
    // a stage that failed before has said what went wrong already.
    if (first) return first;
    if (CardOutcome elsewhere = unmount_mounts_made_elsewhere(password, device)) return elsewhere;
    const std::string root = partition_node(device, PartitionRole::root);
    // The checks must read the card, not what the kernel still holds of it in
    // memory. Each partition keeps a cache of its own beside the disk's: those
    // the checks read are flushed with it.
    Step flush{"blockdev", {"--flushbufs", device}};
    for (const CardPartition* partition : check_order()) {
        flush.args.push_back(partition_path(device, partition->number));
    }
    keep_first(first, with_verdict(run_step(password, flush), unchecked_card_verdict));
    CardOutcome again = check_probe_blocks_again(password, device, kept);
    if (again && again->verdict.empty()) again->verdict = unchecked_card_verdict;
    keep_first(first, std::move(again));
    // Only a card that nothing has failed yet is worth reading back whole.
    if (!first) first = read_back_card(password, device, uuid, archive, checks);
    keep_first(first, check_root_header(password, root));
    // Each filesystem with its own checker, as its row says: looking only.
    for (const CardPartition* partition : check_order()) {
        Step check{partition->checker->program, partition->checker->options};
        check.args.push_back(partition_path(device, partition->number));
        keep_first(first, check_partition(
                              password, check,
                              [partition](const CommandResult& result) {
                                  return checker_problem(*partition, result.exit_code);
                              },
                              [](const CommandResult& result) { return findings_of(result.stdout_text); }));
    }
    // A desktop that mounted the card again meanwhile: not left so when it is pulled.
    keep_first(first, unmount_mounts_made_elsewhere(password, device));
    return first;
}
