#pragma once
// Keeps the installation away from disks that are in use, as lsblk reports
// them: the disk the running system lives on, and a card still mounted.
#include <optional>
#include <string>

// A sentence for the user that says why the disk must not be erased and names
// the mount point (or swap); nothing when the disk may be used. A disk that
// cannot be checked is refused too, with a sentence that says so.
using DiskRefusal = std::optional<std::string>;

// Refuses a disk that holds the running system's root filesystem or an active
// swap area, directly or through a holder (LVM, encryption, RAID).
DiskRefusal refuse_system_disk(const std::string& device);

// Refuses a disk on which any filesystem is mounted, or any swap is active,
// directly or through a holder.
DiskRefusal refuse_mounted_disk(const std::string& device);
