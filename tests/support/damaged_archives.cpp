// Damaged archives for the tests of the listing, the unpacking and Start:
// made with the real tar, gzip and lz4 from a fixed pattern.
#include "support/damaged_archives.h"

#include <cstdint>
#include <filesystem>

#include "support/files.h"
#include "support/machine.h"

namespace test_kit {

namespace {

constexpr std::size_t member_bytes = 30000;
constexpr std::size_t record_bytes = 512;

// Bytes that do not compress, so gzip stores them as they are and a flipped
// byte lands in data that only the checksum guards; the same every run.
std::string pattern(std::uint32_t seed)
{
    std::string bytes(member_bytes, '\0');
    for (char& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// The uncompressed tar of four members, each one header and 59 records.
std::string make_tar(const std::string& dir)
{
    const std::string tree = dir + "/tree";
    std::filesystem::create_directories(tree);
    for (int index = 1; index <= 4; ++index) {
        write_file(tree + "/member-" + std::to_string(index), pattern(static_cast<std::uint32_t>(index)));
    }
    const std::string tar = dir + "/whole.tar";
    output_of("tar", {"-C", tree, "--format=gnu", "-cf", tar, "member-1", "member-2", "member-3", "member-4"});
    return tar;
}

std::string compressed(const std::string& program, const std::string& tar, const std::string& extension)
{
    const std::string path = tar + "." + extension;
    if (program == "gzip") {
        output_of("gzip", {"-k", "-n", "-f", tar});
    } else if (program == "lzop") {
        output_of("lzop", {"-q", "-f", tar, "-o", path});
    } else {
        // Blocks of 64 KiB, so a cut archive still has a whole first block:
        // the look at the archive's start before the question passes it.
        output_of("lz4", {"-q", "-f", "-B4", tar, path});
    }
    return path;
}

std::string renamed(const std::string& from, const std::string& to)
{
    std::filesystem::rename(from, to);
    return to;
}

}  // namespace

std::string make_whole_archive(const std::string& dir) { return compressed("gzip", make_tar(dir), "gz"); }

std::vector<DamagedArchive> make_damaged_archives(const std::string& dir)
{
    const std::string tar = make_tar(dir);
    const std::string whole = read_file(tar);
    const std::string gzipped = read_file(compressed("gzip", tar, "gz"));
    const std::string lz4ed = read_file(compressed("lz4", tar, "lz4"));

    std::string zeroed = whole;
    const std::size_t member_records = 1 + (member_bytes + record_bytes - 1) / record_bytes;
    zeroed.replace(2 * member_records * record_bytes, record_bytes, std::string(record_bytes, '\0'));
    write_file(dir + "/zeroed.tar", zeroed);
    const std::string zero_block = renamed(compressed("gzip", dir + "/zeroed.tar", "gz"), dir + "/zero-block.tar.gz");

    std::string flipped = gzipped;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0xff);
    write_file(dir + "/flipped.tar.gz", flipped);
    write_file(dir + "/cut.tar.gz", gzipped.substr(0, gzipped.size() / 2));
    write_file(dir + "/cut.tar.lz4", lz4ed.substr(0, lz4ed.size() * 3 / 4));

    return {
        {"a lone zero block where the third header stands", zero_block, {"tar: A lone zero block at "}},
        // pigz and igzip, where one of them is the .gz decompressor, say it their own way.
        // pigz writes its words in two pieces, and in the unpacking's log
        // tar's list of members may land between them: then tar's own words
        // on the cut are the line that tells it.
        {"a .tar.gz cut short",
         dir + "/cut.tar.gz",
         {"gzip: stdin: unexpected end of file", "igzip: Error (null) does not contain a complete gzip file",
          "pigz: skipping: <stdin>: corrupted -- incomplete deflate data", "tar: Unexpected EOF in archive"}},
        {"a .tar.lz4 cut short", dir + "/cut.tar.lz4", {"Error "}},
        // gzip sees the flip by its checksum at the end; where the flip lands
        // in a header, tar sees it too, and either may be the first to say so.
        {"a byte flipped in the gzip data",
         dir + "/flipped.tar.gz",
         {"gzip: stdin: invalid compressed data--crc error", "tar: Skipping to next header",
          "igzip: Error encountered while decompressing file (null)",
          "pigz: skipping: <stdin>: corrupted -- crc32 mismatch"}},
    };
}

std::vector<OddArchive> make_odd_archives(const std::string& dir)
{
    const std::string tar = make_tar(dir);
    const std::string whole = read_file(tar);
    const std::string garbage = "garbage after the data\n";

    // Four members of one header and 59 records each, then one zero block.
    const std::size_t member_records = 1 + (member_bytes + record_bytes - 1) / record_bytes;
    write_file(dir + "/lone.tar", whole.substr(0, (4 * member_records + 1) * record_bytes));
    const std::string lone = renamed(compressed("gzip", dir + "/lone.tar", "gz"), dir + "/lone-zero-block.tar.gz");

    write_file(dir + "/trailing.tar.gz", read_file(compressed("gzip", tar, "gz")) + garbage);
    write_file(dir + "/trailing.tar.lzo", read_file(compressed("lzop", tar, "lzo")) + garbage);
    write_file(dir + "/trailing.tar.lz4", read_file(compressed("lz4", tar, "lz4")) + garbage);

    // lzop -dc joins the parts into the whole tar.
    write_file(dir + "/part-1", whole.substr(0, whole.size() / 2));
    write_file(dir + "/part-2", whole.substr(whole.size() / 2));
    write_file(dir + "/parts.tar.lzo", read_file(compressed("lzop", dir + "/part-1", "lzo")) +
                                           read_file(compressed("lzop", dir + "/part-2", "lzo")));

    // -P keeps the leading "/" in the names tar writes.
    const std::string tree = dir + "/rooted";
    std::filesystem::create_directories(tree + "/boot");
    std::filesystem::create_directories(tree + "/etc");
    write_file(tree + "/boot/config.txt", pattern(7));
    write_file(tree + "/etc/hostname", "card\n");
    std::filesystem::create_hard_link(tree + "/etc/hostname", tree + "/etc/hostname-link");
    const std::string rooted = dir + "/rooted.tar";
    output_of("tar",
              {"-P", "--format=gnu", "--transform=s,^" + tree + ",,", "-cf", rooted, tree + "/boot", tree + "/etc"});

    return {
        {"one zero block at the very end", lone, true, ""},
        {"a .tar.gz with bytes after its gzip data", dir + "/trailing.tar.gz", true, ""},
        {"a .tar.lzo with bytes after its lzop data", dir + "/trailing.tar.lzo", true, ""},
        {"a .tar.lzo in two parts", dir + "/parts.tar.lzo", true, ""},
        {"a .tar.lz4 with bytes after its lz4 data", dir + "/trailing.tar.lz4", false,
         "lz4 stopped with status 1 before the archive's end"},
        {"member names rooted at /", compressed("gzip", rooted, "gz"), true, ""},
    };
}

bool tells_damage_of(const DamagedArchive& archive, const std::string& text)
{
    for (const std::string& line : archive.damage_lines) {
        if (text.starts_with(line) || text.find("\n" + line) != std::string::npos) return true;
    }
    return false;
}

}  // namespace test_kit
