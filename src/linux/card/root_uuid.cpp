// Finds the new root filesystem's UUID in the device manager's links, asking
// again while it has not caught up with mkfs yet, and holds it against what
// the partition itself shows.
#include "linux/card/root_uuid.h"

#include <thread>
#include <variant>
#include <vector>

#include "linux/card/card_commands.h"
#include "linux/disk/blkid_report.h"
#include "linux/disk/block_nodes.h"
#include "linux/disk/card_layout.h"
#include "linux/process/command_runner.h"
#include "linux/process/command_words.h"
#include "linux/text/text_lines.h"

namespace {

// The third field when cut at each '/': "sdb2" of "/dev/sdb2".
std::string partition_name_of(std::string_view path)
{
    const std::vector<std::string_view> fields = split_at(path, '/');
    return fields.size() < 3 ? std::string() : std::string(fields[2]);
}

// "a filesystem of type "swap" with UUID "…"": what a probe found, for a
// sentence; the card chose both words, so they are quoted.
std::string describe_probed(const BlkidFilesystem& found)
{
    if (found.type.empty()) return "no filesystem";
    std::string text = "a filesystem of type \"" + found.type + "\"";
    return text + (found.uuid.empty() ? " without a UUID" : " with UUID \"" + found.uuid + "\"");
}

}  // namespace

std::string parse_uuid_listing(std::string_view listing, std::string_view partition_name)
{
    std::string names;
    if (partition_name.empty()) return names;
    for_each_line(listing, [&](std::string_view line) {
        const std::vector<std::string_view> fields = split_at_blanks(line);
        // The link's name stands just before the arrow, whatever the date
        // looks like in this locale; its target just after it.
        for (std::size_t i = 1; i + 1 < fields.size(); ++i) {
            if (fields[i] != "->") continue;
            if (kernel_name_of(fields[i + 1]) == partition_name) names += fields[i - 1];
            break;
        }
        return true;
    });
    return names;
}

std::string read_root_uuid(const std::string& device, const UuidLookup& lookup)
{
    const std::string partition_name = partition_name_of(partition_node(device, PartitionRole::root));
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

std::optional<std::string> refuse_unusable_root_uuid(const std::string& device, const std::string& uuid)
{
    if (is_valid_root_uuid(uuid)) return std::nullopt;
    const std::string root = partition_node(device, PartitionRole::root);
    if (uuid.empty())
        return "The new root filesystem on " + root + " did not appear in /dev/disk/by-uuid, so it cannot be mounted.";
    // mkfs gives every new filesystem a UUID of one form: any other name is a
    // signature that was on the card already, or one it made up.
    return "The new root filesystem on " + root + " has the name \"" + uuid +
           "\" in /dev/disk/by-uuid, which is not a UUID as " + card_partition(PartitionRole::root).mkfs_program +
           " makes them: the card may not have kept the filesystem just made on it (a failing card, or a fake "
           "one). Nothing was mounted or unpacked.";
}

std::optional<std::string> refuse_unkept_root_filesystem(const SudoPassword& password, const std::string& device,
                                                         const std::string& uuid)
{
    const std::string root = partition_node(device, PartitionRole::root);
    // -p reads the signature on the partition itself, not blkid's cache or
    // the device manager's record of it; as root, since the node is not the
    // user's to read.
    const std::vector<std::string> args{"-p", "-o", "export", root};
    const CommandOutcome outcome = run_sudo(password, "blkid", args, CaptureOutput{});
    const auto* result = std::get_if<CommandResult>(&outcome);
    // 2: no signature at all; 8: more than one, which the probe will not choose between.
    if (result == nullptr || (result->exit_code != 0 && result->exit_code != 2 && result->exit_code != 8)) {
        return "The new root filesystem on " + root + " could not be read back: " + describe_command("blkid", args) +
               " " + describe_end(outcome, "blkid") +
               ". Not knowing that the card kept it, nothing was mounted or unpacked.";
    }
    const BlkidFilesystem found = parse_blkid_report(result->exit_code == 0 ? result->stdout_text : std::string());
    const std::string& made = card_partition(PartitionRole::root).filesystem_type;
    if (result->exit_code == 0 && found.type == made && found.uuid == uuid) return std::nullopt;
    const std::string shown =
        result->exit_code == 8 ? std::string("more than one kind of filesystem") : describe_probed(found);
    return "The card did not keep the filesystem just made on it: it may be failing, or be a fake card that holds "
           "less than it claims. " +
           root + " shows " + shown + ", not the new " + made + " filesystem \"" + uuid +
           "\". Nothing was mounted or unpacked.";
}
