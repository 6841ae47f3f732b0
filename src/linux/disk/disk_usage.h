#pragma once
// Keeps the installation away from disks that are in use, as lsblk reports
// them: the disk the running system lives on, a card still mounted, and the
// disk the archive itself is stored on.
#include <optional>
#include <string>

// Each returns a sentence for the user that says why the disk must not be
// erased and names the mount point (or swap); nothing when the disk may be
// used. A disk that cannot be checked is refused too, with a sentence that
// says so.

// Refuses a disk that the running system needs: one that holds /, /usr, /var,
// /home, /boot, /boot/efi or an active swap area, directly or through a
// holder; one that an active holder (LVM, encryption, RAID) is built on; and
// one that belongs to a ZFS pool or to a mounted btrfs.
std::optional<std::string> refuse_system_disk(const std::string& device);

// Refuses a disk on which any filesystem is mounted, or any swap is active,
// directly or through a holder.
std::optional<std::string> refuse_mounted_disk(const std::string& device);

// Refuses a disk when the file system that holds `archive` lives on the disk,
// one of its partitions or a holder built on them, or when the archive's real
// path lies at or below a mount point of any of them: erasing it would erase
// the archive before tar could read it.
std::optional<std::string> refuse_archive_on_disk(const std::string& device, const std::string& archive);
