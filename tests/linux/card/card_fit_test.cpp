// Cards that could only be erased for nothing are refused: locked, too small
// for the fixed layout, or too small for what the archive unpacks to.
#include "linux/card/card_fit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "linux/archive/archive_listing.h"
#include "support/files.h"
#include "support/machine.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"

namespace {

// lsblk's line for a whole disk of `bytes`, read-only or not, with one partition.
std::string lsblk_report(bool read_only, const std::string& bytes)
{
    return std::string("/dev/sdb 8:16 disk   1 1 usb Generic\\x20 STORAGE\\x20DEVICE ") + (read_only ? "1 " : "0 ") +
           bytes + " \n/dev/sdb1 8:17 part vfat 2C4D 1 1    0 1048576 \n";
}

}  // namespace

TEST(CardFit, RefusesALockedCardAndOneTooSmallForTheLayout)
{
    const struct {
        const char* name;
        bool read_only;
        const char* bytes;
        std::optional<std::string> refusal;
    } cases[] = {
        {"a 16 GB card", false, "15931539456", std::nullopt},
        {"the lock switch set", true, "15931539456",
         "/dev/sdb is write-protected: slide the lock switch on the card's side towards the contacts, put it back in, "
         "and try again."},
        {"200 MiB", false, "209715200",
         "/dev/sdb (210 MB) is too small for the card's layout: a boot partition up to 306 MB and a root partition "
         "up to 88 % of the card leave no room for the root partition. Use a card of at least 400 MB."},
        // 88 % of it ends where the boot partition ends: root would be empty.
        {"just too small", false, "347727272", "/dev/sdb (348 MB) is too small"},
        {"just large enough", false, "347727274", std::nullopt},
        {"no size given", false, "", "Could not check whether /dev/sdb is large enough (lsblk did not give its size)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test_kit::StandIns stand_ins;
        stand_ins.set_output("lsblk", lsblk_report(c.read_only, c.bytes));

        const std::optional<std::string> refusal = refuse_unfit_card("/dev/sdb");

        ASSERT_EQ(refusal.has_value(), c.refusal.has_value()) << refusal.value_or("(none)");
        if (refusal) {
            EXPECT_EQ(refusal->substr(0, c.refusal->size()), *c.refusal);
        }
    }
}

TEST(CardFit, RefusesAnArchiveThatCertainlyDoesNotFit)
{
    // A 400 MB card: root gets 88 % of it less 306 MB, 46 MB.
    constexpr std::uint64_t card = 400'000'000;
    const PartitionSizes layout = partition_sizes_for(card);
    EXPECT_EQ(layout.boot_bytes, 306'000'000 - 1048576);
    EXPECT_EQ(layout.root_bytes, 46'000'000);
    const struct {
        const char* name;
        UnpackedSize size;
        std::optional<std::string> refusal;
    } cases[] = {
        {"fits", {40'000'000, 46'000'000}, std::nullopt},
        {"the rest one byte too large", {4096, 46'000'001}, "The archive a.tar.gz does not fit on /dev/sdb"},
        {"the rest too large",
         {4096, 60'000'000},
         "The archive a.tar.gz does not fit on /dev/sdb: it unpacks to at least 60 MB outside boot/, but the root "
         "partition of this 400 MB card holds 46 MB. Use a larger card; nothing was written to this one."},
        {"boot/ too large",
         {306'000'000, 4096},
         "The archive a.tar.gz does not fit on /dev/sdb: its boot/ unpacks to at least 306 MB, but the boot "
         "partition holds 305 MB on any card. Use an archive with a smaller boot/; nothing was written to the "
         "card."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> refusal = refuse_archive_too_big("/dev/sdb", card, "a.tar.gz", c.size);
        ASSERT_EQ(refusal.has_value(), c.refusal.has_value()) << refusal.value_or("(none)");
        if (refusal) {
            EXPECT_EQ(refusal->substr(0, c.refusal->size()), *c.refusal);
        }
    }
}

// tar -S stores a sparse file's data and not its holes, as for
// /var/log/lastlog: a few hundred bytes of archive that list 64 GiB, and
// take no more than their data on the card's ext4.
TEST(CardFit, ASparseMemberListedLargerThanTheCardIsNotRefused)
{
    const test_kit::TempDir work;
    const std::string tree = work.file("tree");
    std::filesystem::create_directories(tree + "/var/log");
    std::filesystem::create_directories(tree + "/boot");
    test_kit::write_file(tree + "/boot/config.txt", "arm_64bit=1\n");
    test_kit::write_file(tree + "/var/log/lastlog", "");
    std::filesystem::resize_file(tree + "/var/log/lastlog", std::uintmax_t{64} << 30);
    const std::string archive = work.file("rootfs.tar.gz");
    test_kit::output_of("tar", {"-C", tree, "-S", "-czf", archive, "."});

    ArchiveListing listing(archive);
    const std::optional<UnpackedSize> size = listing.unpacked_size();
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, (UnpackedSize{4096, 0}));
    const std::optional<std::string> refusal = refuse_archive_too_big("/dev/sdb", 16'000'000'000, archive, *size);
    EXPECT_FALSE(refusal) << *refusal;
}
