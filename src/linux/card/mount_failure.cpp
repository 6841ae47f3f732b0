// Tells a card that cannot be read from any other reason a mount fails, by
// mount's and the kernel's own words, tried on loop cards that fail so.
#include "linux/card/mount_failure.h"

#include <array>

#include "linux/disk/block_nodes.h"
#include "linux/text/text_lines.h"

namespace {

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// mount's words (util-linux) when the read of the new filesystem failed:
// EIO is "can't read superblock on /dev/sdb2", EUCLEAN a filesystem the
// kernel found damaged.
constexpr std::array<std::string_view, 4> mount_card_words{"can't read superblock", "I/O error", "Input/output error",
                                                           "Structure needs cleaning"};

// The kernel's words on a partition that does not give back what mkfs wrote:
// "I/O error, dev sdb, sector 2", "EXT4-fs (sdb2): unable to read
// superblock", "EXT4-fs (sdb2): VFS: Can't find ext4 filesystem", and FAT's
// "Can't find a valid FAT filesystem" and "bogus ..." lines. A missing
// codepage or module ("codepage cp437 not found") is not among them.
constexpr std::array<std::string_view, 6> kernel_card_words{"I/O error",
                                                            "unable to read superblock",
                                                            "Can't find ext4 filesystem",
                                                            "Can't find a valid FAT filesystem",
                                                            "bogus",
                                                            "corrupted"};

// A kernel line about the partition ("(sdb2)", "dev sdb2,") or about its
// disk's reads ("dev sdb,"), by kernel name.
bool names_device(std::string_view line, const std::string& partition_name, const std::string& disk_name)
{
    for (const std::string& name : {partition_name, disk_name}) {
        if (name.empty()) continue;
        if (has(line, "(" + name + ")") || has(line, "dev " + name + ",") || has(line, "dev " + name + " ")) {
            return true;
        }
    }
    return false;
}

// "sdb2" -> "sdb", "mmcblk0p2" -> "mmcblk0", "loop0p2" -> "loop0".
std::string disk_name_of(const std::string& partition_name)
{
    std::size_t end = partition_name.find_last_not_of("0123456789");
    if (end == std::string::npos || end + 1 == partition_name.size()) return {};
    const bool with_p =
        partition_name[end] == 'p' && end > 0 && partition_name[end - 1] >= '0' && partition_name[end - 1] <= '9';
    return partition_name.substr(0, with_p ? end : end + 1);
}

}  // namespace

bool mount_failure_needs_kernel_log(std::string_view mount_errors) { return has(mount_errors, "bad superblock"); }

bool mount_failure_blames_card(std::string_view mount_errors, std::string_view kernel_log, std::string_view partition)
{
    for (const std::string_view words : mount_card_words) {
        if (has(mount_errors, words)) return true;
    }
    const std::string partition_name = kernel_name_of(std::string(partition));
    const std::string disk_name = disk_name_of(partition_name);
    bool blamed = false;
    for_each_line(kernel_log, [&](std::string_view line) {
        if (!names_device(line, partition_name, disk_name)) return true;
        for (const std::string_view words : kernel_card_words) {
            if (has(line, words)) blamed = true;
        }
        return !blamed;
    });
    return blamed;
}

std::string mount_failure_verdict()
{
    return "The card's new filesystem could not be mounted, but nothing says the card could not be read: "
           "mount's own words are below. Check that this computer can mount FAT and ext4 filesystems "
           "(their kernel modules), and that nothing else is using the card, then try again.";
}
