// The order of the commands and every word of them are spelled out here; what
// the card's layout table decides (bounds, file systems, mount points) is read
// from it, and card_layout_test spells the table itself out, so a change
// there still shows up as a difference.
#include "support/installation_commands.h"

#include <cstdio>
#include <unistd.h>

#include "linux/archive/archive_kind.h"
#include "linux/card/capacity_probe.h"
#include "linux/disk/card_layout.h"

namespace test_kit {

namespace {

std::string boot_of(const std::string& mount_directory)
{
    return mount_point_of(mount_directory, card_partition(PartitionRole::boot));
}

Command mkpart(const CardNodes& card, PartitionRole role)
{
    const CardPartition& partition = card_partition(role);
    return {"parted",
            card.disk,
            "mkpart",
            "primary",
            partition.parted_type,
            parted_text(partition.start),
            parted_text(partition.end),
            "--script"};
}

}  // namespace

std::vector<StepCommands> installation_step_commands(const CardNodes& card, const std::string& mount_directory,
                                                     const std::vector<std::string>& tar_options,
                                                     const std::string& archive)
{
    const std::string& u = mount_directory;
    const std::string boot = boot_of(u);
    // Owners by number and every extended attribute, whatever the archive kind.
    Command tar{"tar", "-C", u, "--numeric-owner", "--xattrs", "--xattrs-include=*"};
    // The archive's name goes last, straight after tar_options, so that an option at their end
    // that takes a file name gets it.
    tar.insert(tar.end(), tar_options.begin(), tar_options.end());
    tar.push_back(archive);
    // The order matters: the card is synced and unmounted at u and its buffers flushed before it
    // is mounted again, so that the comparison reads the card and not what is left in memory. With
    // u as /tmp/x the second mount is at /tmp/x-check.
    std::vector<Command> finish = clean_up_commands(u);
    finish.push_back({"blockdev", "--flushbufs", card.disk, card.root, card.boot});
    for (Command& command : read_back_commands(card, u + "-check", archive)) finish.push_back(std::move(command));
    // These run after the read-back has unmounted the card. -f makes e2fsck check even a
    // filesystem marked clean, and -n keeps both checkers from changing anything.
    finish.push_back({"dumpe2fs", "-h", card.root});
    finish.push_back({"e2fsck", "-fn", card.root});
    finish.push_back({"fsck.fat", "-n", card.boot});
    // In the mount step the root filesystem has to be mounted before the boot directory is made,
    // since the directory must lie on the card's root filesystem and not be hidden beneath it.
    return {
        {"unmount", {{"umount", card.boot}, {"umount", card.root}}},
        {"probe", {{installed_probe_path(), card.disk}}},
        {"partition",
         {
             {"parted", card.disk, "mklabel", card_label_type, "--script"},
             mkpart(card, PartitionRole::boot),
             mkpart(card, PartitionRole::root),
             mkpart(card, PartitionRole::swap),
         }},
        {"format", {{"mkfs.ext4", "-F", card.root}, {"mkfs.vfat", "-F32", card.boot}, {"mkswap", card.swap}}},
        {"read_root_uuid", {}},
        {"check_root_filesystem", {{"blkid", "-p", "-o", "export", card.root}}},
        {"mount",
         {
             {"mkdir", "-p", u},
             {"mount", card.root, u},
             {"mkdir", boot},
             {"mount", card.boot, boot},
             {"dumpe2fs", "-h", card.root},
         }},
        {"unpack", {tar}},
        {"finish", finish},
        {"check_not_stopped", {}},
    };
}

// Steps without commands add nothing here. The ten steps come to 33 commands, 16 of them from
// finishing: 4 to clean up, 1 flush, 8 for the read-back and 3 checks.
std::vector<Command> installation_commands(const CardNodes& card, const std::string& mount_directory,
                                           const std::vector<std::string>& tar_options, const std::string& archive)
{
    std::vector<Command> commands;
    for (StepCommands& step : installation_step_commands(card, mount_directory, tar_options, archive)) {
        for (Command& command : step.commands) commands.push_back(std::move(command));
    }
    return commands;
}

// No mkdir for the boot directory is needed: it is already on the root filesystem from the mount
// step, and appears once root is mounted at c. noload keeps ext4 from replaying its journal, which
// a read-only mount could otherwise do.
std::vector<Command> read_back_commands(const CardNodes& card, const std::string& check_directory,
                                        const std::string& archive)
{
    const std::string& c = check_directory;
    // The same filter as the archive's listing, read from the table of kinds.
    Command tar{"tar", "-d", "-C", c, "--numeric-owner", "--xattrs", "--xattrs-include=*"};
    for (std::string& option : tar_listing_arguments_for(archive)) tar.push_back(std::move(option));
    tar.push_back(archive);
    std::vector<Command> commands{
        {"mkdir", "-p", c},
        {"mount", "-o", "ro,noload", card.root, c},
        {"mount", "-o", "ro", card.boot, boot_of(c)},
        tar,
    };
    for (Command& command : clean_up_commands(c)) commands.push_back(std::move(command));
    return commands;
}

// Boot is mounted below root, so it must be unmounted first; unmounting root while boot is still
// there fails as busy.
std::vector<Command> clean_up_commands(const std::string& mount_directory)
{
    const std::string& u = mount_directory;
    const std::string boot = boot_of(u);
    return {
        {"sync", "-f", boot},
        {"sync", "-f", u},
        {"umount", boot},
        {"umount", u},
    };
}

const char* const healthy_root_header =
    "Filesystem volume name:   <none>\n"
    "Filesystem state:         clean\n"
    "Errors behavior:          Continue\n";

// Only the UUID varies; the device name stays /dev/sdb2 whatever card a test names.
std::string healthy_root_probe(const std::string& uuid)
{
    return "DEVNAME=/dev/sdb2\nUUID=" + uuid + "\nVERSION=1.0\nBLOCK_SIZE=4096\nTYPE=ext4\nUSAGE=filesystem\n";
}

std::string own_root_uuid()
{
    char tail[16];
    // Twelve hex digits fill the last group of the UUID: process id 4660 gives 000000001234. Every
    // call in one process gives the same UUID.
    std::snprintf(tail, sizeof tail, "%012llx", static_cast<unsigned long long>(::getpid()));
    return std::string("00000000-0000-4000-8000-") + tail;
}

}  // namespace test_kit
