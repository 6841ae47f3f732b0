// A damaged archive is known by its listing, before anything is erased, and
// its unpacking fails even where tar exits 0: the line that says so, taken
// from tar or the decompressor; the listing and the unpacking of real
// damaged archives.
#include "linux/archive/archive_damage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "linux/archive/archive_kind.h"
#include "linux/archive/archive_listing.h"
#include "linux/card/card_commands.h"
#include "support/damaged_archives.h"
#include "support/env_setting.h"
#include "support/files.h"
#include "support/installation_commands.h"
#include "support/machine.h"
#include "support/recording_run.h"
#include "support/temp_dir.h"

using test_kit::TempDir;

// This table covers text alone, with no exit status: damage_line_of gets the whole error output
// and must give back the first line that tells of damage. The blank line gzip prints first is
// skipped, and the line feed and the space lz4 leaves at the end are cut off.
TEST(ArchiveDamage, NamesTheFirstLineThatSaysTheDataIsDamaged)
{
    const struct {
        const char* name;
        // Error output as one block, in the order it was printed. Where a decompressor and tar
        // both complain, the decompressor's line stands first and is the one expected, since tar's
        // lines only follow from it.
        const char* errors;
        // Empty where no line tells of damage, which differs from a failure: a file that cannot be
        // opened gives errors and still no line.
        std::optional<std::string> line;
    } cases[] = {
        {"a lone zero block", "tar: A lone zero block at 15\n", "tar: A lone zero block at 15"},
        {"gzip cut short, then tar",
         "\ngzip: stdin: unexpected end of file\ntar: Unexpected EOF in archive\n"
         "tar: Error is not recoverable: exiting now\n",
         "gzip: stdin: unexpected end of file"},
        {"gzip's checksum", "\ngzip: stdin: invalid compressed data--crc error\ntar: Child returned status 1\n",
         "gzip: stdin: invalid compressed data--crc error"},
        {"gzip's format", "gzip: stdin: invalid compressed data--format violated\n",
         "gzip: stdin: invalid compressed data--format violated"},
        {"lz4 cut short", "Error 68 : Unfinished stream \ntar: Child returned status 68\n",
         "Error 68 : Unfinished stream"},
        {"lz4's checksum", "Error 66 : Decompression error : ERROR_contentChecksum_invalid \n",
         "Error 66 : Decompression error : ERROR_contentChecksum_invalid"},
        {"lzop's checksum", "lzop: <stdin>: Checksum error\ntar: Child returned status 1\n",
         "lzop: <stdin>: Checksum error"},
        {"lzop cut short", "lzop: Inappropriate ioctl for device: <stdin>\n",
         "lzop: Inappropriate ioctl for device: <stdin>"},
        {"a header's bad checksum", "tar: Skipping to next header\ntar: Exiting with failure status\n",
         "tar: Skipping to next header"},
        {"tar alone cut short", "tar: Unexpected EOF in archive\n", "tar: Unexpected EOF in archive"},
        // Root may read what the user may not: its own tar says whether the data is whole.
        {"the user may not open it",
         "tar (child): /data/rootfs.tar.gz: Cannot open: Permission denied\n"
         "tar (child): Error is not recoverable: exiting now\ntar: Child returned status 2\n",
         std::nullopt},
        {"nothing said", "", std::nullopt},
        {"a word like lz4's", "Error: no such member\nErrors 5 : x\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // Puts the case's name into any failure message below, as the loop would otherwise report
        // the same source line for each row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(damage_line_of(c.errors), c.line);
    }
}

// The fault picks the wording around the line: damaged advises another download, unreadable only
// another archive. Both keep the line on a row of its own and both say that nothing was changed.
TEST(ArchiveDamage, TheRefusalNamesTheArchiveAndTheLineAndThatNothingChanged)
{
    // Without damage there is no refusal at all, rather than an empty text.
    EXPECT_EQ(refuse_damaged_archive("/data/rootfs.tar.gz", std::nullopt), std::nullopt);
    EXPECT_EQ(refuse_damaged_archive("/data/rootfs.tar.gz",
                                     ArchiveDamage{ArchiveFault::damaged, "gzip: stdin: unexpected end of file"}),
              "The archive /data/rootfs.tar.gz is damaged: its data cannot be read to the end whole, as after an "
              "interrupted download.\ngzip: stdin: unexpected end of file\nNothing was changed. Download the archive "
              "again, or choose another.");
    // Not damage: no download again.
    EXPECT_EQ(refuse_damaged_archive(
                  "/data/rootfs.tar.lz4",
                  ArchiveDamage{ArchiveFault::unreadable, "lz4 stopped with status 1 before the archive's end"}),
              "The archive /data/rootfs.tar.lz4 cannot be read to its end whole:\nlz4 stopped with status 1 before "
              "the archive's end\nNothing was changed. Choose another archive.");
}

// The listing's error output and status together: damage, a decompressor's
// warning after the whole tar, a failure that says nothing, and a lone zero
// block left to reading on.
TEST(ArchiveDamage, TheListingsEndIsJudgedByItsLinesAndItsStatus)
{
    // These two differ only in the decompressor's status, which tar reports in words while itself
    // exiting with 2. In the silent lz4 case the expected words say status 1, so the number comes
    // from this line and not from tar's own status.
    const std::string child1 = "tar: Child returned status 1\ntar: Error is not recoverable: exiting now\n";
    const std::string child2 = "tar: Child returned status 2\ntar: Error is not recoverable: exiting now\n";
    // gzip exits with 2 for a mere warning, so tar fails too although the data was read to its
    // end. With this line and child2 the verdict must be no damage, which is why the status alone
    // cannot decide.
    const std::string garbage = "gzip: stdin: decompression OK, trailing garbage ignored";
    const std::string lzop_garbage = "lzop: <stdin>: warning: ignoring trailing garbage in lzop file";
    // Harmless only while nothing else went wrong. Alone with status 0 it is listed as harmless;
    // followed by an unexpected end it joins tar's line in the words of an unreadable archive,
    // since the parts may be why tar came up short.
    const std::string multipart = "lzop: <stdin>: warning: this is a multipart archive (try option '-N')";
    const struct {
        const char* name;
        std::string errors;
        // The exit status of tar itself, separate from the child's status that the error lines may
        // mention.
        int status;
        // Names the program to blame when the lines blame none: lz4 where a child status was
        // reported, and tar where this is empty and only tar's status is left.
        std::string decompressor;
        // Empty both for a good listing and for one the user may not open, since a refused
        // permission says nothing about the data.
        std::optional<ArchiveDamage> damage;
        // Warnings accepted with the listing, without their line feeds. Empty as soon as there is
        // damage, even where a warning was said.
        std::vector<std::string> harmless;
        // A lone zero block is kept apart from damage here, although damage_line_of names the same
        // line as damage: the listing's end alone does not settle it.
        std::optional<std::string> lone;
    } cases[] = {
        {"nothing said", "", 0, "gzip", std::nullopt, {}, std::nullopt},
        {"gzip's trailing garbage", "\n" + garbage + "\n" + child2, 2, "gzip", std::nullopt, {garbage}, std::nullopt},
        {"lzop's trailing garbage",
         lzop_garbage + "\n" + child2,
         2,
         "lzop",
         std::nullopt,
         {lzop_garbage},
         std::nullopt},
        {"lzop's parts", multipart + "\n", 0, "lzop", std::nullopt, {multipart}, std::nullopt},
        {"lzop's parts, the tar cut short",
         multipart + "\ntar: Unexpected EOF in archive\n" + child2,
         2,
         "lzop",
         ArchiveDamage{ArchiveFault::unreadable, multipart + "\ntar: Unexpected EOF in archive"},
         {},
         std::nullopt},
        {"lz4 stopped silently",
         child1,
         2,
         "lz4",
         ArchiveDamage{ArchiveFault::unreadable, "lz4 stopped with status 1 before the archive's end"},
         {},
         std::nullopt},
        {"tar failed silently",
         "",
         2,
         "",
         ArchiveDamage{ArchiveFault::unreadable, "tar stopped with status 2 before the archive's end"},
         {},
         std::nullopt},
        {"gzip's own words",
         "gzip: stdin: unknown method 120 -- not supported\n" + child1,
         2,
         "gzip",
         ArchiveDamage{ArchiveFault::unreadable, "gzip: stdin: unknown method 120 -- not supported"},
         {},
         std::nullopt},
        {"gzip cut short",
         "\ngzip: stdin: unexpected end of file\ntar: Unexpected EOF in archive\n",
         2,
         "gzip",
         ArchiveDamage{ArchiveFault::damaged, "gzip: stdin: unexpected end of file"},
         {},
         std::nullopt},
        {"names rooted at /",
         "tar: Removing leading `/' from member names\n",
         0,
         "gzip",
         std::nullopt,
         {},
         std::nullopt},
        {"a lone zero block",
         "tar: A lone zero block at 241\n",
         0,
         "gzip",
         std::nullopt,
         {},
         "tar: A lone zero block at 241"},
        {"the user may not open it",
         "tar (child): /data/rootfs.tar.gz: Cannot open: Permission denied\n"
         "tar (child): Error is not recoverable: exiting now\ntar: Child returned status 2\n",
         2,
         "gzip",
         std::nullopt,
         {},
         std::nullopt},
    };
    // All three parts of the verdict are compared for each row, so a line that lands in the wrong
    // part, or in two of them, is noticed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ListingVerdict verdict = judge_listing(c.errors, c.status, c.decompressor);
        EXPECT_EQ(verdict.damage, c.damage);
        EXPECT_EQ(verdict.harmless_lines, c.harmless);
        EXPECT_EQ(verdict.lone_zero_block, c.lone);
    }
}

namespace {

// The .gz decompressors installed here, the fastest first.
std::vector<std::string> installed_gz_decompressors()
{
    // Keeps the order of programs_of, leaving out what is missing.
    std::vector<std::string> installed;
    for (const std::string& program : programs_of(archive_kind_of(Compression::gzip))) {
        // The "|| true" lets the shell exit with 0 for a missing program as well, so a missing one
        // shows only as empty output.
        if (test_kit::output_of("sh", {"-c", "command -v " + program + " || true"}).empty()) continue;
        installed.push_back(program);
    }
    return installed;
}

// PATH with `decompressor` the only .gz decompressor on it, beside what the
// listing and the unpacking run besides.
struct OnlyDecompressor {
    // Declared before path, so it is destroyed after it: the setting ends before the directory it
    // names goes away.
    TempDir bin;
    // Optional so that it can start late. Set as the object is built, it would hide the programs
    // the constructor still has to look up on the former PATH.
    std::optional<test_kit::EnvSetting> path;

    explicit OnlyDecompressor(const std::string& decompressor)
    {
        for (const std::string& program : {std::string("tar"), std::string("sh"), std::string("lz4"),
                                           std::string("lzop"), std::string("sudo"), decompressor}) {
            const std::string found = test_kit::output_of("sh", {"-c", "command -v " + program});
            // The output of "command -v" ends in a line feed, which must not become part of the
            // link's target. Without one, find gives npos and substr takes the whole text.
            std::filesystem::create_symlink(found.substr(0, found.find('\n')), bin.file(program));
        }
        // Last, once every link is in place: from here on programs are found through the links
        // alone.
        path.emplace("PATH", bin.path.c_str());
    }
};

}  // namespace

// Each damaged archive is refused as damaged, and each whole one with odd
// words is installed or refused as its case says, whichever .gz
// decompressor is installed: gzip, pigz and igzip each word the same damage
// their own way.
TEST(ArchiveDamage, TheListingJudgesEachArchiveAlikeWithEveryDecompressor)
{
    const TempDir work;
    // All archives are made once, before PATH is narrowed, so each decompressor judges the very
    // same files.
    const std::vector<test_kit::DamagedArchive> damaged_archives = test_kit::make_damaged_archives(work.path);
    const TempDir odd;
    const std::vector<test_kit::OddArchive> odd_archives = test_kit::make_odd_archives(odd.path);
    const TempDir other;
    const std::string whole_archive = test_kit::make_whole_archive(other.path);
    for (const std::string& decompressor : installed_gz_decompressors()) {
        SCOPED_TRACE(decompressor);
        // Needs a name to live until the end of the loop's body; an unnamed one would be destroyed
        // at the end of this statement.
        const OnlyDecompressor only(decompressor);
        // Makes sure the narrowed PATH really selects this program; otherwise the checks below
        // would speak of another one.
        EXPECT_EQ(decompressor_of(archive_kind_of(Compression::gzip)), decompressor);
        for (const test_kit::DamagedArchive& damaged : damaged_archives) {
            SCOPED_TRACE(damaged.name);
            ArchiveListing listing(damaged.path);
            const std::optional<ArchiveDamage> damage = listing.damage();
            // Leaves the test when there is no damage, because the next lines read through the
            // optional.
            ASSERT_TRUE(damage);
            EXPECT_EQ(damage->fault, ArchiveFault::damaged);
            EXPECT_TRUE(test_kit::tells_damage_of(damaged, damage->words)) << damage->words;
            // Asked after damage() has answered, so the listing has ended and both must agree.
            EXPECT_EQ(listing.damage_if_ended(), damage);
        }
        for (const test_kit::OddArchive& archive : odd_archives) {
            SCOPED_TRACE(archive.name);
            ArchiveListing listing(archive.path);
            const std::optional<ArchiveDamage> damage = listing.damage();
            if (archive.whole) {
                // The words are read only when the check fails, which is when damage holds a
                // value.
                EXPECT_EQ(damage, std::nullopt) << damage->words;
                EXPECT_TRUE(listing.unpacked_size());
            } else {
                ASSERT_TRUE(damage);
                // Not whole, yet not damaged either: such an archive must not lead to the advice
                // to download it again.
                EXPECT_EQ(damage->fault, ArchiveFault::unreadable);
                EXPECT_NE(damage->words.find(archive.refusal_line), std::string::npos) << damage->words;
            }
        }
        // The counterpart to the cases above: a plain whole archive gives no damage, a size, and
        // no accepted warnings, so the judgement is not merely strict.
        ArchiveListing whole(whole_archive);
        EXPECT_EQ(whole.damage(), std::nullopt);
        EXPECT_EQ(whole.damage_if_ended(), std::nullopt);
        EXPECT_TRUE(whole.unpacked_size());
        EXPECT_EQ(whole.harmless_lines(), std::vector<std::string>{});
    }
}

// The boot member rooted at "/" counts on the boot partition.
TEST(ArchiveDamage, TheListingCountsABootMemberRootedAtSlashOnTheBootPartition)
{
    const TempDir odd;
    for (const test_kit::OddArchive& archive : test_kit::make_odd_archives(odd.path)) {
        if (archive.name != "member names rooted at /") continue;
        ArchiveListing listing(archive.path);
        const std::optional<UnpackedSize> size = listing.unpacked_size();
        ASSERT_TRUE(size);
        // Both sums must be above zero: a leading slash must neither hide the boot member nor draw
        // the other members onto the boot partition.
        EXPECT_GT(size->boot_bytes, 0u);
        EXPECT_GT(size->other_bytes, 0u);
    }
}

// Past the listing, the unpacking itself fails for each of them, also where
// tar exits 0. As root through the real sudo, into a plain directory at the
// mount directory's name.
TEST(ArchiveDamage, TheUnpackingOfEachDamagedArchiveFails)
{
    if (!test_kit::is_root()) GTEST_SKIP() << "skipped: needs root, whose sudo asks no password";
    const TempDir work;
    const test_kit::TestUuid own_uuid;
    const std::string& uuid = own_uuid.text;
    // Never asked for, as sudo wants no password from root.
    const SudoPassword password{"unused"};
    // Starts each unpacking with an empty directory, so a member left by an earlier archive cannot
    // pass for one just unpacked. The error code keeps remove_all from throwing.
    const auto unpack = [&](const std::string& archive) {
        std::error_code ignored;
        std::filesystem::remove_all(mount_directory_of(uuid), ignored);
        std::filesystem::create_directory(mount_directory_of(uuid));
        return unpack_archive(password, uuid, archive, false);
    };

    const TempDir other;
    // A whole archive goes first, through the same steps. Its success shows that the setup works,
    // so the failures below come from the archives. An empty outcome means success.
    const CardOutcome whole = unpack(test_kit::make_whole_archive(other.path));
    EXPECT_FALSE(whole) << describe_failure(*whole);
    EXPECT_TRUE(std::filesystem::exists(mount_directory_of(uuid) + "/member-4"));

    const std::vector<test_kit::DamagedArchive> damaged_archives = test_kit::make_damaged_archives(work.path);
    for (const std::string& decompressor : installed_gz_decompressors()) {
        SCOPED_TRACE(decompressor);
        const OnlyDecompressor only(decompressor);
        for (const test_kit::DamagedArchive& damaged : damaged_archives) {
            SCOPED_TRACE(damaged.name);
            const CardOutcome outcome = unpack(damaged.path);
            ASSERT_TRUE(outcome);
            const std::string told = describe_failure(*outcome);
            // The failure must be that of the tar command working in this mount directory, not of
            // some step before it.
            EXPECT_TRUE(told.starts_with("tar -C " + mount_directory_of(uuid))) << told;
            EXPECT_TRUE(test_kit::tells_damage_of(damaged, told)) << told;
            EXPECT_EQ(outcome->log_path, log_path_of(uuid));
        }
    }
}

// The unpacking of each archive the listing installs succeeds with the lines
// the listing accepted, and puts every member in place; without them the
// ones whose unpacking says something fail as before.
TEST(ArchiveDamage, TheUnpackingOfEachWholeArchiveWithOddWordsSucceeds)
{
    if (!test_kit::is_root()) GTEST_SKIP() << "skipped: needs root, whose sudo asks no password";
    const TempDir work;
    const test_kit::TestUuid own_uuid;
    const std::string& uuid = own_uuid.text;
    const SudoPassword password{"unused"};
    const std::vector<test_kit::OddArchive> archives = test_kit::make_odd_archives(work.path);
    for (const std::string& decompressor : installed_gz_decompressors()) {
        SCOPED_TRACE(decompressor);
        const OnlyDecompressor only(decompressor);
        for (const test_kit::OddArchive& archive : archives) {
            // Archives the listing refuses are never unpacked, so they have no place here.
            if (!archive.whole) continue;
            SCOPED_TRACE(archive.name);
            ArchiveListing listing(archive.path);
            // Must hold before the unpacking, as the harmless lines are those of an accepted
            // listing.
            ASSERT_EQ(listing.damage(), std::nullopt);
            std::error_code ignored;
            std::filesystem::remove_all(mount_directory_of(uuid), ignored);
            std::filesystem::create_directory(mount_directory_of(uuid));
            // Hands over the warnings the listing accepted. With gzip's trailing garbage, for
            // example, tar exits with 2 here as well, and only the known line tells that from a
            // real failure.
            const CardOutcome outcome = unpack_archive(password, uuid, archive.path, false, listing.harmless_lines());
            EXPECT_FALSE(outcome) << describe_failure(*outcome);
            // This archive holds other members than the rest. tar strips the leading slash, so its
            // /etc/hostname must appear below the mount directory.
            const bool rooted = archive.name == "member names rooted at /";
            EXPECT_TRUE(std::filesystem::exists(mount_directory_of(uuid) + (rooted ? "/etc/hostname" : "/member-4")));
        }
    }
}
