// Tells a card that cannot be read from any other reason a mount fails, by
// mount's own words and the partition's signature, tried on loop cards that
// fail so.
#include "linux/card/mount_failure.h"

#include <array>

#include "linux/disk/blkid_report.h"

namespace {

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// mount's words (util-linux) when the read of the new filesystem failed:
// EIO is "can't read superblock on /dev/sdb2", EUCLEAN a filesystem the
// kernel found damaged.
constexpr std::array<std::string_view, 4> mount_card_words{"can't read superblock", "I/O error", "Input/output error",
                                                           "Structure needs cleaning"};

}  // namespace

bool mount_failure_blames_card(std::string_view mount_errors)
{
    for (const std::string_view words : mount_card_words) {
        if (has(mount_errors, words)) return true;
    }
    return false;
}

bool mount_failure_leaves_superblock_open(std::string_view mount_errors) { return has(mount_errors, "bad superblock"); }

bool probe_misses_filesystem(int blkid_status, std::string_view report, std::string_view made)
{
    if (blkid_status == 2 || blkid_status == 8) return true;
    return blkid_status == 0 && parse_blkid_report(report).type != made;
}

std::string mount_failure_verdict()
{
    return "The card's new filesystem could not be mounted, but nothing says the card could not be read: "
           "mount's own words are below. Check that this computer can mount FAT and ext4 filesystems "
           "(their kernel modules), and that nothing else is using the card, then try again.";
}
