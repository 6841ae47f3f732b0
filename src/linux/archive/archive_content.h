#pragma once
// Erasing a card and then unpacking nothing onto it would leave the user with
// a blank card and a "Finished!"; and a disk image, a zip or a cut-short
// download chosen by mistake would only be found out by tar, after the card
// is erased. So the archive is looked at before anything runs.
#include <optional>
#include <string>
#include <string_view>

#include "linux/archive/archive_kind.h"
#include "linux/process/sudo_password.h"

// A sentence for the user when `archive` is not a regular file that can be
// opened for reading; nothing when it is.
std::optional<std::string> refuse_unusable_archive(const std::string& archive);

// A sentence for the user when root cannot read `archive` (asked through
// `sudo test -r`), or when that cannot be found out; nothing when it can.
std::optional<std::string> refuse_archive_root_cannot_read(const SudoPassword& password, const std::string& archive);

// True when the 512 bytes at the start of `block` are a tar header: the ustar
// magic, or an old-style header whose checksum adds up.
bool is_tar_header(std::string_view block);

// A sentence for the user when `archive`, read as the invoking user, is not a
// tar archive compressed the way its name says, saying what it looks like
// instead; nothing when it is. Only the first block is unpacked, with the
// decompressor tar will use, which is stopped right after.
// Names with other endings are refused only when their start shows plainly
// that tar cannot unpack them.
std::optional<std::string> refuse_not_tar_archive(const std::string& archive);
