#pragma once
// Which disk the user is about to erase: the list entry must still name the
// disk that is there now, and the erase question says what a person
// recognises a card by.
#include <cstdint>
#include <optional>
#include <string>

#include "linux/process/sudo_password.h"

// What lsblk knows about a whole disk.
struct DiskIdentity {
    std::string vendor;
    std::string model;
    std::string transport;  // "usb", "mmc", "sata", "nvme"; empty when unknown
    bool removable = false;
    bool hotplug = false;
    std::uint64_t size_bytes = 0;

    bool operator==(const DiskIdentity&) const = default;
};

// Reads the disk's identity with lsblk; nothing when lsblk cannot tell.
std::optional<DiskIdentity> read_disk_identity(const std::string& device);

// "Generic STORAGE DEVICE, usb, removable": the parts that are known.
std::string describe_disk(const DiskIdentity& identity);

// Neither removable nor hot-pluggable, and not on usb or mmc: most likely a
// disk inside this computer rather than a card.
bool looks_built_in(const DiskIdentity& identity);

// The answer to the erase question holds only for the disk the question
// showed: a card pulled meanwhile may have left its name to another disk.
// Reads the identity of `device` again (one lsblk reading) and, when it is
// not `shown`, returns the sentence for the user: `opening` says when the
// change was seen and what was spared ("The disk changed while the question
// was open, so nothing was written to it."), then what the disk was and is.
// Nothing when it is the same disk.
std::optional<std::string> refuse_changed_identity(const std::string& opening, const std::string& device,
                                                   const std::optional<DiskIdentity>& shown);

// The disk list follows the disks, yet a card pulled since it was last read
// may have left its name to another disk. Reads the disk's entry again with
// `sudo fdisk -l <device>` and returns a sentence for the user when it is gone
// or differs from `entry`; nothing when it is the same.
std::optional<std::string> refuse_changed_entry(const SudoPassword& password, const std::string& entry);
