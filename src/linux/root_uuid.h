#pragma once
// Which UUID the device manager gave the card's new root filesystem: it names
// the mount directory and tar's log.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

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
