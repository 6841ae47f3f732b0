// Tells damaged archive data from the listing's other complaints, by the
// words tar and each decompressor of the table use for it.
#include "linux/archive/archive_damage.h"

#include "linux/archive/tar_log.h"
#include "linux/text/text_lines.h"
#include "linux/text/utf8.h"

namespace {

bool says_damage(std::string_view line)
{
    // tar: the archive ends early, a header fails its checksum, or a zero
    // block stands where a header should.
    for (std::string_view start :
         {"tar: Unexpected EOF in archive", "tar: Skipping to next header", "tar: A lone zero block at "}) {
        if (line.starts_with(start)) return true;
    }
    // gzip: "invalid compressed data--crc error", "--format violated",
    // "--length error", and a stream cut short.
    if (line.starts_with("gzip: stdin: invalid compressed data") || line == "gzip: stdin: unexpected end of file") {
        return true;
    }
    // lzop speaks of its input only when it cannot decompress it: a checksum
    // error, a cut stream (which it reports with a stray reason).
    if (line.starts_with("lzop: ") && line.find("<stdin>") != std::string_view::npos) return true;
    // lz4 speaks only of the data it decompresses: a cut stream, a checksum.
    return is_lz4_error_line(line);
}

}  // namespace

std::optional<std::string> damage_line_of(std::string_view errors)
{
    std::optional<std::string> found;
    for_each_line(errors, [&found](std::string_view line) {
        line = trim_blanks(line);
        if (says_damage(line)) found = to_valid_utf8(line);
        return !found;
    });
    return found;
}

std::optional<std::string> refuse_damaged_archive(const std::string& archive, const std::optional<std::string>& damage)
{
    if (!damage) return std::nullopt;
    return "The archive " + archive +
           " is damaged: its data cannot be read to the end whole, as after an interrupted download.\n" + *damage +
           "\nNothing was changed. Download the archive again, or choose another.";
}
