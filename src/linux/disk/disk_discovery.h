#pragma once
// Lists the machine's disks as fdisk reports them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux/process/sudo_password.h"

// One entry per whole disk of an `fdisk -l` report, in its order:
// "/dev/sdb: 15.9 GB" for fdisk's "Disk /dev/sdb: 14.84 GiB, 15931539456 bytes, ...".
std::vector<std::string> parse_disk_report(std::string_view fdisk_report);

// Runs `sudo -S fdisk -l` and parses its report; empty when fdisk fails.
std::vector<std::string> list_disks(const SudoPassword& password);

// The same listing, but nothing when fdisk gave no list at all: it could not
// be started, or it failed (sudo refusing the password, say) without naming a
// disk. An empty list means fdisk ran and found no disk.
std::optional<std::vector<std::string>> read_disk_list(const SudoPassword& password);

// The device path of a disk entry: the text before its first ':', or the whole
// entry when it has none.
std::string device_of(std::string_view entry);
