#pragma once
// Whether a failed mount of a partition the run has just made says the card
// could not be read: only then is the card blamed, else mount's words stand.
#include <string>
#include <string_view>

// True when mount's error output says that the card could not be read: an
// I/O error, a superblock that could not be read, a filesystem the kernel
// found damaged.
bool mount_failure_blames_card(std::string_view mount_errors);

// Whether mount's words leave open a bad superblock among other causes
// ("wrong fs type, bad option, bad superblock ..."): then only the
// partition's own signature can tell, and it is worth probing.
bool mount_failure_leaves_superblock_open(std::string_view mount_errors);

// Whether blkid's low-level probe of the partition (`blkid -p -o export`:
// its exit status and report) shows that the `made` filesystem mkfs wrote
// there is gone: no signature (2), more than one (8), or another type. A
// probe that failed in any other way says nothing about the card.
bool probe_misses_filesystem(int blkid_status, std::string_view report, std::string_view made);

// What the user reads first when a mount failed for a reason that does not
// point at the card: mount's own words follow it.
std::string mount_failure_verdict();
