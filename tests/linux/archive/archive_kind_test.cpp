// The table of archive kinds: each listing filters as its unpacking does, and
// each kind is found again by its name ending and by its first bytes.
#include "linux/archive/archive_kind.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/env_setting.h"
#include "support/files.h"
#include "support/temp_dir.h"

TEST(ArchiveKind, ListingUsesTheUnpackingsFilterAndEachKindIsFoundByNameAndBytes)
{
    std::vector<const ArchiveKind*> rows;
    for (const ArchiveKind& kind : compressed_archive_kinds()) rows.push_back(&kind);
    rows.push_back(&archive_kind_named_by("/data/rootfs.tar.xz"));
    for (const ArchiveKind* kind : rows) {
        SCOPED_TRACE(kind->extension);
        // The listing is the unpacking's own arguments with the bundled x, v
        // and p left out, written out in the table rather than derived.
        std::vector<std::string> expected;
        for (std::string arg : kind->unpack_arguments) {
            if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg.back() == 'f') {
                std::erase_if(arg, [](char c) { return c == 'x' || c == 'v' || c == 'p'; });
            }
            expected.push_back(arg);
        }
        EXPECT_EQ(kind->listing_arguments, expected);
        if (kind->compression == Compression::none) continue;
        EXPECT_EQ(compression_named_by("/data/rootfs.tar." + kind->extension), kind->compression);
        EXPECT_EQ(&archive_kind_of(kind->compression), kind);
        ASSERT_FALSE(kind->magics.empty());
        for (const std::string& magic : kind->magics) EXPECT_EQ(compression_of(magic + "rest"), kind->compression);
    }
    EXPECT_EQ(compression_of("plain text"), Compression::none);
}

TEST(ArchiveKind, TheFileChoosersFilterNamesEveryKindsEnding) { EXPECT_EQ(archive_name_filter(), "*.{lzo,lz4,gz}"); }

// The .gz decompressor is the first of igzip and pigz on PATH that root owns,
// else gzip; the unpacking and the listing name it alike.
TEST(ArchiveKind, TheGzDecompressorIsTheFastestRootOwnedOneOnPath)
{
    const ArchiveKind& gz = archive_kind_of(Compression::gzip);
    const test_kit::TempDir bin;
    const test_kit::EnvSetting path("PATH", bin.path.c_str());
    EXPECT_EQ(decompressor_of(gz), "gzip");
    EXPECT_EQ(tar_arguments_for("/data/rootfs.tar.gz"), (std::vector<std::string>{"-I", "gzip", "-xvpf"}));

    test_kit::write_file(bin.file("pigz"), "#!/bin/sh\n", 0755);
    EXPECT_EQ(decompressor_of(gz), "pigz");
    test_kit::write_file(bin.file("igzip"), "#!/bin/sh\n", 0755);
    EXPECT_EQ(decompressor_of(gz), "igzip");
    EXPECT_EQ(tar_arguments_for("/data/rootfs.tar.gz"), (std::vector<std::string>{"-I", "igzip", "-xvpf"}));
    EXPECT_EQ(tar_listing_arguments_for("/data/rootfs.tar.gz"), (std::vector<std::string>{"-I", "igzip", "-f"}));
    // Only .gz has faster programs.
    EXPECT_EQ(tar_arguments_for("/data/rootfs.tar.lz4"), (std::vector<std::string>{"-I", "lz4", "-xvpf"}));

    // One the user put there, which root's sudo would not find.
    if (geteuid() == 0 && ::chown(bin.file("igzip").c_str(), 65534, 65534) == 0) {
        EXPECT_EQ(decompressor_of(gz), "pigz");
    }
}
