#pragma once
// Which UUID the device manager gave the card's new root filesystem: it names
// the mount directory and tar's log.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "linux/process/sudo_password.h"

// The names of the links in an `ls -lah /dev/disk/by-uuid` listing whose
// target's last path component is exactly `partition_name`, joined.
std::string parse_uuid_listing(std::string_view listing, std::string_view partition_name);

// How long read_root_uuid waits for the device manager to name a new
// filesystem, after `udevadm settle` has let it handle what was queued.
struct UuidLookup {
    int attempts = 20;
    std::chrono::milliseconds pause{250};
};

// The UUID of `device`'s root partition, as the device manager's by-uuid
// links name it; empty when none could be found in time.
std::string read_root_uuid(const std::string& device, const UuidLookup& lookup = {});

// Nothing when `uuid`, read for `device`, may name the mount directory; else
// why the new root filesystem cannot be mounted, in a sentence for the user.
std::optional<std::string> refuse_unusable_root_uuid(const std::string& device, const std::string& uuid);

// Nothing when `device`'s root partition itself, read by root with blkid's
// low-level probe and not from the device manager's links, holds an ext4
// filesystem with exactly `uuid`; else that the card did not keep its new
// filesystem (or that it could not be read back), in a sentence for the user.
// Runs before anything uses `uuid` as a name.
std::optional<std::string> refuse_unkept_root_filesystem(const SudoPassword& password, const std::string& device,
                                                         const std::string& uuid);
