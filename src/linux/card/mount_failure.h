#pragma once
// Whether a failed mount of a partition the run has just made says the card
// could not be read: only then is the card blamed, else mount's words stand.
#include <string>
#include <string_view>

// True when mount's error output, or the kernel's log lines that name the
// partition or its disk, say that the card could not be read: an I/O error,
// a superblock that could not be read or is not there seconds after mkfs
// wrote it. `kernel_log` is dmesg's output, `partition` "/dev/sdb2".
bool mount_failure_blames_card(std::string_view mount_errors, std::string_view kernel_log, std::string_view partition);

// Whether mount's words leave open a bad superblock among other causes
// ("wrong fs type, bad option, bad superblock ..."): then only the kernel's
// log can tell, and it is worth reading.
bool mount_failure_needs_kernel_log(std::string_view mount_errors);

// What the user reads first when a mount failed for a reason that does not
// point at the card: mount's own words follow it.
std::string mount_failure_verdict();
