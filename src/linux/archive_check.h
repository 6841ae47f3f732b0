#pragma once
// Erasing a card and then unpacking nothing onto it would leave the user with
// a blank card and a "Finished!"; so the archive is checked before anything runs.
#include <optional>
#include <string>

#include "linux/sudo_password.h"

// A sentence for the user when `image` is not a regular file that can be
// opened for reading; nothing when it is.
std::optional<std::string> refuse_unusable_archive(const std::string& image);

// A sentence for the user when root cannot read `image` (asked through
// `sudo test -r`), or when that cannot be found out; nothing when it can.
std::optional<std::string> refuse_archive_root_cannot_read(const SudoPassword& password, const std::string& image);
