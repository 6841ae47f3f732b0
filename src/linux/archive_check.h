#pragma once
// Erasing a card and then unpacking nothing onto it would leave the user with
// a blank card and a "Finished!"; so the archive is checked before anything runs.
#include <optional>
#include <string>

// A sentence for the user when `image` is not a regular file that can be
// opened for reading; nothing when it is.
std::optional<std::string> refuse_unusable_archive(const std::string& image);
