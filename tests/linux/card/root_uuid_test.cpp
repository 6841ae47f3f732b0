// Finding the new root filesystem's UUID: the listing read whatever the
// locale's dates look like, and asked for again until the link is there.
#include "linux/card/root_uuid.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/env_setting.h"
#include "support/files.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"

using test_kit::Call;
using test_kit::EnvSetting;
using test_kit::read_file;
using test_kit::StandIns;
using test_kit::TempDir;
using test_kit::write_file;

namespace {

std::string fixture(const std::string& name)
{
    return read_file(std::string(QUORVANE_TESTS_DIR) + "/linux/fixtures/uuid/" + name);
}

// Fails unless the recorded calls match in number, order, name, arguments and standard input. The
// return type must stay void, because ASSERT_EQ leaves the function with a plain return.
void expect_calls(const std::vector<Call>& actual, const std::vector<Call>& expected)
{
    // The sizes must agree before the loop, which indexes both vectors by the expected length. A
    // mismatch ends only this helper, and the calling test runs on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        EXPECT_EQ(actual[i].name, expected[i].name);
        EXPECT_EQ(actual[i].args, expected[i].args);
        EXPECT_EQ(actual[i].stdin_record, expected[i].stdin_record);
    }
}

}  // namespace

// The same listing, longer_name.txt, is asked for sdb2 and for sdb20: only sdb20 may get a UUID,
// so a match on the beginning of the target's name would fail here. Two matching links come back
// as one string with nothing between them, and an empty partition name matches nothing.
TEST(ParseUuidListing, KeepsTheLinksWhoseTargetIsExactlyThePartition)
{
    const struct {
        const char* fixture;
        const char* partition;
        const char* uuid;
    } cases[] = {
        {"one_match.txt", "sdb2", "5e1f0a3c-8a7d-4b52-9f4e-1c2d3e4f5a6b"},
        {"long_iso.txt", "sdb2", "5e1f0a3c-8a7d-4b52-9f4e-1c2d3e4f5a6b"},
        {"no_match.txt", "sdb2", ""},
        {"longer_name.txt", "sdb2", ""},
        {"longer_name.txt", "sdb20", "9b8c7d6e-5f4a-4b3c-8d2e-1f0a9b8c7d6e"},
        {"two_matches.txt", "sdb2", "aaaa-1111bbbb-2222"},
        {"one_match.txt", "", ""},
    };
    for (const auto& c : cases) {
        // The partition belongs in the trace because two of the fixtures appear in more than one
        // row.
        SCOPED_TRACE(std::string(c.fixture) + " for " + c.partition);
        EXPECT_EQ(parse_uuid_listing(fixture(c.fixture), c.partition), c.uuid);
    }
}

TEST(ReadRootUuid, ListsTheDeviceManagersDirectoryAsTheUser)
{
    const StandIns stand_ins;
    stand_ins.set_output("ls", fixture("one_match.txt"));

    // The caller passes the whole disk, and the lookup itself turns /dev/sdb into the partition
    // sdb2. One attempt is allowed, so exactly one call can be expected below.
    EXPECT_EQ(read_root_uuid("/dev/sdb", UuidLookup{1, std::chrono::milliseconds(1)}),
              "5e1f0a3c-8a7d-4b52-9f4e-1c2d3e4f5a6b");
    // The recorded command is ls itself, with no sudo before it and nothing on its standard input.
    expect_calls(stand_ins.calls(), {Call{"ls", {"-lah", "/dev/disk/by-uuid"}, ""}});
}

TEST(ReadRootUuid, AsksAgainUntilTheDeviceManagerHasCaughtUp)
{
    // An `ls` of our own that shows the new link only from its third call on.
    const TempDir late;
    write_file(late.file("early.txt"), fixture("no_match.txt"));
    write_file(late.file("late.txt"), fixture("one_match.txt"));
    // Each run adds its line before counting, so runs 1 and 2 count 1 and 2 and print the early
    // listing, while run 3 counts 3 and prints the late one. The files are found through $0,
    // beside the script, and mode 0755 lets it be executed.
    write_file(late.file("ls"),
               "#!/bin/sh\n"
               "dir=$(dirname \"$0\")\n"
               "echo call >>\"$dir/calls\"\n"
               "if [ $(wc -l <\"$dir/calls\") -lt 3 ]; then cat \"$dir/early.txt\"; "
               "else cat \"$dir/late.txt\"; fi\n",
               0755);
    // This directory must come first for its ls to be found, and the script still needs dirname,
    // wc and cat from the path.
    const EnvSetting path("PATH", test_kit::path_with_first(late.path).c_str());
    // Every run appends "call" and a line feed, 5 bytes, so a file of 15 bytes means 3 runs.
    const auto calls = [&] { return read_file(late.file("calls")).size() / 5; };

    EXPECT_EQ(read_root_uuid("/dev/sdb", UuidLookup{5, std::chrono::milliseconds(1)}),
              "5e1f0a3c-8a7d-4b52-9f4e-1c2d3e4f5a6b");
    EXPECT_EQ(calls(), 3u);

    // With fewer attempts than it needs, the answer is empty.
    std::filesystem::remove(late.file("calls"));
    // With the count file gone the script starts again from 1, so both permitted runs still see
    // the early listing.
    EXPECT_EQ(read_root_uuid("/dev/sdb", UuidLookup{2, std::chrono::milliseconds(1)}), "");
    EXPECT_EQ(calls(), 2u);
}

TEST(ReadRootUuid, GivesNothingForADevicePathWithoutAPartitionName)
{
    const StandIns stand_ins;
    stand_ins.set_output("ls", fixture("one_match.txt"));
    EXPECT_EQ(read_root_uuid("sdb", UuidLookup{1, std::chrono::milliseconds(1)}), "");
    EXPECT_TRUE(stand_ins.calls().empty());
}

TEST(RefuseUnusableRootUuid, SaysWhyTheRootCannotBeMounted)
{
    EXPECT_FALSE(refuse_unusable_root_uuid("/dev/sdb", "5e1f0a3c-8a7d-4b52-9f4e-1c2d3e4f5a6b"));
    EXPECT_EQ(refuse_unusable_root_uuid("/dev/sdb", "").value_or(""),
              "The new root filesystem on /dev/sdb2 did not appear in /dev/disk/by-uuid, so it cannot be mounted.");
    // A disk name ending in a digit takes a "p" before the partition number: mmcblk0 gives
    // mmcblk0p2, where sdb gives sdb2.
    EXPECT_EQ(refuse_unusable_root_uuid("/dev/mmcblk0", "holiday-photos2").value_or(""),
              "The new root filesystem on /dev/mmcblk0p2 has the name \"holiday-photos2\" in /dev/disk/by-uuid, which "
              "is not a UUID as mkfs.ext4 makes them: the card may not have kept the filesystem just made on it (a "
              "failing card, or a fake one). Nothing was mounted or unpacked.");
}

// The partition itself, read by root, must hold the ext4 filesystem that the
// device manager's link named; the stand-in blkid answers for it.
TEST(RefuseUnkeptRootFilesystem, HoldsTheNameAgainstWhatThePartitionShows)
{
    const std::string uuid = "5e1f0a3c-8a7d-4b52-9f4e-1c2d3e4f5a6b";
    const std::string not_kept =
        "The card did not keep the filesystem just made on it: it may be failing, or be a fake card that holds less "
        "than it claims. /dev/sdb2 shows ";
    const std::string nothing_done = ", not the new ext4 filesystem \"" + uuid + "\". Nothing was mounted or unpacked.";
    // With status 0 both the type and the UUID decide: an ext4 filesystem with another UUID is
    // refused too. Statuses 2 and 8 still say something about the card, whereas 4 means the probe
    // told nothing, so its message does not blame the card.
    const struct {
        const char* what;
        std::string report;   // blkid's standard output
        const char* status;   // blkid's exit status
        std::string refusal;  // empty: none
    } cases[] = {
        {"the new filesystem", "DEVNAME=/dev/sdb2\nUUID=" + uuid + "\nBLOCK_SIZE=4096\nTYPE=ext4\n", "0", ""},
        {"a foreign signature", "DEVNAME=/dev/sdb2\nUUID=holiday-photos2\nVERSION=2\nTYPE=crypto_LUKS\n", "0",
         not_kept + "a filesystem of type \"crypto_LUKS\" with UUID \"holiday-photos2\"" + nothing_done},
        {"an older ext4", "UUID=9b8c7d6e-5f4a-4b3c-8d2e-1f0a9b8c7d6e\nTYPE=ext4\n", "0",
         not_kept + "a filesystem of type \"ext4\" with UUID \"9b8c7d6e-5f4a-4b3c-8d2e-1f0a9b8c7d6e\"" + nothing_done},
        {"a type without a UUID", "TYPE=ext4\n", "0",
         not_kept + "a filesystem of type \"ext4\" without a UUID" + nothing_done},
        {"no signature", "", "2", not_kept + "no filesystem" + nothing_done},
        {"two signatures", "", "8", not_kept + "more than one kind of filesystem" + nothing_done},
        {"a probe that could not be made", "", "4",
         "The new root filesystem on /dev/sdb2 could not be read back: blkid -p -o export /dev/sdb2 exited with "
         "status 4. Not knowing that the card kept it, nothing was mounted or unpacked."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each row, so that the calls checked at the end are that row's alone.
        const StandIns stand_ins;
        stand_ins.set_output("blkid", c.report);
        // Only rows with a status other than 0 name blkid as the command to fail.
        const EnvSetting fail("STAND_IN_FAIL", std::string(c.status) == "0" ? "" : "blkid");
        const EnvSetting status("STAND_IN_STATUS", c.status);
        const EnvSetting quiet("STAND_IN_QUIET", "yes");

        // An absent refusal becomes the empty string, which is how the table writes "none".
        EXPECT_EQ(refuse_unkept_root_filesystem(SudoPassword{"pw"}, "/dev/sdb", uuid).value_or(""), c.refusal);
        // One call is expected, sudo's, with blkid among its arguments. -k makes sudo ignore
        // cached credentials and -S makes it read the password from standard input, recorded here
        // in shell quoting as pw and a line feed.
        expect_calls(stand_ins.calls(),
                     {Call{"sudo", {"-k", "-S", "blkid", "-p", "-o", "export", "/dev/sdb2"}, "$'pw\\n'"}});
    }
}
