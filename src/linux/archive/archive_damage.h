#pragma once
// Whether an archive's data is damaged, as the listing's error output shows,
// and the sentence that refuses such an archive before anything is erased.
#include <optional>
#include <string>
#include <string_view>

// The first line of tar's or its decompressor's error output that says the
// archive's data is damaged: cut short, a bad checksum, compressed data that
// does not decompress, a lone zero block (after which tar reads nothing,
// although it exits 0). Nothing for any other complaint, such as an archive
// that the invoking user may not open: root's tar will say what that means.
std::optional<std::string> damage_line_of(std::string_view errors);

// "The archive ... is damaged ...", with the line that says so, or nothing
// when `damage` is empty.
std::optional<std::string> refuse_damaged_archive(const std::string& archive, const std::optional<std::string>& damage);
