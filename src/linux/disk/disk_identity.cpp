// Tells the user which disk an entry stands for, and makes sure it still does.
#include "linux/disk/disk_identity.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "linux/disk/block_nodes.h"
#include "linux/process/command_runner.h"
#include "linux/disk/disk_discovery.h"
#include "linux/text/byte_sizes.h"

// Describes a disk from lsblk's data and checks that one chosen earlier has not been swapped
// since. Both checks read the disk afresh and return nothing when it still matches, otherwise a
// message for the user: one compares lsblk's identity, the other the text of an fdisk list entry.
// No state is kept here, so the caller has to hold the earlier identity and entry and pass them
// back in.
std::optional<DiskIdentity> read_disk_identity(const std::string& device)
{
    const BlockReport report = read_block_nodes(device);
    // read_block_nodes also sets a problem when it found no node, so past this line front() has
    // one to return.
    if (!report.problem.empty()) return std::nullopt;
    // lsblk names the disk itself first.
    const BlockNode& disk = report.nodes.front();
    return DiskIdentity{disk.vendor, disk.model, disk.transport, disk.removable, disk.hotplug, disk.size_bytes};
}

// Empty vendor, model and transport are skipped, but the last part is always there, so the text is
// never empty: "ATA", no model, "sata" and neither flag give "ATA, sata, not removable".
std::string describe_disk(const DiskIdentity& identity)
{
    std::vector<std::string> parts;
    std::string name = identity.vendor;
    if (!identity.model.empty()) name += (name.empty() ? "" : " ") + identity.model;
    if (!name.empty()) parts.push_back(name);
    if (!identity.transport.empty()) parts.push_back(identity.transport);
    parts.push_back(identity.removable ? "removable" : identity.hotplug ? "hot-pluggable" : "not removable");
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// One sign of a pluggable disk is enough for false; an unknown (empty) transport is no such sign.
bool looks_built_in(const DiskIdentity& identity)
{
    return !identity.removable && !identity.hotplug && identity.transport != "usb" && identity.transport != "mmc";
}

std::optional<std::string> refuse_changed_identity(const std::string& opening, const std::string& device,
                                                   const std::optional<DiskIdentity>& shown)
{
    const std::optional<DiskIdentity> now = read_disk_identity(device);
    // Two empty optionals compare equal, so a disk that lsblk could read neither then nor now
    // counts as unchanged.
    if (now == shown) return std::nullopt;
    const auto describe = [](const std::optional<DiskIdentity>& identity) {
        return identity ? describe_disk(*identity) + ", " + describe_bytes(identity->size_bytes)
                        : std::string("a disk lsblk cannot read");
    };
    return opening + " " + device + " was " + describe(shown) + "; it is now " + describe(now) +
           ". Pick the card in the list again and press Start.";
}

std::optional<std::string> refuse_changed_entry(const SudoPassword& password, const std::string& entry)
{
    const std::string device = device_of(entry);
    // The list reads itself again when a disk comes or goes, so picking again
    // is enough; a restart reads it afresh where the device manager is silent.
    const std::string restart =
        " Wait a moment for the list to catch up and pick the card again (or start this tool again).";
    const CommandOutcome outcome = run_sudo(password, "fdisk", {"-l", device}, CaptureOutput{});
    const auto* result = std::get_if<CommandResult>(&outcome);
    if (result == nullptr) {
        return "Could not check that " + device + " is still the disk in the list (fdisk could not be started)." +
               restart;
    }
    const std::vector<std::string> now = parse_disk_report(result->stdout_text);
    if (now.empty()) return device + " is no longer there." + restart;
    // The whole entry must match, path and rounded size: "/dev/sdb: 15.9 GB" is still found after
    // a swap for another card that rounds to 15.9 GB.
    if (std::find(now.begin(), now.end(), entry) == now.end()) {
        return "The disk list is out of date: it says \"" + entry + "\", but " + device + " is now \"" + now.front() +
               "\"." + restart;
    }
    return std::nullopt;
}
