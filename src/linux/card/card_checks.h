#pragma once
// What the card's two filesystems recorded about themselves once unmounted:
// written data that never reached the card shows only there. Reads the
// reports of `dumpe2fs -h` and of each partition's checker (its row in
// card_layout.h); running them is the card commands' part.
#include <optional>
#include <string>
#include <string_view>

#include "linux/disk/card_layout.h"

// What `dumpe2fs -h` prints of the root filesystem: nothing when its state is
// clean and it has counted no error, else what is wrong, for a sentence.
std::optional<std::string> root_filesystem_problem(std::string_view header);
// What the exit status of `partition`'s checker says of its filesystem, as
// its row's CheckerStatus reads it: nothing unless it found errors (a check
// that could not be made fails as a command).
std::optional<std::string> checker_problem(const CardPartition& partition, int exit_code);
// The same for the root and the boot partition's: what `e2fsck -fn`'s exit status says of the root filesystem: nothing
// unless it found errors (a check that could not be made fails as a command).
std::optional<std::string> root_check_problem(int exit_code);
// What `fsck.fat -n`'s exit status says of the boot filesystem: nothing
// unless it found errors (a check that could not be made fails as a command).
std::optional<std::string> boot_filesystem_problem(int exit_code);

// The lines of a dumpe2fs header that say how the filesystem fares, for the message.
std::string state_lines_of(std::string_view header);
// e2fsck's or fsck.fat's findings without its banner and blank lines, for the message.
std::string findings_of(std::string_view report);
