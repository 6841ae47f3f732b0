#pragma once
// Whether an archive's data is damaged or cannot be read whole, as the
// listing's error output and exit status show, and the sentence that refuses
// such an archive before anything is erased.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The first line of tar's or its decompressor's error output that says the
// archive's data is damaged: cut short, a bad checksum, compressed data that
// does not decompress, a lone zero block (after which tar reads nothing,
// although it exits 0: whether members follow it is the listing's to find
// out). Nothing for any other complaint, such as an archive that the invoking
// user may not open: root's tar will say what that means.
std::optional<std::string> damage_line_of(std::string_view errors);

// What keeps an archive from being installed whole.
enum class ArchiveFault {
    damaged,     // its data is damaged, as after an interrupted download
    unreadable,  // the listing failed for another reason, or a decompressor's warning came with tar's complaint
};

struct ArchiveDamage {
    ArchiveFault fault = ArchiveFault::damaged;
    std::string words;  // the lines that say so, or what the status says

    bool operator==(const ArchiveDamage&) const = default;
};

// What a listing's error output and exit status say of the archive.
struct ListingVerdict {
    std::optional<ArchiveDamage> damage;
    // Lines a whole archive may bring, which the unpacking accepts in its log:
    // a decompressor's warning after which it gave the whole tar, such as
    // "gzip: stdin: decompression OK, trailing garbage ignored".
    std::vector<std::string> harmless_lines;
    // tar stopped at a lone zero block with status 0: this line, which is the
    // archive's end only when no member follows it.
    std::optional<std::string> lone_zero_block;
};

// Judges the listing that ended with `exit_code` and said `errors`, its
// archive's data decompressed by `decompressor` (empty for none). A failure
// status with no line that says why is told by the status of the
// decompressor, or of tar.
ListingVerdict judge_listing(std::string_view errors, int exit_code, const std::string& decompressor);

// The sentence that refuses an archive the listing found `damage` in, or
// nothing when there is none.
std::optional<std::string> refuse_damaged_archive(const std::string& archive,
                                                  const std::optional<ArchiveDamage>& damage);
