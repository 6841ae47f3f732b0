// Refuses cards that could only be erased for nothing: locked, too small for
// the layout, or too small for the archive.
#include "linux/card_fit.h"

#include <cstdio>

#include "linux/block_nodes.h"

namespace {

constexpr std::int64_t mebibyte = 1024 * 1024;
// parted reads "306M" as 306 000 000 bytes and starts 0% at the first MiB.
constexpr std::int64_t boot_end_bytes = 306'000'000;
constexpr std::int64_t first_partition_start = mebibyte;

}  // namespace

// Pure arithmetic shared by both refusals below. The root size is signed and can be zero or
// negative, which callers must handle: a 400,000,000-byte card ends root at 352,000,000 and leaves
// 46,000,000, while a 300,000,000-byte card gives about -42,000,000.
CardLayout layout_for(std::uint64_t disk_bytes)
{
    const auto root_end = static_cast<std::int64_t>(static_cast<double>(disk_bytes) * 0.88);
    // The boot size ignores the card: 306,000,000 - 1,048,576 = 304,951,424 bytes, which
    // describe_bytes shows as "290.8 MiB".
    return CardLayout{boot_end_bytes - first_partition_start, root_end - boot_end_bytes};
}

std::string describe_bytes(std::uint64_t bytes)
{
    char text[64];
    const double mib = static_cast<double>(bytes) / mebibyte;
    if (mib >= 1024) {
        std::snprintf(text, sizeof text, "%.1f GiB", mib / 1024);
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB", mib);
    }
    return text;
}

// Returns the sentence to show, or nothing when the card passes.
std::optional<std::string> refuse_unfit_card(const std::string& device)
{
    const BlockReport report = read_block_nodes(device);
    if (!report.problem.empty()) {
        return "Could not check whether " + device + " can be written to (" + report.problem +
               "). Choose another disk.";
    }
    // front() needs a non-empty list, so the problem check must come first, and a report without a
    // problem must hold the disk itself as its first node.
    const BlockNode& disk = report.nodes.front();
    if (disk.read_only) {
        return device +
               " is write-protected: slide the lock switch on the card's side towards the contacts, put it back in, "
               "and try again.";
    }
    // Tested before the layout, since an unknown size of 0 would otherwise be reported as a card
    // that is too small.
    if (disk.size_bytes == 0) {
        return "Could not check whether " + device +
               " is large enough (lsblk did not give its size). Choose another disk.";
    }
    if (layout_for(disk.size_bytes).root_bytes <= 0) {
        return device + " (" + describe_bytes(disk.size_bytes) +
               ") is too small for the card's layout: a boot partition up to 306 MB and a root partition up to 88 % "
               "of the card leave no room for the root partition. Use a card of at least 400 MB.";
    }
    return std::nullopt;
}

std::optional<std::string> refuse_archive_too_big(const std::string& device, std::uint64_t disk_bytes,
                                                  const std::string& image, const UnpackedSize& size)
{
    const CardLayout layout = layout_for(disk_bytes);
    const auto boot_room = static_cast<std::uint64_t>(layout.boot_bytes);
    // Clamped before the cast: a negative room would wrap to a huge unsigned number and let every
    // archive through.
    const auto root_room = static_cast<std::uint64_t>(layout.root_bytes > 0 ? layout.root_bytes : 0);
    // Boot comes first because a larger card cannot cure it. An exact fit passes here and below;
    // the sizes are lower bounds, so passing does not prove that the archive fits.
    if (size.boot_bytes > boot_room) {
        return "The archive " + image + " does not fit on " + device + ": its boot/ unpacks to at least " +
               describe_bytes(size.boot_bytes) + ", but the boot partition holds " + describe_bytes(boot_room) +
               " on any card. Use an archive with a smaller boot/; nothing was written to the card.";
    }
    if (size.other_bytes > root_room) {
        return "The archive " + image + " does not fit on " + device + ": it unpacks to at least " +
               describe_bytes(size.other_bytes) + " outside boot/, but the root partition of this " +
               describe_bytes(disk_bytes) + " card holds " + describe_bytes(root_room) +
               ". Use a larger card; nothing was written to this one.";
    }
    return std::nullopt;
}
