// Whether an archive holds ACL records, learnt from tar's listing read as a
// stream: found far into a long listing, never in a name, and the same
// answer to every asker; what the same listing
// says the archive unpacks to; and when an archive needs listing again.
#include "linux/archive/archive_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "linux/text/text_lines.h"
#include "support/files.h"
#include "support/machine.h"
#include "support/temp_dir.h"
#include "support/listing_shortcuts.h"

using test_kit::archive_holds_acls;

using test_kit::TempDir;
using test_kit::write_file;

namespace {

// Thousands of members, the one with an ACL last, so its line arrives long
// after the first pieces of the listing, cut wherever the pipe cuts it. Two
// names hold the words of an ACL line, one after a line feed: tar escapes
// that, so neither starts a line.
class ArchiveListingTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string tree = work.file("tree");
        std::filesystem::create_directories(tree + "/many");
        for (int index = 0; index < 3000; ++index) {
            std::ofstream(tree + "/many/member-" + std::to_string(index)) << index;
        }
        write_file(tree + "/many/x  a: user::rw-", "name\n");
        write_file(tree + "/many/y\n  a: user::rw-", "name\n");
        write_file(tree + "/zz-shared.conf", "shared\n");
        test_kit::output_of("tar", {"-C", tree, "--sort=name", "-czf", without_acls, "."});
        test_kit::output_of("setfacl", {"-m", "u:4322:rw", tree + "/zz-shared.conf"});
        test_kit::output_of("tar", {"-C", tree, "--sort=name", "--acls", "-czf", with_acls, "."});
    }

    TempDir work;
    std::string without_acls = work.file("without.tar.gz");
    std::string with_acls = work.file("with.tar.gz");
};

TEST_F(ArchiveListingTest, FindsTheLastMembersAclAndNoneWhereThereIsNone)
{
    EXPECT_TRUE(archive_holds_acls(with_acls));
    EXPECT_FALSE(archive_holds_acls(without_acls));
    EXPECT_FALSE(archive_holds_acls(work.file("missing.tar.gz")));
}

TEST_F(ArchiveListingTest, TheBackgroundScanGivesTheSameAnswerToEveryAsker)
{
    ArchiveListing with(with_acls);
    ArchiveListing without(without_acls);
    EXPECT_TRUE(with.holds_acls());
    EXPECT_TRUE(with.holds_acls());
    EXPECT_FALSE(without.holds_acls());
}

TEST_F(ArchiveListingTest, AListingToldToStopAnswersNone)
{
    const std::atomic<bool> stop{true};
    bool told = false;
    const ListingSummary listing = list_archive(with_acls, stop, [&told] { told = true; });
    EXPECT_FALSE(listing.holds_acls);
    EXPECT_FALSE(told);
    EXPECT_FALSE(listing.complete);
}

TEST(ArchiveListing, DroppingItStopsATarThatWouldWaitForever)
{
    // tar blocks opening a pipe that nobody writes to, and prints nothing:
    // only the scan's own stop can end it, or this test never ends.
    const TempDir work;
    const std::string quiet = work.file("quiet.tar.gz");
    ASSERT_EQ(mkfifo(quiet.c_str(), 0600), 0);
    {
        ArchiveListing scan(quiet);
    }
    SUCCEED();
}

}  // namespace

namespace {

// The listing's lines, taken as list_archive takes them from the pieces tar's
// output arrives in, summed.
UnpackedSize size_of_pieces(const std::vector<std::string_view>& pieces)
{
    PieceLines lines{longest_counted_line, {}};
    ListingTally tally;
    const auto count = [&tally](std::string_view line) {
        count_listing_line(tally, line);
        return true;
    };
    for (const std::string_view piece : pieces) take_piece(lines, piece, count);
    finish_lines(lines, count);
    finish_tally(tally);
    return tally.size;
}

}  // namespace

// What an archive unpacks to, in boot/ and elsewhere, summed from the same
// listing: sizes rounded up to whole 4 KiB blocks, devices, links and ACL
// lines counting nothing, sparse members counting nothing outside boot/,
// wherever the listing is cut.
TEST(ArchiveSize, SumsBootAndTheRestFromTheListing)
{
    const std::string listing =
        "block 0: drwxr-xr-x  root/root         0 2026-12-15 17:21 ./\n"
        "block 1: drwxr-xr-x  root/root         0 2026-12-15 17:21 ./boot/\n"
        "block 2: -rw-r--r--  root/root      5000 2026-12-15 17:21 ./boot/kernel img\n"
        "block 13: -rw-r--r--  root/root      4096 2026-12-15 17:21 /boot/config.txt\n"
        "block 22: -rw-r--r--+ root/root         3 2026-12-15 17:21 ./etc/h\n"
        "  a: user::rw-,user:nobody:r--,group::r--,mask::r--,other::r--\n"
        "block 26: lrwxrwxrwx  root/root         0 2026-12-15 17:21 ./etc/l -> a\n"
        "block 27: hrw-r--r--  root/root         0 2026-12-15 17:21 ./etc/a link to ./etc/h\n"
        "block 28: crw-rw-rw-  root/root       1,3 2026-12-15 17:21 ./dev/null\n"
        "block 29: -rw-r--r--  root/root      8193 2026-12-15 17:21 ./bootloader/boot/x\n"
        // Sparse, as tar -S stores /var/log/lastlog: 64 GiB in nine records.
        "block 47: -rw-r--r--  root/root 68719476736 2026-12-15 17:21 ./var/log/lastlog\n"
        // The same in boot/, which FAT fills whole.
        "block 56: -rw-r--r--  root/root   1048576 2026-12-15 17:21 ./boot/sparse\n"
        "block 60: -rw-r--r--  root/root         1 2026-12-15 17:21 boot\n"
        "block 62: ** Block of NULs **";
    const UnpackedSize expected{8192 + 4096 + 1048576 + 4096, 4096 + 12288};
    for (std::size_t cut = 0; cut <= listing.size(); ++cut) {
        const std::string_view text = listing;
        ASSERT_EQ(size_of_pieces({text.substr(0, cut), text.substr(cut)}), expected) << "cut at " << cut;
    }
}

// Sizes too large for 64 bits, alone or summed, count as the largest size
// there is, never as a small one: such an archive is refused.
TEST(ArchiveSize, SumsStopAtTheLargestSizeInsteadOfWrapping)
{
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    const auto member = [](std::uint64_t block, const std::string& bytes, const std::string& name) {
        return "block " + std::to_string(block) + ": -rw-r--r--  root/root " + bytes + " 2026-12-15 17:21 " + name +
               "\n";
    };
    // Far enough on that no member before it looks sparse.
    constexpr std::uint64_t far = std::uint64_t{1} << 55;
    const std::string end = "block 18446744073709551615: ** Block of NULs **\n";
    const struct {
        const char* name;
        std::string listing;
        UnpackedSize size;
    } cases[] = {
        {"the largest size", member(0, "18446744073709551615", "./a") + end, {0, most}},
        {"a size beyond 64 bits", member(0, "99999999999999999999999", "./boot/a") + end, {most, 0}},
        {"two halves",
         member(0, "9223372036854775808", "./a") + member(far, "9223372036854775808", "./b") + end,
         {0, most}},
        {"one block short of the largest",
         member(0, "18446744073709547520", "./a") + member(far, "8192", "./b") + end,
         {0, most}},
        {"no line after the last member", member(0, "18446744073709551615", "./a"), {0, most}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(size_of_pieces({c.listing}), c.size);
    }
}

TEST(ArchiveSize, TheBackgroundListingGivesTheSizeOfARealArchive)
{
    TempDir work;
    const std::string tree = work.file("tree");
    std::filesystem::create_directories(tree + "/boot");
    std::filesystem::create_directories(tree + "/usr");
    write_file(tree + "/boot/kernel.img", std::string(10000, 'k'));
    write_file(tree + "/usr/data", std::string(4097, 'd'));
    write_file(tree + "/usr/empty", "");
    const std::string archive = work.file("rootfs.tar.lz4");
    test_kit::output_of("tar", {"-C", tree, "-I", "lz4", "-cf", archive, "."});

    ArchiveListing scan(archive);
    EXPECT_EQ(scan.unpacked_size(), (UnpackedSize{12288, 8192}));
    EXPECT_TRUE(scan.wait_for_listing(std::chrono::milliseconds(0)));
    EXPECT_FALSE(scan.holds_acls());

    // A listing that fails half-way gives no size: tar will say what is wrong.
    const std::string bytes = test_kit::read_file(archive);
    write_file(work.file("cut.tar.lz4"), bytes.substr(0, bytes.size() / 2));
    ArchiveListing cut(work.file("cut.tar.lz4"));
    EXPECT_EQ(cut.unpacked_size(), std::nullopt);
}

// A rewrite of the same size, in place, with its modification time put back
// leaves only the change time to tell it by.
TEST(ArchiveListing, AnArchiveRewrittenWithItsTimePutBackIsNoLongerListed)
{
    const TempDir work;
    const std::string archive = work.file("rootfs.tar.gz");
    write_file(archive, "first");
    struct stat before {};
    ASSERT_EQ(stat(archive.c_str(), &before), 0);
    ArchiveListing listing(archive);
    ASSERT_TRUE(listing.lists(resolve_archive(archive)));

    // The change time follows the kernel's clock tick: wait for a tick that
    // a file changed now shows, so the rewrite cannot share the first's.
    const auto changed_ns = [](const std::string& path) { return stamp_of(path).value_or(FileStamp{}).changed_ns; };
    const std::string probe = work.file("probe");
    do {
        write_file(probe, "tick");
    } while (changed_ns(probe) <= changed_ns(archive));
    const int fd = open(archive.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "other", 5, 0), 5);
    close(fd);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, archive.c_str(), times, 0), 0);

    const std::optional<FileStamp> after = stamp_of(archive);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size, 5u);
    EXPECT_EQ(after->modified_ns,
              static_cast<std::int64_t>(before.st_mtim.tv_sec) * 1'000'000'000 + before.st_mtim.tv_nsec);
    EXPECT_FALSE(listing.lists(resolve_archive(archive)));
}

// A run resolves its archive once, at Start, and holds the value: the
// listing is compared with that, not with the file as it is at each look.
TEST(ArchiveListing, ListsTheArchiveAsItStoodWhenTheRunResolvedIt)
{
    const TempDir work;
    const std::string archive = work.file("rootfs.tar.gz");
    write_file(archive, "first");
    ArchiveListing listing(archive);
    const ChosenArchive at_start = resolve_archive(archive);
    EXPECT_EQ(at_start.path, archive);
    EXPECT_EQ(at_start.stamp, stamp_of(archive));
    EXPECT_TRUE(listing.lists(at_start));

    // Replaced after Start: the held value is unchanged; a second reading would see another file.
    std::filesystem::remove(archive);
    write_file(archive, "second, longer");
    EXPECT_TRUE(listing.lists(at_start));
    EXPECT_FALSE(listing.lists(resolve_archive(archive)));

    // Another path, or a file that cannot be looked at, is never this listing's.
    EXPECT_FALSE(listing.lists(resolve_archive(work.file("other.tar.gz"))));
    EXPECT_FALSE(resolve_archive(work.file("other.tar.gz")).stamp);
    EXPECT_FALSE(listing.lists(ChosenArchive{archive, std::nullopt}));
}
