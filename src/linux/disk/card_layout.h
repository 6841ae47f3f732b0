#pragma once
// The card's partitions, in one table: what parted is asked for, what each is
// formatted and checked with, what its file system is called and where each
// is mounted. Every command that names a partition, and the fit check's
// sizes, are read from here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class PartitionRole { boot, root, swap };

// A place on the disk as parted is told it: a share of the disk or a count of
// megabytes (parted's M is 1 000 000 bytes).
struct PartitionBound {
    enum class Unit { percent, megabytes };
    int amount;
    Unit unit;
};

// How a checker's exit status says that it found errors; any other status but
// 0 means the check itself could not be made.
enum class CheckerStatus {
    error_bits,  // e2fsck's: a set of bits, of which 1, 2 and 4 say errors were found
    one,         // fsck.fat's: 1 alone says errors were found
};

// The read-only check of a partition's file system after the run.
struct FilesystemChecker {
    std::string program;               // "e2fsck"
    std::vector<std::string> options;  // before the partition's node: {"-fn"}
    CheckerStatus status;
};

struct CardPartition {
    PartitionRole role;
    std::string name;                       // in a sentence: "boot", as in "the boot filesystem"
    int number;                             // the kernel's: 1 for /dev/sdb1
    PartitionBound start;                   // where parted begins it
    PartitionBound end;                     // and where it ends it
    std::string parted_type;                // mkpart's file system type: "fat32"
    std::string mkfs_program;               // what formats it: "mkfs.vfat"
    std::vector<std::string> mkfs_options;  // before the partition's node: {"-F32"}
    std::string filesystem_type;            // what blkid calls the file system mkfs makes: "vfat"
    std::optional<std::string> mount_at;    // below the mount directory: "/boot"; "" for the directory itself
    std::string read_only_options;          // mount's -o for a look that writes nothing: "ro"
    std::optional<FilesystemChecker> checker;
};

// Every partition, in the order parted makes them (the kernel numbers them so).
const std::vector<CardPartition>& card_partitions();
const CardPartition& card_partition(PartitionRole role);
// The partitions that get mounted, each after the one it lies inside.
std::vector<const CardPartition*> mount_order();
// The same, innermost first: the order to flush and unmount them in.
std::vector<const CardPartition*> unmount_order();
// The order format_partitions makes the filesystems in.
std::vector<const CardPartition*> format_order();
// The partitions with a checker, in the order they are checked: the order
// they were formatted in.
std::vector<const CardPartition*> check_order();

// parted leaves the card's first MiB to the partition table.
inline constexpr std::int64_t mebibyte = 1024 * 1024;

// The partition table parted writes first.
constexpr const char* card_label_type = "msdos";

// "306M", "88%": a bound as parted reads it.
std::string parted_text(const PartitionBound& bound);
// "306 MB", "88 %": a bound in a sentence for the user.
std::string describe_bound(const PartitionBound& bound);

// /dev/sdb + 2 -> /dev/sdb2; a disk whose name ends in a digit gets a "p"
// first, as the kernel names them: /dev/mmcblk0 + 2 -> /dev/mmcblk0p2.
std::string partition_path(std::string_view device, int number);
// The node of `role`'s partition on `device`: /dev/sdb + root -> /dev/sdb2.
std::string partition_node(std::string_view device, PartitionRole role);
// Where `partition` is mounted when the card is mounted at `directory`.
std::string mount_point_of(const std::string& directory, const CardPartition& partition);

// Whether an archive member lands on the boot partition when unpacked at the
// root partition's mount directory: its folder or anything below it, the name
// as tar writes it, with or without a leading "./" or "/" ("./boot/x",
// "/boot", "boot/x"); not "bootx" or "usr/boot/x".
bool lands_on_boot_partition(std::string_view member);

// Where a partition starts and ends on a disk of `disk_bytes`, in bytes, as
// parted places it: a share of the disk rounded down, and 0% at the first
// MiB, which parted leaves for the partition table.
std::int64_t start_bytes(const CardPartition& partition, std::uint64_t disk_bytes);
std::int64_t end_bytes(const CardPartition& partition, std::uint64_t disk_bytes);
