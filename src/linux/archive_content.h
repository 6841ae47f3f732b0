#pragma once
// A disk image, a zip or a cut-short download chosen by mistake would only be
// found out by tar, after the card is erased; so the start of the file is
// looked at first.
#include <optional>
#include <string>
#include <string_view>

// What a name ending promises, or what the first bytes of a file show.
enum class Compression { none, gzip, lz4, lzop };

// The compression that the text after the last "." selects, as tar is told:
// "gz", "lz4", "lzo"; any other ending leaves the choice to tar.
Compression compression_named_by(const std::string& image);

// True when the 512 bytes at the start of `block` are a tar header: the ustar
// magic, or an old-style header whose checksum adds up.
bool is_tar_header(std::string_view block);

// A sentence for the user when `image`, read as the invoking user, is not a
// tar archive compressed the way its name says, saying what it looks like
// instead; nothing when it is. Only the first block is unpacked, with the
// program tar will use (gzip, lz4 or lzop), which is stopped right after.
// Names with other endings are refused only when their start shows plainly
// that tar cannot unpack them.
std::optional<std::string> refuse_not_tar_archive(const std::string& image);
