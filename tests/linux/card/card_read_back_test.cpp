// How tar's comparison of the archive with the card is read: what counts as a
// difference, what FAT cannot keep, and the sentence the user reads.
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "linux/archive/archive_kind.h"
#include "linux/card/card_read_back.h"

namespace {

// Turns the optional result of the line readers into one string, so that a table row can expect a
// difference and the lack of one in the same way. The path and the words after it are checked
// together, and a failed check prints the whole sentence instead of an optional.
std::string shown(const std::optional<CardDifference>& difference)
{
    return difference ? difference->path + ": " + difference->how : "(none)";
}

}  // namespace

// The expected paths lose tar's leading "./", but the target of a hard link keeps it. Under boot/
// only mode, owner, group and time are passed over, so "./boot/config.txt: Mode differs" gives
// nothing while "./bootx/a: Mode differs" is reported: the match must end at the slash. In
// "usr/bin/a: b: Size differs" the path itself holds ": ", so cutting at the first one would lose
// part of the name. A line with no path before the colon is kept whole as the path.
TEST(CardReadBack, ReadsEachLineOfTarsComparison)
{
    const struct {
        const char* line;
        const char* difference;
    } cases[] = {
        {"./usr/lib/x/y.so: Contents differ", "usr/lib/x/y.so: its content differs"},
        {"usr/bin/a: b: Size differs", "usr/bin/a: b: its size differs"},
        {"./etc/shadow: Mode differs", "etc/shadow: its mode differs"},
        {"./home/pi: Uid differs", "home/pi: its owner differs"},
        {"./home/pi: Gid differs", "home/pi: its group differs"},
        {"./etc/hostname: Mod time differs", "etc/hostname: its modification time differs"},
        {"./usr/lib/libc.so: Symlink differs", "usr/lib/libc.so: its link target differs"},
        {"./run/initctl: File type differs", "run/initctl: its type differs"},
        {"./dev/null: Device number differs", "dev/null: its device numbers differ"},
        {"./usr/sbin/init: Not linked to ./usr/bin/busybox",
         "usr/sbin/init: it is not a hard link to ./usr/bin/busybox"},
        // FAT keeps no owners, modes or exact times; names, sizes and contents it does.
        {"./boot/config.txt: Mode differs", "(none)"},
        {"./boot/: Uid differs", "(none)"},
        {"boot/overlays/README: Gid differs", "(none)"},
        {"./boot/kernel8.img: Mod time differs", "(none)"},
        {"./boot/kernel8.img: Contents differ", "boot/kernel8.img: its content differs"},
        {"./boot/start4.elf: Size differs", "boot/start4.elf: its size differs"},
        {"./bootx/a: Mode differs", "bootx/a: its mode differs"},
        // tar -d prints nothing but differences: one we have no words for
        // is said in tar's, never passed over.
        {"", "(none)"},
        {"./usr/lib/a.so: Could only read 10 of 20 bytes",
         "usr/lib/a.so: tar -d says \"Could only read 10 of 20 bytes\""},
        {"./etc/motd", "etc/motd: tar -d reports it"},
        {": Contents differ", ": Contents differ: tar -d reports it"},
    };
    for (const auto& c : cases) {
        // The checks go on after a failed row, so each failure has to name the line it came from.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(shown(difference_in_line(c.line)), c.difference);
    }
}

TEST(CardReadBack, AMemberTheCardDoesNotHaveIsADifference)
{
    // The system's reason, the text after "Cannot stat: ", is carried into the brackets.
    EXPECT_EQ(shown(missing_member_in_line("tar: ./etc/gone: Warning: Cannot stat: No such file or directory")),
              "etc/gone: the card does not have it (No such file or directory)");
    // Other lines also hold a colon and a space, as tar's closing status and sudo's prompt do
    // here; neither names a member, so neither may count as a difference.
    EXPECT_EQ(shown(missing_member_in_line("tar: Child returned status 1")), "(none)");
    EXPECT_EQ(shown(missing_member_in_line("[sudo] password for pi: ")), "(none)");
}

TEST(CardReadBack, SaysWhatDiffersAndWhatToDo)
{
    EXPECT_EQ(difference_verdict({"usr/lib/x/y.so", "its content differs"}),
              "The card gave back different data than was written to it (usr/lib/x/y.so: its content differs). "
              "The card is failing or counterfeit: use another card.");
}

TEST(CardReadBack, ComparesWithTheArchiveKindsFilter)
{
    // The vectors are compared in order, so "-f" must stay right before the archive's path. The
    // row whose flag is true is the one that expects "--acls".
    const struct {
        ReadBackArchive archive;
        std::vector<std::string> args;
    } cases[] = {
        {{"/data/rootfs.tar.lz4", false},
         {"-d", "-C", "/tmp/c", "--numeric-owner", "--xattrs", "--xattrs-include=*", "-I", "lz4", "-f",
          "/data/rootfs.tar.lz4"}},
        {{"/data/rootfs.tar.gz", true},
         {"-d", "-C", "/tmp/c", "--numeric-owner", "--xattrs", "--xattrs-include=*", "--acls", "-I",
          decompressor_of(archive_kind_of(Compression::gzip)), "-f", "/data/rootfs.tar.gz"}},
        {{"/data/rootfs.tar.lzo", false},
         {"-d", "-C", "/tmp/c", "--numeric-owner", "--xattrs", "--xattrs-include=*", "--lzop", "-f",
          "/data/rootfs.tar.lzo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive.path);
        EXPECT_EQ(read_back_arguments("/tmp/c", c.archive), c.args);
    }
    EXPECT_EQ(read_back_directory_of("0123"), "/tmp/0123-check");
}
