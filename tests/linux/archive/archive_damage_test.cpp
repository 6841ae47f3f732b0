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

#include "linux/archive/archive_listing.h"
#include "linux/card/card_commands.h"
#include "support/damaged_archives.h"
#include "support/installation_commands.h"
#include "support/machine.h"
#include "support/temp_dir.h"

using test_kit::TempDir;

TEST(ArchiveDamage, NamesTheFirstLineThatSaysTheDataIsDamaged)
{
    const struct {
        const char* name;
        const char* errors;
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
        SCOPED_TRACE(c.name);
        EXPECT_EQ(damage_line_of(c.errors), c.line);
    }
}

TEST(ArchiveDamage, TheRefusalNamesTheArchiveAndTheLineAndThatNothingChanged)
{
    EXPECT_EQ(refuse_damaged_archive("/data/rootfs.tar.gz", std::nullopt), std::nullopt);
    EXPECT_EQ(refuse_damaged_archive("/data/rootfs.tar.gz", "gzip: stdin: unexpected end of file"),
              "The archive /data/rootfs.tar.gz is damaged: its data cannot be read to the end whole, as after an "
              "interrupted download.\ngzip: stdin: unexpected end of file\nNothing was changed. Download the archive "
              "again, or choose another.");
}

TEST(ArchiveDamage, TheListingFindsEachDamagedArchiveAndNoneInAWholeOne)
{
    const TempDir work;
    for (const test_kit::DamagedArchive& damaged : test_kit::make_damaged_archives(work.path)) {
        SCOPED_TRACE(damaged.name);
        ArchiveListing listing(damaged.path);
        const std::optional<std::string> line = listing.damage();
        ASSERT_TRUE(line);
        EXPECT_TRUE(test_kit::tells_damage_of(damaged, *line)) << *line;
        EXPECT_EQ(listing.damage_if_ended(), line);
    }
    const TempDir other;
    ArchiveListing whole(test_kit::make_whole_archive(other.path));
    EXPECT_EQ(whole.damage(), std::nullopt);
    EXPECT_EQ(whole.damage_if_ended(), std::nullopt);
    EXPECT_TRUE(whole.unpacked_size());
}

// Past the listing, the unpacking itself fails for each of them, also where
// tar exits 0. As root through the real sudo, into a plain directory at the
// mount directory's name.
TEST(ArchiveDamage, TheUnpackingOfEachDamagedArchiveFails)
{
    if (!test_kit::is_root()) GTEST_SKIP() << "skipped: needs root, whose sudo asks no password";
    const TempDir work;
    const std::string uuid = test_kit::own_root_uuid();
    struct Cleanup {
        std::string uuid;
        ~Cleanup()
        {
            std::error_code ignored;
            std::filesystem::remove_all(mount_directory_of(uuid), ignored);
            std::filesystem::remove(log_path_of(uuid), ignored);
        }
    } cleanup{uuid};
    const SudoPassword password{"unused"};
    const auto unpack = [&](const std::string& archive) {
        std::error_code ignored;
        std::filesystem::remove_all(mount_directory_of(uuid), ignored);
        std::filesystem::create_directory(mount_directory_of(uuid));
        return unpack_archive(password, uuid, archive, false);
    };

    const TempDir other;
    const CardOutcome whole = unpack(test_kit::make_whole_archive(other.path));
    EXPECT_FALSE(whole) << describe_failure(*whole);
    EXPECT_TRUE(std::filesystem::exists(mount_directory_of(uuid) + "/member-4"));

    for (const test_kit::DamagedArchive& damaged : test_kit::make_damaged_archives(work.path)) {
        SCOPED_TRACE(damaged.name);
        const CardOutcome outcome = unpack(damaged.path);
        ASSERT_TRUE(outcome);
        const std::string told = describe_failure(*outcome);
        EXPECT_TRUE(told.starts_with("tar -C " + mount_directory_of(uuid))) << told;
        EXPECT_TRUE(test_kit::tells_damage_of(damaged, told)) << told;
        EXPECT_EQ(outcome->log_path, log_path_of(uuid));
    }
}
