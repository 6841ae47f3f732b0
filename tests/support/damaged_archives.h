#pragma once
// Small real archives whose data is damaged the ways a download or a disk
// damages them, made by the test in a directory of its own.
#include <string>
#include <vector>

namespace test_kit {

struct DamagedArchive {
    std::string name;  // what is wrong with it, for a trace
    std::string path;  // the archive
    // The start of the line tar or the decompressor says it with; more than
    // one where each of two processes sees it and either may be first.
    std::vector<std::string> damage_lines;
};

// Whether `text` holds, at its start or at the start of one of its lines, a
// line this archive's damage is said with.
bool tells_damage_of(const DamagedArchive& archive, const std::string& text);

// Four members of incompressible bytes, packed whole as `dir`/whole.tar.gz,
// then: the third member's header zeroed before gzip (a gzip stream that is
// itself intact), a .tar.gz cut in half, a .tar.lz4 cut after three
// quarters, and one byte flipped inside the gzip data. Each starts whole, so
// only reading it to its end shows the damage.
std::string make_whole_archive(const std::string& dir);
std::vector<DamagedArchive> make_damaged_archives(const std::string& dir);

// An archive about which tar or its decompressor says something although it
// may be whole: installed when `whole`, else refused before the erase with
// `refusal_line` among the words, never as a broken download.
struct OddArchive {
    std::string name;
    std::string path;
    bool whole = true;
    std::string refusal_line;
};

// From the same four members: a tar ended by one zero block instead of two
// (.tar.gz), a .tar.gz with bytes after its gzip data, a .tar.lzo with bytes
// after its lzop data, a .tar.lzo in two parts, a .tar.lz4 with bytes after
// its lz4 data (refused: lz4 stops with status 1 and says nothing), and a
// .tar.gz whose member names start with "/", a boot file and a hard link
// among them.
std::vector<OddArchive> make_odd_archives(const std::string& dir);

}  // namespace test_kit
