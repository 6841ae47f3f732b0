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

}  // namespace test_kit
