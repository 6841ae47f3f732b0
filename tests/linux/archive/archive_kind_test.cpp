// The table of archive kinds: each listing filters as its unpacking does, and
// each kind is found again by its name ending and by its first bytes.
#include "linux/archive/archive_kind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
