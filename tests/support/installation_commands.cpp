// Spelled out in full rather than built from the program's own tables, so a
// change there shows up here as a difference.
#include "support/installation_commands.h"

namespace test_kit {

std::vector<Command> installation_commands(const CardNodes& card, const std::string& mount_directory,
                                           const std::vector<std::string>& tar_options, const std::string& image)
{
    const std::string& u = mount_directory;
    // Owners by number and every extended attribute, whatever the archive kind.
    Command tar{"tar", "-C", u, "--numeric-owner", "--xattrs", "--xattrs-include=*"};
    tar.insert(tar.end(), tar_options.begin(), tar_options.end());
    tar.push_back(image);
    return {
        {"umount", card.boot},
        {"umount", card.root},
        {"parted", card.disk, "mklabel", "msdos", "--script"},
        {"parted", card.disk, "mkpart", "primary", "fat32", "0%", "306M", "--script"},
        {"parted", card.disk, "mkpart", "primary", "ext4", "306M", "88%", "--script"},
        {"parted", card.disk, "mkpart", "primary", "linux-swap", "88%", "100%", "--script"},
        {"mkfs.ext4", "-F", card.root},
        {"mkfs.vfat", "-F32", card.boot},
        {"mkswap", card.swap},
        {"rm", "-rf", u},
        {"mkdir", "-p", u},
        {"mount", card.root, u},
        {"mkdir", u + "/boot"},
        {"mount", card.boot, u + "/boot"},
        tar,
        {"sync", "-f", u + "/boot"},
        {"sync", "-f", u},
        {"umount", u + "/boot"},
        {"umount", u},
        {"rm", "-rf", u},
        {"dumpe2fs", "-h", card.root},
        {"fsck.fat", "-n", card.boot},
    };
}

std::vector<Command> clean_up_commands(const std::string& mount_directory)
{
    const std::string& u = mount_directory;
    return {
        {"sync", "-f", u + "/boot"}, {"sync", "-f", u}, {"umount", u + "/boot"}, {"umount", u}, {"rm", "-rf", u},
    };
}

const char* const healthy_root_header =
    "Filesystem volume name:   <none>\n"
    "Filesystem state:         clean\n"
    "Errors behavior:          Continue\n";

}  // namespace test_kit
