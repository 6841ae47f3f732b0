// Reading tar's log after an unpacking: what a failure shows of it, and
// which complaints FAT's missing attributes and tar's warnings bring and
// nothing else.
#include "linux/archive/tar_log.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

using test_kit::TempDir;
using test_kit::write_file;

// The answer is true only when FAT accounts for tar's failure: there is a complaint about
// ownership, mode, attributes or ACLs below boot, and beside it nothing but names, harmless
// warnings and tar's closing line. One complaint of another kind makes it false, and so does a log
// without complaints.
TEST(TarLog, PassesOverOnlyFatsMissingAttributesAndTarsHarmlessWarnings)
{
    // These must all be passed over together. They vary what the matching has to cope with: names
    // mixed with messages, boot with and without "./", three reasons for the refusal, straight and
    // curly quotes, and an apostrophe inside a curly-quoted name, which does not end that name.
    const std::string boot_complaints =
        "./boot/\n./boot/config.txt\n"
        "tar: ./boot/config.txt: Cannot change ownership to uid 0, gid 0: Operation not permitted\n"
        "tar: ./boot/config.txt: Cannot change mode to rwxr-xr-x: Operation not permitted\n"
        "tar: boot: Cannot change ownership to uid 0, gid 0: Operation not permitted\n"
        "tar: ./boot/overlays: Cannot change mode to rwxr-xr-x: Function not implemented\n"
        "tar: setxattrat: Cannot set 'user.origin' extended attribute for file './boot/config.txt': Operation not "
        "supported\n"
        "tar: acl_set_file_at: Cannot set POSIX ACLs for file './boot/config.txt': Operation not supported\n"
        "tar: acl_delete_def_file_at: Cannot drop default POSIX ACLs for file './boot': Operation not supported\n"
        "tar: setxattrat: Cannot set \u2018user.origin\u2019 extended attribute for file \u2018./boot/it's.txt\u2019: "
        "Operation not supported\n";
    // tar's closing line explains nothing by itself: with only a time stamp warning before it the
    // log still fails, because no FAT complaint accounts for the status.
    const std::string exiting = "tar: Exiting with failure status due to previous errors\n";
    const struct {
        const char* name;
        std::string log;
        // The opposite of what the function returns. Where a failing case adds one line to
        // boot_complaints, that line alone decides: "./bootstrap/x" shows that a name merely
        // beginning like boot is not below it, and "No space left on device" that the reason
        // counts as well as the path.
        bool fails;
    } cases[] = {
        {"boot attributes only", boot_complaints + exiting, false},
        {"an owner on the root side",
         boot_complaints + "tar: ./etc/shadow: Cannot change ownership to uid 0, gid 42: Operation not permitted\n" +
             exiting,
         true},
        {"a boot file that could not be written",
         boot_complaints + "tar: ./boot/kernel.img: Cannot write: No space left on device\n" + exiting, true},
        {"an attribute on the root side",
         boot_complaints +
             "tar: setxattrat: Cannot set 'security.capability' extended attribute for file './usr/bin/ping': "
             "Operation not supported\n" +
             exiting,
         true},
        {"an ACL on the root side",
         boot_complaints +
             "tar: acl_set_file_at: Cannot set POSIX ACLs for file './bootstrap/x': Operation not supported\n" +
             exiting,
         true},
        {"a boot attribute refused for another reason",
         boot_complaints +
             "tar: setxattrat: Cannot set 'user.origin' extended attribute for file './boot/config.txt': No space left "
             "on device\n" +
             exiting,
         true},
        {"a boot hard link",
         boot_complaints + "tar: ./boot/b: Cannot hard link to './boot/a': Operation not permitted\n" + exiting, true},
        {"a broken archive", "tar: Unexpected EOF in archive\n" + exiting, true},
        // What tar 1.34 prints for these, and exits 0 for on ext4.
        {"warnings tar goes on after",
         "tar: ./etc/hostname: time stamp 2040-01-01 00:00:00 is 411579161.188168054 s in the future\n" +
             boot_complaints +
             "tar: ./boot/b: time stamp 2040-01-01 00:00:00 is 411579161.187768175 s in the future\n"
             "tar: Ignoring unknown extended header keyword 'QUORVANE.unknown'\n"
             "tar: Ignoring unknown extended header keyword \u2018LIBARCHIVE.xattr.user.x\u2019\n"
             "tar: ./old: implausibly old time stamp 1843-03-31 16:53:20\n"
             "tar: ./unknown: Unknown file type 'Q', extracted as normal file\n"
             "tar: Extracting contiguous files as regular files\n" +
             exiting,
         false},
        {"warnings and no FAT complaint to explain status 2",
         "tar: ./etc/h: time stamp 2040-01-01 00:00:00 is 4 s in the future\n" + exiting, true},
        // tar stops reading at a lone zero block: what follows is missing.
        {"a lone zero block", boot_complaints + "tar: A lone zero block at 3\n" + exiting, true},
        {"a time stamp that could not be set",
         boot_complaints + "tar: ./etc/h: Cannot utime: Operation not permitted\n" + exiting, true},
        {"no complaint at all", "./\n./etc/\n", true},
    };
    const TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = dir.file("log.txt");
        // One path serves all the cases, so each log has to replace the one before it; a complaint
        // left over would decide the next case.
        write_file(log, c.log);

        EXPECT_EQ(only_harmless_complaints(log), !c.fails);
    }
    // A log that cannot be read proves nothing.
    EXPECT_FALSE(only_harmless_complaints(dir.file("missing.txt")));
}

// Messages are picked by who speaks them, and the member names between them are dropped. Only a
// log without messages falls back to its last lines, five at most.
TEST(TarLog, ShowsTheLastMessagesElseTheLastLines)
{
    const TempDir dir;
    const std::string log = dir.file("log.txt");
    write_file(log, "./\n./etc/\nlz4: stdin: not in lz4 format\n./etc/hostname\ntar: Child returned status 1\n");
    // "./etc/hostname" stood between the two messages and is gone. A newline joins them, and none
    // follows the last.
    EXPECT_EQ(last_messages_of_log(log), "lz4: stdin: not in lz4 format\ntar: Child returned status 1");
    write_file(log, "./\n./etc/\n");
    // Nobody speaks in this log, so both names are shown, fewer than the fallback's limit.
    EXPECT_EQ(last_messages_of_log(log), "./\n./etc/");
    // Only the end of a longer log.
    write_file(log, "./\n./a\n./b\n./c\n./d\n./e\n./f\n");
    // Of seven lines the last five remain: "./" and "./a" are cut.
    EXPECT_EQ(last_messages_of_log(log), "./b\n./c\n./d\n./e\n./f");
    // A log that cannot be read gives an empty text.
    EXPECT_EQ(last_messages_of_log(dir.file("missing.txt")), "");
}

// What a failure shows first is what went wrong, wherever it stands in the
// log; FAT's complaints and tar's harmless warnings, which every run on a card
// may have, only when there is nothing else.
TEST(TarLog, ShowsTheComplaintsThatMatterBeforeFatsNoise)
{
    const TempDir dir;
    const std::string log = dir.file("log.txt");
    // The first case puts this noise both before and after the complaint that matters, so neither
    // the first nor the last message of the log would be the right one to show.
    const std::string fat_noise =
        "tar: ./boot/config.txt: Cannot change ownership to uid 0, gid 0: Operation not permitted\n"
        "tar: ./boot/config.txt: Cannot change mode to rwxr-xr-x: Operation not permitted\n";
    const std::string warning = "tar: ./etc/h: time stamp 2040-01-01 00:00:00 is 4 s in the future\n";
    const std::string exiting = "tar: Exiting with failure status due to previous errors\n";
    std::string members;
    // A thousand names move the complaint far from the log's end. A search of the last lines alone
    // would miss it and show the noise behind it.
    for (int i = 0; i < 1000; ++i) members += "./usr/share/doc/file" + std::to_string(i) + "\n";
    const struct {
        const char* name;
        std::string log;
        // The shown text has no final newline, which is why the second case cuts the last
        // character off exiting. That case also leaves out its thousand names: noise is still
        // shown in preference to member names.
        std::string shown;
    } cases[] = {
        {"a complaint far before the end",
         "./boot/\n" + fat_noise + "tar: ./usr/lib/big: Cannot write: No space left on device\n" + members + warning +
             fat_noise + exiting,
         "tar: ./usr/lib/big: Cannot write: No space left on device"},
        {"nothing but noise", members + fat_noise + warning + exiting,
         fat_noise + warning + exiting.substr(0, exiting.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(log, c.log);
        EXPECT_EQ(last_messages_of_log(log), c.shown);
    }
}

// A speaker counts only at the start of the line and in its exact form, the name followed by a
// colon and a blank. So "./etc/gzip: " is a member's name, and "lz4:no blank" and "gzipped: " are
// no messages either.
TEST(TarLog, AMessageIsSpokenByTarSudoOrADecompressorOfTheTable)
{
    const struct {
        const char* line;
        // The line from xz has the right form and is still false, because the name must also be a
        // known one. "Error 68 : Unfinished stream " counts by its number and the blank before its
        // colon; "Error: " has neither.
        bool message;
    } cases[] = {
        {"tar: Child returned status 1", true},
        {"sudo: 1 incorrect password attempt", true},
        {"gzip: stdin: not in gzip format", true},
        {"lz4: stdin: not in lz4 format", true},
        {"lzop: stdin: not a lzop file", true},
        {"xz: (stdin): File format not recognized", false},
        {"./etc/gzip: a member's name", false},
        {"lz4:no blank after the colon", false},
        {"gzipped: not the decompressor", false},
        {"Error 68 : Unfinished stream ", true},
        {"Error: not lz4's form", false},
        {"igzip: Error (null) does not contain a complete gzip file", true},
        {"pigz: skipping: <stdin>: corrupted -- crc32 mismatch", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(is_message_line(c.line), c.message);
    }
}

// tar's status and its log together: status 0 passes only with nothing but
// harmless warnings in the log, for tar exits 0 after a lone zero block.
TEST(TarLog, AnUnpackingSucceedsOnlyWhenStatusAndLogBothSaySo)
{
    // One FAT refusal with tar's closing line, enough to account for status 2. A lone zero block
    // added to the same text must turn the success into a failure.
    const std::string fat =
        "tar: ./boot/config.txt: Cannot change ownership to uid 0, gid 0: Operation not permitted\n"
        "tar: Exiting with failure status due to previous errors\n";
    const struct {
        const char* name;
        std::string log;
        // Given apart from the log because neither is enough alone: 0 fails with a lone zero block
        // in the log, 1 fails with nothing but names, and 2 passes when FAT's complaints account
        // for it.
        int status;
        // sudo's prompt ends without a newline, so what comes next lands on its line. "[sudo]
        // password for u: tar: A lone zero block at 15" must still be read as tar's complaint,
        // while "[sudo] password for u: ./" is only a name and passes.
        bool succeeded;
    } cases[] = {
        {"members only", "./\n./etc/\n", 0, true},
        {"a harmless warning", "./\ntar: ./etc/h: time stamp 2040-01-01 00:00:00 is 4 s in the future\n", 0, true},
        {"a lone zero block", "./\n./etc/\ntar: A lone zero block at 15\n", 0, false},
        {"a lone zero block behind sudo's prompt", "[sudo] password for u: tar: A lone zero block at 15\n", 0, false},
        {"a decompressor's complaint", "./\ngzip: stdin: decompression OK, trailing garbage ignored\n", 0, false},
        {"FAT's complaints with status 2", "./boot/\n" + fat, 2, true},
        {"a lone zero block among FAT's complaints", "./boot/\ntar: A lone zero block at 15\n" + fat, 2, false},
        {"members only, status 1", "./\n", 1, false},
        // sudo warns on every call on a machine whose name does not resolve,
        // and runs tar all the same; its refusals are complaints.
        {"sudo's warning", "sudo: unable to resolve host h: Name or service not known\n./\n./etc/\n", 0, true},
        {"sudo's warning before its prompt",
         "sudo: unable to resolve host h: Name or service not known\n[sudo] password for u: ./\n", 0, true},
        {"sudo's warning among FAT's complaints",
         "sudo: unable to resolve host h: Name or service not known\n./boot/\n" + fat, 2, true},
        {"sudo's refusal", "[sudo] password for u: Sorry, try again.\nsudo: 1 incorrect password attempt\n", 0, false},
        {"sudo's refusal, named", "sudo: 1 incorrect password attempt\n", 0, false},
        // GNU tar unpacks "/etc/x" as "etc/x" below -C and says so.
        {"names rooted at /",
         "tar: Removing leading `/' from member names\n/etc/x\ntar: Removing leading `/' from hard link targets\n", 0,
         true},
        {"names rooted at /, in C.UTF-8",
         "tar: Removing leading \u2018/\u2019 from member names\n/boot/\n/boot/x\n" + fat, 2, true},
        {"names rooted at ../", "tar: Removing leading `../' from member names\n", 0, false},
        {"a decompressor's trailing garbage, status 2",
         "./\ngzip: stdin: decompression OK, trailing garbage ignored\ntar: Child returned status 2\n"
         "tar: Error is not recoverable: exiting now\n",
         2, false},
    };
    const TempDir dir;
    const std::string log = dir.file("log.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(log, c.log);
        // No accepted lines are passed here, so gzip's trailing garbage fails with status 0 and
        // with status 2 alike.
        EXPECT_EQ(unpacking_succeeded(log, c.status), c.succeeded);
    }
    // Status 0 does not make up for a log that cannot be read.
    EXPECT_FALSE(unpacking_succeeded(dir.file("missing.txt"), 0));
}

// The lines the listing found a whole archive brings pass in its unpacking,
// tar's words on its filter's status with them; nothing else does.
TEST(TarLog, AnUnpackingAcceptsTheLinesTheListingFoundAWholeArchiveBrings)
{
    // The accepted lines are written without their newline; the logs below add it where they use
    // them.
    const std::string garbage = "gzip: stdin: decompression OK, trailing garbage ignored";
    const std::string multipart = "lzop: <stdin>: warning: this is a multipart archive (try option '-N')";
    // The block number belongs to the accepted line. With 241 accepted, a lone zero block at 120
    // fails, since there the reading ended at another place than in the listing.
    const std::string lone = "tar: A lone zero block at 241";
    // tar's words after its filter ended with an error. They pass only behind an accepted warning:
    // standing before it, or in a log that lacks it, they leave the filter's status unexplained
    // and the unpacking fails.
    const std::string child = "tar: Child returned status 2\ntar: Error is not recoverable: exiting now\n";
    const struct {
        const char* name;
        std::string log;
        int status;
        // Compared with the log after lzop's pieces are put together, so one whole line here also
        // matches a warning that tar's names have split. An empty list accepts nothing: the
        // garbage log that passes in the first case fails with it.
        std::vector<std::string> accepted;
        // An accepted line excuses itself and tar's words on the filter, no more. "Cannot write"
        // or lzop's "Checksum error" beside it still fails, and so does a first piece whose rest
        // never comes or comes before it, for then the warning is not there.
        bool succeeded;
    } cases[] = {
        {"gzip's trailing garbage", "./\n./etc/\n" + garbage + "\n" + child, 2, {garbage}, true},
        {"gzip's trailing garbage with FAT's complaints",
         "./boot/\ntar: ./boot/a: Cannot change mode to rwxr-xr-x: Operation not permitted\n" + garbage + "\n" + child +
             "tar: Exiting with failure status due to previous errors\n",
         2,
         {garbage},
         true},
        {"the same, not accepted", "./\n" + garbage + "\n" + child, 2, {}, false},
        {"tar's words on the filter before the warning", "./\n" + child + garbage + "\n", 2, {garbage}, false},
        {"the filter's status alone", "./\n" + child, 2, {lone}, false},
        {"another complaint with it",
         "./\n" + garbage + "\ntar: ./a: Cannot write: No space left on device\n" + child,
         2,
         {garbage},
         false},
        {"lzop's parts", "./\n" + multipart + "\n", 0, {multipart}, true},
        // lzop writes its warning in three pieces; tar's names may land between them.
        {"lzop's warning with tar's names between its pieces",
         "./\nlzop: <stdin>: member-1\nmember-2\nwarning: this is a multipart archive (try option '-N')\n"
         "member-3\n" +
             child,
         2,
         {multipart},
         true},
        {"the same, between each piece",
         "lzop: <stdin>: ./a\nwarning: ./b\n./c\nthis is a multipart archive (try option '-N')\n" + child,
         2,
         {multipart},
         true},
        {"a name that starts like the rest",
         "lzop: <stdin>: warning: x\nwarning: this is a multipart archive (try option '-N')\n" + child,
         2,
         {multipart},
         true},
        {"a first piece whose rest never comes",
         "./\nlzop: <stdin>: member-1\nmember-2\n" + child,
         2,
         {multipart},
         false},
        {"lzop's damage, not the warning",
         "lzop: <stdin>: Checksum error\n" + multipart + "\n" + child,
         2,
         {multipart},
         false},
        {"the pieces in another order",
         "warning: this is a multipart archive (try option '-N')\nlzop: <stdin>: member-1\n" + child,
         2,
         {multipart},
         false},
        {"a lone zero block at the end", "./\n" + lone + "\n", 0, {lone}, true},
        {"a lone zero block elsewhere", "./\ntar: A lone zero block at 120\n", 0, {lone}, false},
    };
    const TempDir dir;
    const std::string log = dir.file("log.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(log, c.log);
        EXPECT_EQ(unpacking_succeeded(log, c.status, c.accepted), c.succeeded);
    }
}

// The read-back's second reading of the archive ends as the listing did: its
// error output holds the accepted warning, also where tar's own words landed
// between lzop's pieces, and tar's words on the filter's status after it.
TEST(TarLog, ASecondReadingEndsWholeOnlyWithTheAcceptedWarning)
{
    // The first case holds this line whole. In the second, tar's note on the leading `/' splits it
    // after "lzop: <stdin>: ", so the pieces must be joined before the comparison; the note itself
    // is harmless and passes.
    const std::string multipart = "lzop: <stdin>: warning: this is a multipart archive (try option '-N')";
    const std::string child = "tar: Child returned status 2\ntar: Error is not recoverable: exiting now\n";
    const struct {
        const char* name;
        // The error output itself, not the path of a log, so this test writes no file. No status
        // goes with it either: the text and the accepted lines decide alone.
        std::string errors;
        std::vector<std::string> accepted;
        // True needs the warning in the output, not just in the accepted list: tar's words on the
        // filter alone are not whole. Nor does the warning cover "Cannot open" beside it.
        bool whole;
    } cases[] = {
        {"the warning", multipart + "\n" + child, {multipart}, true},
        {"tar's words between its pieces",
         "lzop: <stdin>: tar: Removing leading `/' from member names\nwarning: this is a multipart archive (try option "
         "'-N')\n" +
             child,
         {multipart},
         true},
        {"not accepted", multipart + "\n" + child, {}, false},
        {"the filter's status alone", child, {multipart}, false},
        {"another complaint",
         multipart + "\ntar: ./a: Cannot open: No such file or directory\n" + child,
         {multipart},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(only_accepted_complaints(c.errors, c.accepted), c.whole);
    }
}
