// Sums tar's long listing (`tar -tvv -R`) of an archive into what boot/ and
// the rest unpack to.
#include "linux/archive/archive_size.h"

#include <charconv>
#include <limits>
#include <optional>
#include <vector>

#include "linux/disk/card_layout.h"
#include "linux/text/text_lines.h"

namespace {

constexpr std::uint64_t block_bytes = 4096;
// tar counts its archive in records of 512 bytes.
constexpr std::uint64_t record_bytes = 512;
constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();

// Sums stop at the largest count instead of wrapping round to a small one,
// which would let an archive far too large look as if it fits.
std::uint64_t saturated_sum(std::uint64_t a, std::uint64_t b) { return a > most - b ? most : a + b; }

std::uint64_t saturated_product(std::uint64_t a, std::uint64_t b) { return b != 0 && a > most / b ? most : a * b; }

// A count as tar prints it; one too large for 64 bits is as large as can be.
std::optional<std::uint64_t> count_of(std::string_view word)
{
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), count);
    if (end != word.data() + word.size() || word.empty()) return std::nullopt;
    if (error == std::errc::result_out_of_range) return most;
    if (error != std::errc()) return std::nullopt;
    return count;
}

// Counts the member that the next header, at `next_block`, ends. A member
// whose records cannot hold its header and its listed size is sparse: tar
// stored its data and not its holes. On ext4 the holes take no room, and how
// much of what it stored is data the listing does not tell, so it counts
// nothing there and tar finds out whether it fits. FAT keeps no holes: there
// it takes its whole size.
void count_pending(UnpackedSize& size, ListedMember& member, std::optional<std::uint64_t> next_block)
{
    if (!member.listed) return;
    member.listed = false;
    const bool sparse =
        next_block && *next_block >= member.block &&
        saturated_product(*next_block - member.block, record_bytes) < saturated_sum(member.bytes, record_bytes);
    if (sparse && !member.boot) return;
    const std::uint64_t blocks = member.bytes / block_bytes + (member.bytes % block_bytes != 0 ? 1 : 0);
    std::uint64_t& sum = member.boot ? size.boot_bytes : size.other_bytes;
    sum = saturated_sum(sum, saturated_product(blocks, block_bytes));
}

}  // namespace

// "block 12: -rw-r--r--  root/root      5000 2024-05-03 10:12 ./boot/kernel.img"
// (tar -R): where its header stands in the archive, the mode, owner/group,
// size, date and time, then the name. The next header ends the member; the
// listing's last line, "block 40: ** Block of NULs **" or "** End of File
// **", ends the last. A device lists "major,minor" where the size stands and
// counts nothing; the lines of a member's ACLs start with blanks and neither
// count nor end anything.
void count_listing_line(ListingTally& tally, std::string_view line)
{
    constexpr std::string_view block_word = "block ";
    if (!line.starts_with(block_word)) return;
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) return;
    const std::optional<std::uint64_t> block = count_of(line.substr(block_word.size(), colon - block_word.size()));
    if (!block) return;
    count_pending(tally.size, tally.member, block);

    line.remove_prefix(colon + 2);
    // Mode, owner/group, size, date and time; the name is the rest of the
    // line after one blank, blanks and all.
    const std::vector<std::string_view> words = split_at_blanks(line);
    if (words.size() < 5) return;
    const std::string_view time = words[4];
    const std::size_t name_at = static_cast<std::size_t>(time.data() + time.size() - line.data()) + 1;
    if (name_at > line.size()) return;
    const std::optional<std::uint64_t> bytes = count_of(words[2]);
    if (!bytes) return;
    tally.member = ListedMember{true, *block, *bytes, lands_on_boot_partition(line.substr(name_at))};
}

void finish_tally(ListingTally& tally)
{
    // With no line after it, the last member's records are not known: it
    // counts its listed size.
    count_pending(tally.size, tally.member, std::nullopt);
}
