// Sums tar's long listing (`tar -tvv`) of an archive into what boot/ and the
// rest unpack to.
#include "linux/archive_size.h"

#include <charconv>

namespace {

constexpr std::uint64_t block_bytes = 4096;
// A member line's beginning holds everything counted here; a longer line
// (a name of any length) is cut, never held whole.
constexpr std::size_t longest_kept_line = 8192;

// The next blank-separated word of `line` from `at`; `at` moves past it.
std::string_view next_word(std::string_view line, std::size_t& at)
{
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ') ++at;
    return line.substr(start, at - start);
}

// tar strips a leading "/" and the unpacking starts at the mount directory,
// so "/boot/x", "./boot/x" and "boot/x" all land on the boot partition.
bool is_under_boot(std::string_view name)
{
    while (true) {
        if (name.starts_with("/")) {
            name.remove_prefix(1);
        } else if (name.starts_with("./")) {
            name.remove_prefix(2);
        } else {
            break;
        }
    }
    return name == "boot" || name.starts_with("boot/");
}

// "-rw-r--r--  root/root      5000 2024-05-03 10:12 ./boot/kernel.img":
// the mode, owner/group, size, date and time, then the name. A device lists
// "major,minor" where the size stands and counts nothing; the lines of a
// member's ACLs start with blanks and count nothing either.
void count_line(UnpackedSize& size, std::string_view line)
{
    if (line.empty() || line.front() == ' ') return;
    std::size_t at = 0;
    next_word(line, at);  // mode
    next_word(line, at);  // owner/group
    const std::string_view bytes_word = next_word(line, at);
    next_word(line, at);  // date
    next_word(line, at);  // time
    if (at >= line.size()) return;
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(bytes_word.data(), bytes_word.data() + bytes_word.size(), bytes);
    if (error != std::errc() || end != bytes_word.data() + bytes_word.size()) return;
    const std::uint64_t rounded = (bytes + block_bytes - 1) / block_bytes * block_bytes;
    (is_under_boot(line.substr(at + 1)) ? size.boot_bytes : size.other_bytes) += rounded;
}

}  // namespace

void tally_listing(ListingTally& tally, std::string_view piece)
{
    while (!piece.empty()) {
        const std::size_t end = piece.find('\n');
        const std::string_view part = piece.substr(0, end);
        if (tally.line.size() < longest_kept_line) {
            tally.line.append(part.substr(0, longest_kept_line - tally.line.size()));
        }
        if (end == std::string_view::npos) return;
        count_line(tally.size, tally.line);
        tally.line.clear();
        piece.remove_prefix(end + 1);
    }
}

void finish_tally(ListingTally& tally)
{
    count_line(tally.size, tally.line);
    tally.line.clear();
}
