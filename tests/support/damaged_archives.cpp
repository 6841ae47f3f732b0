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
        {"a .tar.gz cut short", dir + "/cut.tar.gz", {"gzip: stdin: unexpected end of file"}},
        {"a .tar.lz4 cut short", dir + "/cut.tar.lz4", {"Error "}},
        // gzip sees the flip by its checksum at the end; where the flip lands
        // in a header, tar sees it too, and either may be the first to say so.
        {"a byte flipped in the gzip data",
         dir + "/flipped.tar.gz",
         {"gzip: stdin: invalid compressed data--crc error", "tar: Skipping to next header"}},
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
