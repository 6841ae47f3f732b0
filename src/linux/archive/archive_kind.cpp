// The table of archive kinds, read by the content check, the unpacking, the
// listing and the benchmark alike, so a kind is never known in one and not another.
#include "linux/archive/archive_kind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace {

using namespace std::string_literals;

const std::vector<ArchiveKind>& all_kinds()
{
    using enum LineWords::Shape;
    // In the order the file chooser's filter has always named them. Files
    // made with lz4's legacy option start differently; lz4 -dc unpacks them too.
    static const std::vector<ArchiveKind> kinds{
        {.compression = Compression::lzop,
         .extension = "lzo",
         .program = "lzop",
         .magics = {"\x89\x4c\x5a\x4f\x00\x0d\x0a\x1a\x0a"s},
         .unpack_arguments = {"--lzop", "-xvpf"},
         .listing_arguments = {"--lzop", "-f"},
         // lzop speaks of its input only when it cannot decompress it: a
         // checksum error, a cut stream (which it reports with a stray
         // reason); its two warnings are not about damaged data.
         .damage_words = {{starts_holding, "lzop: ", "<stdin>"}},
         .warning_words = {{starts_ending, "lzop: ", ": warning: ignoring trailing garbage in lzop file"},
                           {starts_ending, "lzop: ", ": warning: this is a multipart archive (try option '-N')"}},
         .package = "lzop",
         .pack_arguments = {"--lzop"}},
        {.compression = Compression::lz4,
         .extension = "lz4",
         .program = "lz4",
         .magics = {"\x04\x22\x4d\x18"s, "\x02\x21\x4c\x18"s},
         .unpack_arguments = {"-I", "lz4", "-xvpf"},
         .listing_arguments = {"-I", "lz4", "-f"},
         // lz4 speaks only of the data it decompresses, a cut stream or a
         // checksum, and names no speaker: "Error 68 : Unfinished stream".
         .damage_words = {{numbered, "Error ", " : "}},
         .package = "lz4",
         .pack_arguments = {"-I", "lz4"}},
        // gzip decompresses on one core; igzip (ISA-L) does the same work
        // several times faster, pigz about twice. Named with -I, as tar -z
        // would run only gzip.
        {.compression = Compression::gzip,
         .extension = "gz",
         .program = "gzip",
         .magics = {"\x1f\x8b"s},
         .unpack_arguments = {"-I", "gzip", "-xvpf"},
         .listing_arguments = {"-I", "gzip", "-f"},
         .faster_programs = {"igzip", "pigz"},
         // gzip: "invalid compressed data--crc error", "--format violated",
         // "--length error", and a stream cut short. igzip: "Error (null)
         // does not contain a complete gzip file" for a cut stream, "Error
         // encountered while decompressing file (null)" for a bad checksum;
         // pigz: "skipping: <stdin>: corrupted -- crc32 mismatch", "--
         // incomplete deflate data".
         .damage_words = {{starts, "gzip: stdin: invalid compressed data"},
                          {whole, "gzip: stdin: unexpected end of file"},
                          {starts, "igzip: Error "},
                          {starts, "pigz: skipping: <stdin>: corrupted"}},
         .warning_words = {{whole, "gzip: stdin: decompression OK, trailing garbage ignored"}},
         .package = "gzip",
         .faster_packages = {"isal", "pigz"},
         .pack_arguments = {"-z"}},
    };
    return kinds;
}

// Any other ending: tar picks the filter from the archive's name itself.
const ArchiveKind& unnamed_kind()
{
    static const ArchiveKind kind{.compression = Compression::none,
                                  .extension = "",
                                  .program = "",
                                  .magics = {},
                                  .unpack_arguments = {"-xavpf"},
                                  .listing_arguments = {"-af"}};
    return kind;
}

}  // namespace

const std::vector<ArchiveKind>& compressed_archive_kinds() { return all_kinds(); }

std::string archive_name_filter()
{
    std::string endings;
    for (const ArchiveKind& kind : all_kinds()) endings += (endings.empty() ? "" : ",") + kind.extension;
    return "*.{" + endings + "}";
}

const ArchiveKind& archive_kind_named_by(std::string_view archive)
{
    const std::string_view extension = extension_of(archive);
    for (const ArchiveKind& kind : all_kinds()) {
        if (extension == kind.extension) return kind;
    }
    return unnamed_kind();
}

const ArchiveKind& archive_kind_of(Compression compression)
{
    for (const ArchiveKind& kind : all_kinds()) {
        if (kind.compression == compression) return kind;
    }
    return unnamed_kind();
}

std::string_view extension_of(std::string_view archive)
{
    const std::size_t dot = archive.rfind('.');
    return dot == std::string_view::npos ? archive : archive.substr(dot + 1);
}

namespace {

// Whether an executable file named `program`, root's own, stands in a folder
// of PATH, as execvp would look for it. Root's tar runs it through sudo, which
// looks it up in its own secure path: one the user installed for themselves
// (in ~/bin, say) would not be found there, nor should root run it.
bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + program;
        struct stat info {};
        if (::access(candidate.c_str(), X_OK) == 0 && ::stat(candidate.c_str(), &info) == 0 && info.st_uid == 0) {
            return true;
        }
        if (colon == std::string_view::npos) return false;
        folders.remove_prefix(colon + 1);
    }
}

// `arguments` with the kind's own program replaced by the one of now.
std::vector<std::string> with_decompressor(const ArchiveKind& kind, std::vector<std::string> arguments)
{
    if (kind.faster_programs.empty()) return arguments;
    const std::string chosen = decompressor_of(kind);
    for (std::string& argument : arguments) {
        if (argument == kind.program) argument = chosen;
    }
    return arguments;
}

}  // namespace

std::string decompressor_of(const ArchiveKind& kind)
{
    for (const std::string& program : kind.faster_programs) {
        if (on_path(program)) return program;
    }
    return kind.program;
}

std::vector<std::string> programs_of(const ArchiveKind& kind)
{
    std::vector<std::string> programs{kind.program};
    programs.insert(programs.end(), kind.faster_programs.begin(), kind.faster_programs.end());
    return programs;
}

std::vector<std::string> tar_arguments_for(std::string_view archive)
{
    const ArchiveKind& kind = archive_kind_named_by(archive);
    return with_decompressor(kind, kind.unpack_arguments);
}

std::vector<std::string> tar_listing_arguments_for(std::string_view archive)
{
    const ArchiveKind& kind = archive_kind_named_by(archive);
    return with_decompressor(kind, kind.listing_arguments);
}

Compression compression_named_by(std::string_view archive) { return archive_kind_named_by(archive).compression; }

Compression compression_of(std::string_view start)
{
    for (const ArchiveKind& kind : all_kinds()) {
        for (const std::string& magic : kind.magics) {
            if (start.starts_with(magic)) return kind.compression;
        }
    }
    return Compression::none;
}

bool is_worded_as(std::string_view line, const LineWords& words)
{
    if (!line.starts_with(words.first)) return false;
    switch (words.shape) {
        case LineWords::Shape::starts:
            return true;
        case LineWords::Shape::whole:
            return line.size() == words.first.size();
        case LineWords::Shape::starts_holding:
            return line.find(words.second) != std::string_view::npos;
        case LineWords::Shape::starts_ending:
            return line.ends_with(words.second);
        case LineWords::Shape::numbered: {
            line.remove_prefix(words.first.size());
            std::size_t digits = 0;
            while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])) != 0) ++digits;
            return digits > 0 && line.substr(digits).starts_with(words.second);
        }
    }
    return false;
}

namespace {

bool worded_as_any(std::string_view line, std::vector<LineWords> ArchiveKind::*words)
{
    for (const ArchiveKind& kind : all_kinds()) {
        for (const LineWords& way : kind.*words) {
            if (is_worded_as(line, way)) return true;
        }
    }
    return false;
}

}  // namespace

bool is_decompressor_warning(std::string_view line) { return worded_as_any(line, &ArchiveKind::warning_words); }

bool is_decompressor_damage_line(std::string_view line)
{
    return !is_decompressor_warning(line) && worded_as_any(line, &ArchiveKind::damage_words);
}
