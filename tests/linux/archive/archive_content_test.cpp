// The look at the archive: a missing file, a directory or a pipe is refused;
// real archives made by tar, gzip, lz4 and lzop are taken; disk images, wrong
// compressions and damaged files are refused with a sentence that says what
// the file looks like.
#include "linux/archive/archive_content.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "linux/archive/archive_kind.h"
#include "support/env_setting.h"
#include "support/files.h"
#include "support/machine.h"
#include "support/temp_dir.h"

using test_kit::EnvSetting;
using test_kit::output_of;
using test_kit::read_file;
using test_kit::TempDir;
using test_kit::write_file;

namespace {

// Bytes that do not compress, so that a cut in the compressed file is a cut
// well inside the archive.
std::string noise(std::size_t size)
{
    std::mt19937 generator(9);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// One sector of zeros but for the MBR signature, then more.
std::string mbr_disk_image()
{
    std::string image(4096, '\0');
    image[510] = '\x55';
    image[511] = '\xaa';
    return image;
}

std::string gpt_disk_image()
{
    std::string image(4096, '\0');
    image.replace(512, 8, "EFI PART");
    return image;
}

}  // namespace

TEST(ArchiveContent, TakesCompressedTarArchivesAndRefusesWhatTarCouldNotUnpack)
{
    const TempDir dir;
    write_file(dir.file("member"), noise(300000));
    // One archive of each kind, as the kinds' table says the tests pack one.
    for (const ArchiveKind& kind : compressed_archive_kinds()) {
        std::vector<std::string> args{"-C", dir.path};
        args.insert(args.end(), kind.pack_arguments.begin(), kind.pack_arguments.end());
        args.insert(args.end(), {"-cf", dir.file("rootfs.tar." + kind.extension), "member"});
        output_of("tar", args);
    }
    output_of("tar", {"-C", dir.path, "--format=v7", "-cf", dir.file("old.tar"), "member"});
    output_of("gzip", {"-k", dir.file("old.tar")});
    const std::string gzipped = read_file(dir.file("rootfs.tar.gz"));
    // A download that stopped half-way: its first block still unpacks.
    write_file(dir.file("cut.tar.gz"), gzipped.substr(0, gzipped.size() / 2));
    write_file(dir.file("gzip-inside.tar.lz4"), gzipped);
    write_file(dir.file("raspios.img.gz"), mbr_disk_image());
    write_file(dir.file("raspios.img"), mbr_disk_image());
    write_file(dir.file("gpt.img"), gpt_disk_image());
    write_file(dir.file("image"), mbr_disk_image());
    output_of("gzip", {"-k", dir.file("image")});
    write_file(dir.file("note"), "hello\n");
    output_of("gzip", {"-k", dir.file("note")});
    write_file(dir.file("damaged.tar.gz"), gzipped.substr(0, 10) + noise(4000));
    write_file(dir.file("random.tar.gz"), noise(4000));
    write_file(dir.file("rootfs.zip.gz"), "PK\x03\x04" + noise(2000));
    write_file(dir.file("empty.tar.gz"), "");
    write_file(dir.file("rootfs.tar.xz"), std::string("\xfd"
                                                      "7zXZ",
                                                      5) +
                                              std::string(1, '\0') + noise(2000));

    for (const ArchiveKind& kind : compressed_archive_kinds()) {
        SCOPED_TRACE(kind.extension);
        EXPECT_EQ(refuse_not_tar_archive(dir.file("rootfs.tar." + kind.extension)), std::nullopt);
    }
    const struct {
        const char* name;
        const char* refusal;  // part of the sentence; nullptr: taken
    } cases[] = {
        {"old.tar.gz", nullptr},  // no ustar magic, only a checksum
        {"cut.tar.gz", nullptr},  // tar will say what is wrong, after the first block
        {"old.tar", nullptr},     // other endings: tar's own choice
        {"rootfs.tar.xz", nullptr},
        {"gzip-inside.tar.lz4",
         "is not lz4-compressed, as its name ending .lz4 says: it looks like gzip-compressed data."},
        {"raspios.img.gz",
         "is not gzip-compressed, as its name ending .gz says: it looks like a disk image, not a tar archive."},
        {"raspios.img", "is a disk image, not a tar archive."},
        {"gpt.img", "is a disk image, not a tar archive."},
        {"image.gz", "is gzip-compressed, but what it holds is a disk image, not a tar archive."},
        {"note.gz", "is gzip-compressed, but what it holds is too short to be a tar archive."},
        {"damaged.tar.gz", "is damaged or cut short: its start does not unpack with gzip. Copy or download it again."},
        {"random.tar.gz", "it looks like neither a tar archive nor compressed data."},
        {"rootfs.zip.gz", "it looks like a zip archive, not a tar archive."},
        {"empty.tar.gz", "it looks like an empty file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refusal = refuse_not_tar_archive(dir.file(c.name));
        if (c.refusal == nullptr) {
            EXPECT_EQ(refusal, std::nullopt);
        } else {
            ASSERT_TRUE(refusal.has_value());
            EXPECT_NE(refusal->find(dir.file(c.name)), std::string::npos) << *refusal;
            EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
            EXPECT_NE(refusal->find(". C"), std::string::npos) << "no advice: " << *refusal;
        }
    }
}

TEST(ArchiveContent, SaysWhichProgramIsMissing)
{
    const TempDir dir;
    write_file(dir.file("member"), "x");
    output_of("tar", {"-C", dir.path, "-I", "lz4", "-cf", dir.file("rootfs.tar.lz4"), "member"});
    const EnvSetting path("PATH", dir.path.c_str());

    EXPECT_EQ(refuse_not_tar_archive(dir.file("rootfs.tar.lz4")),
              "Could not look into the archive " + dir.file("rootfs.tar.lz4") +
                  ": lz4 could not be started (No such file or directory). Install lz4, which unpacks it, and "
                  "try again.");
}

TEST(ArchiveContent, RefusesWhatTarCouldNotUnpack)
{
    const test_kit::TempDir dir;
    const std::string archive = dir.file("root fs.tar.gz");
    std::ofstream(archive) << "not really gzip, but a readable file";
    const std::string fifo = dir.file("pipe.tar.gz");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const struct {
        std::string image;
        const char* expected;  // part of the sentence; nullptr: accepted
    } cases[] = {
        {"", "Choose the archive to install with Browse"},
        {dir.file("missing.tar.lz4"), "cannot be read: No such file or directory"},
        {dir.path, "is not a regular file"},
        {fifo, "is not a regular file"},
        {archive, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const auto refusal = refuse_unusable_archive(c.image);
        if (c.expected == nullptr) {
            EXPECT_FALSE(refusal.has_value()) << *refusal;
        } else {
            ASSERT_TRUE(refusal.has_value());
            EXPECT_NE(refusal->find(c.expected), std::string::npos) << *refusal;
            EXPECT_NE(refusal->find(c.image), std::string::npos) << *refusal;
        }
    }
}
