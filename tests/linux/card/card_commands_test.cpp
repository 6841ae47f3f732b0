// The card operations against stand-in tools: which commands they run, with
// which arguments and in which order, what they hand to sudo, and what they
// report when a command fails.
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

#include "linux/archive/archive_listing.h"
#include "linux/archive/archive_kind.h"
#include "linux/card/capacity_probe.h"
#include "linux/card/card_commands.h"
#include "linux/process/command_runner.h"
#include "linux/process/command_words.h"
#include "linux/disk/mount_table.h"
#include "linux/card/root_uuid.h"
#include "support/env_setting.h"
#include "support/files.h"
#include "support/installation_commands.h"
#include "support/machine.h"
#include "support/recording_run.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"
#include "support/listing_shortcuts.h"

using test_kit::unpack_archive;

using test_kit::Call;
using test_kit::EnvSetting;
using test_kit::read_file;
using test_kit::StandIns;
using test_kit::TempDir;
using test_kit::TestUuid;
using test_kit::write_file;

namespace {

// A path a test made in /tmp (a file, a link or an empty directory), removed
// when the test ends, however it ends.
struct RemovedAtEnd {
    std::string path;
    // Uses the error_code overload so that a path already gone, or one that cannot be removed,
    // does not throw out of a destructor. remove() takes a single file, a link itself or an empty
    // directory; a directory with anything in it stays.
    ~RemovedAtEnd()
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

// The space makes the password need quoting in the record, so a password split into words on its
// way to sudo would show up as a mismatch.
const SudoPassword password{"s3cret pass"};
// How bash's printf %q writes the line sudo got on its standard input.
const std::string password_record = "$'s3cret pass\\n'";

Call sudo_call(std::vector<std::string> args)
{
    args.insert(args.begin(), {"-k", "-S"});
    return Call{"sudo", std::move(args), password_record};
}

// Compares whole call records in order: name, arguments and what arrived on standard input. The
// size check is an ASSERT because the loop indexes both lists; it returns only from this helper,
// so the calling test goes on after a mismatch.
void expect_calls(const std::vector<Call>& actual, const std::vector<Call>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        EXPECT_EQ(actual[i].name, expected[i].name);
        EXPECT_EQ(actual[i].args, expected[i].args);
        EXPECT_EQ(actual[i].stdin_record, expected[i].stdin_record);
    }
}

}  // namespace

// The .gz decompressor of now: the fastest installed.
const std::string gz = decompressor_of(archive_kind_of(Compression::gzip));

// The archive's name and the arguments its extension gives tar, read by
// both the choice itself and the tar command unpack_archive runs.
const struct TarCase {
    // The rows probe the edges of the match on the text after the last dot. LZ4 in capitals does
    // not match, tgz and xz fall to the general form, rootfs.gz counts like rootfs.tar.gz, and in
    // /home/user/build.1/rootfs the last dot is in a directory's name, leaving "1/rootfs", which
    // matches nothing.
    const char* archive;
    // Ends in a bundle whose last letter is f, so whatever follows it on the command line is taken
    // as the archive's name. The rows use gz, which must stay defined above this table: objects in
    // one source file are initialised in the order they are written.
    std::vector<std::string> args;
} tar_cases[] = {
    {"/data/rootfs.tar.lz4", {"-I", "lz4", "-xvpf"}},
    {"/data/rootfs.tar.lzo", {"--lzop", "-xvpf"}},
    {"/data/rootfs.gz", {"-I", gz, "-xvpf"}},
    {"/data/rootfs.tar.gz", {"-I", gz, "-xvpf"}},
    {"/data/rootfs.tar.LZ4", {"-xavpf"}},
    {"/data/rootfs.tgz", {"-xavpf"}},
    {"/data/rootfs.tar.xz", {"-xavpf"}},
    {"/home/user/build.1/rootfs", {"-xavpf"}},
    {"rootfs", {"-xavpf"}},
    {"/home/user/My Images/Pi's \"best\" image; $HOME.tar.gz", {"-I", gz, "-xvpf"}},
};

// Tests the choice alone, without starting anything; the same rows are run through unpack_archive
// further down, so a difference between the two points at how the command is assembled.
TEST(TarArguments, FollowTheTextAfterTheLastDotExactly)
{
    for (const auto& c : tar_cases) {
        SCOPED_TRACE(c.archive);
        EXPECT_EQ(tar_arguments_for(c.archive), c.args);
    }
}

// Runs a whole installation, from unmounting to the final checks, and compares every recorded
// command in one go. That catches a step that moved from one operation to another or ran twice,
// which separate tests of each operation could miss.
TEST(CardCommands, RunTheFixedListsInOrderWithThePasswordOnlyOnStandardInput)
{
    const struct {
        const char* device;
        // The partition names are spelled out rather than computed, because the kernel puts a p
        // before the number when the disk's name ends in a digit: /dev/sdb gives /dev/sdb1, but
        // /dev/mmcblk0 gives /dev/mmcblk0p1.
        const char* p1;
        const char* p2;
        const char* p3;
    } disks[] = {
        {"/dev/sdb", "/dev/sdb1", "/dev/sdb2", "/dev/sdb3"},
        {"/dev/mmcblk0", "/dev/mmcblk0p1", "/dev/mmcblk0p2", "/dev/mmcblk0p3"},
    };
    for (const auto& d : disks) {
        SCOPED_TRACE(d.device);
        // Made anew for each disk, so that calls() holds only this disk's commands when it is
        // compared with the expected list.
        const StandIns stand_ins;
        const TestUuid uuid;
        const std::string u = "/tmp/" + uuid.text;
        const std::string archive = "/data/rootfs.tar.lz4";
        // Has to come before the operations: some of them judge what a tool prints, such as the
        // filesystem state from dumpe2fs, and silence would count as a card whose state is not
        // shown.
        test_kit::answer_as_a_healthy_card(stand_ins, uuid.text);

        // A CardOutcome holds a value only when something went wrong, so EXPECT_FALSE here means
        // that the step succeeded.
        EXPECT_FALSE(unmount_card(password, d.device));
        EXPECT_FALSE(probe_card_capacity(password, d.device));
        EXPECT_FALSE(make_partitions(password, d.device));
        EXPECT_FALSE(format_partitions(password, d.device));
        EXPECT_FALSE(refuse_unkept_root_filesystem(password, d.device, uuid.text));
        EXPECT_FALSE(mount_partitions(password, d.device, uuid.text, test_kit::trusting_mount_checks()));
        EXPECT_FALSE(check_mounted_root(password, d.device));
        EXPECT_FALSE(unpack_archive(password, uuid.text, archive));
        EXPECT_FALSE(finish_setup(password, d.device, uuid.text, test_kit::read_back_archive(archive),
                                  test_kit::trusting_mount_checks()));

        std::vector<Call> expected;
        // The expected list is written without sudo's options; sudo_call adds them and the
        // password record, so each command is also held to having been run through sudo with the
        // password on standard input.
        for (const test_kit::Command& command :
             test_kit::installation_commands({d.device, d.p1, d.p2, d.p3}, u, {"-I", "lz4", "-xvpf"}, archive)) {
            expected.push_back(sudo_call(command));
        }
        expect_calls(stand_ins.calls(), expected);
        // A process's arguments can normally be read by other local users, so the password must
        // not be part of one. Searching for a piece of it also finds it inside a longer argument.
        for (const Call& call : stand_ins.calls()) {
            for (const std::string& arg : call.args) EXPECT_EQ(arg.find("s3cret"), std::string::npos) << arg;
        }
        // What sudo printed went to the log, which is the invoking user's.
        EXPECT_TRUE(std::filesystem::exists(log_path_of(uuid.text)));
    }
}

// Checks the full tar command: fixed options, then the extension's arguments, then the archive.
// The row with spaces, quotes, a semicolon and $HOME shows that the path reaches tar unchanged as
// one argument, with no shell splitting or expanding it.
TEST(UnpackArchive, HandsTarTheArgumentsOfTheExtensionAndTheArchiveAsOneArgument)
{
    for (const auto& c : tar_cases) {
        SCOPED_TRACE(c.archive);
        const StandIns stand_ins;
        const TestUuid uuid;
        EXPECT_FALSE(unpack_archive(password, uuid.text, c.archive));

        std::vector<std::string> expected{
            "tar", "-C", "/tmp/" + uuid.text, "--numeric-owner", "--xattrs", "--xattrs-include=*"};
        // The order matters: the extension's arguments end with the f that takes a file name, so
        // the archive must come directly after them, as the last argument.
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        expected.push_back(c.archive);
        expect_calls(stand_ins.calls(), {sudo_call(expected)});
    }
}

// Makes real archives with the real tar and then looks only at whether the unpacking command
// contains --acls. The decision therefore has to come from the archive's content, since the names
// say nothing that the code could go by.
TEST(UnpackArchive, AsksForAclsOnlyWhenTheArchiveHoldsAclRecords)
{
    // With --acls tar would drop the ACLs that an archive keeps as plain
    // extended attributes, so only archives with ACL records get it.
    const TempDir work;
    std::filesystem::create_directories(work.file("tree/etc"));
    write_file(work.file("tree/etc/shared.conf"), "shared\n");
    // Gives one file an ACL entry for a numeric user, which needs no such account on the machine.
    // The ACL is what the archives below keep, as ACL records, as plain attributes or not at all,
    // depending on the options tar gets.
    const auto acl_set =
        run_command("setfacl", {"-m", "u:4322:rw", work.file("tree/etc/shared.conf")}, InheritInput{}, CaptureOutput{});
    // Without the ACL on the file, the rows that expect --acls could not hold, so the test stops
    // here and shows setfacl's own words, for example when the filesystem of the temporary
    // directory does not support ACLs.
    ASSERT_EQ(std::get<CommandResult>(acl_set).exit_code, 0) << std::get<CommandResult>(acl_set).stderr_text;
    const struct {
        const char* name;
        // What tar is given when the archive is made. An empty list means that no archive is made
        // at all, which is how the last row gets a missing file.
        std::vector<std::string> options;
        bool acls;
    } cases[] = {
        {"records.tar.lz4", {"--acls", "-I", "lz4"}, true},
        {"records and attributes.tar.gz", {"--acls", "--xattrs", "-z"}, true},
        {"attributes only.tar.lzo", {"--xattrs", "--lzop"}, false},
        {"none.tar.gz", {"-z"}, false},
        {"missing.tar.gz", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = work.file(c.name);
        // A missing archive must not make the look for ACL records fail the unpacking: the command
        // is still run, without --acls, and it is left to tar to complain.
        if (!c.options.empty()) {
            std::vector<std::string> args{"-C", work.file("tree")};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), {"-cf", archive, "."});
            test_kit::output_of("tar", args);
        }
        // Created after the archive is written, so that the tar above is the real one and the
        // single recorded call is the unpacking.
        const StandIns stand_ins;
        const TestUuid uuid;
        EXPECT_FALSE(unpack_archive(password, uuid.text, archive));

        const auto calls = stand_ins.calls();
        ASSERT_EQ(calls.size(), 1u);
        const auto& args = calls[0].args;
        // Looks for the option anywhere in the command, so this test does not tie down its place;
        // the archive, however, must still be the last argument.
        EXPECT_EQ(std::find(args.begin(), args.end(), "--acls") != args.end(), c.acls);
        EXPECT_EQ(args.back(), archive);
    }
}

// Every parted call fails here, yet the outcome must describe the first, mklabel, while the count
// of four shows that the later commands were still run. Reporting the last failure instead would
// hide the cause behind its consequences.
TEST(CardCommands, ReportTheFirstFailedCommandAndStillRunTheRest)
{
    const StandIns stand_ins;
    const EnvSetting fail("STAND_IN_FAIL", "parted");
    const EnvSetting status("STAND_IN_STATUS", "3");

    const CardOutcome outcome = make_partitions(password, "/dev/sdb");

    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->command, "parted /dev/sdb mklabel msdos --script");
    EXPECT_EQ(outcome->reason, "exited with status 3");
    EXPECT_EQ(outcome->error_tail, "parted: simulated failure");
    // Partitioning writes no log, so the path is empty and describe_failure leaves out the closing
    // sentence that says where the full output is.
    EXPECT_EQ(outcome->log_path, "");
    EXPECT_EQ(stand_ins.calls().size(), 4u);
    EXPECT_EQ(describe_failure(*outcome),
              "parted /dev/sdb mklabel msdos --script exited with status 3.\n"
              "parted: simulated failure");
}

TEST(CardCommands, ReportOnlyTheLastLinesOfTheErrorsWithoutSudosPrompt)
{
    // A sudo that asks for the password, as it does for a user, then fails
    // with a long complaint.
    const TempDir fake;
    // The third argument is the program, after -k and -S, so the fake can sign its lines with it.
    // The prompt has no newline at its end, so the first line of errors shares its line, and cat
    // takes in the password before the complaints begin.
    write_file(fake.file("sudo"),
               "#!/bin/sh\n"
               "printf '[sudo] password for pi: ' >&2\n"
               "cat >/dev/null\n"
               "for i in 1 2 3 4 5 6 7; do echo \"$3: line $i\" >&2; done\n"
               "exit 1\n",
               0755);
    // The fake's directory only goes in front of the old PATH, so sudo is replaced while the
    // programs the script itself needs, such as cat, are still found.
    const EnvSetting path("PATH", test_kit::path_with_first(fake.path).c_str());

    const CardOutcome outcome = format_partitions(password, "/dev/sdb");

    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error_tail,
              "mkfs.ext4: line 3\nmkfs.ext4: line 4\nmkfs.ext4: line 5\n"
              "mkfs.ext4: line 6\nmkfs.ext4: line 7");
    // The password never shows up in what the user reads.
    EXPECT_EQ(describe_failure(*outcome).find("s3cret"), std::string::npos);

    // Now the only line is "[sudo] password for pi: mkfs.ext4: failed". It must be kept for the
    // complaint and lose just the prompt, so dropping the whole line would be as wrong as showing
    // it unchanged.
    write_file(fake.file("sudo"), "#!/bin/sh\nprintf '[sudo] password for pi: ' >&2\necho \"$3: failed\" >&2\nexit 1\n",
               0755);
    const CardOutcome short_outcome = format_partitions(password, "/dev/sdb");
    ASSERT_TRUE(short_outcome);
    EXPECT_EQ(short_outcome->error_tail, "mkfs.ext4: failed");
}

// Both umount calls fail, and the outcome names the one for the first partition. Stopping there
// would leave the second partition mounted while the card is about to be rewritten.
TEST(CardCommands, ReportAFailedUnmountButStillRunTheSecond)
{
    const StandIns stand_ins;
    const EnvSetting fail("STAND_IN_FAIL", "umount");
    const CardOutcome outcome = unmount_card(password, "/dev/sdb");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->command, "umount /dev/sdb1");
    EXPECT_EQ(stand_ins.calls().size(), 2u);
}

TEST(CardCommands, ReportASudoThatCannotBeStarted)
{
    const TempDir empty;
    // PATH holds just an empty directory, so sudo itself is not found. The report still names the
    // command sudo was to run, because that is the step that did not happen, and puts sudo and the
    // system's error in the reason.
    const EnvSetting path("PATH", empty.path.c_str());
    const CardOutcome outcome = format_partitions(password, "/dev/sdb");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->command, "mkfs.ext4 -F /dev/sdb2");
    EXPECT_EQ(outcome->reason, "could not be started (sudo: No such file or directory)");
}

TEST(UnpackArchive, ReportsAFailedTarWithTheEndOfItsLog)
{
    const StandIns stand_ins;
    const EnvSetting fail("STAND_IN_FAIL", "tar");
    const EnvSetting status("STAND_IN_STATUS", "2");
    // The members tar listed before it failed are in the log, not in the
    // message; the decompressor's complaint is.
    stand_ins.set_output("tar", "./\n./etc/\n./etc/hostname\ngzip: stdin: unexpected end of file\n");
    const TestUuid uuid;

    const CardOutcome outcome = unpack_archive(password, uuid.text, "/data/rootfs.tar.gz");

    ASSERT_TRUE(outcome);
    const std::string log = "/tmp/" + uuid.text + "-log.txt";
    EXPECT_EQ(outcome->log_path, log);
    // The message quotes --xattrs-include=* as a shell would need it, although tar gets it without
    // quotes. Of the log it shows the complaints of gzip and tar and leaves out the member names.
    EXPECT_EQ(describe_failure(*outcome), "tar -C /tmp/" + uuid.text +
                                              " --numeric-owner --xattrs '--xattrs-include=*' -I " + gz +
                                              " -xvpf /data/rootfs.tar.gz"
                                              " exited with status 2.\n"
                                              "gzip: stdin: unexpected end of file\n"
                                              "tar: simulated failure\n"
                                              "Its full output is in " +
                                              log + ".");
    // The log keeps everything in the order it was written, the member names as well as the
    // complaints, so nothing left out of the message is lost.
    EXPECT_EQ(read_file(log),
              "./\n./etc/\n./etc/hostname\ngzip: stdin: unexpected end of file\ntar: simulated failure\n");
}

// Boot attribute complaints pass only with tar's status for them; the
// judging of the log itself is tar_log's.
TEST(UnpackArchive, PassesOverBootAttributeComplaintsOnlyWithStatusTwo)
{
    // A FAT filesystem cannot store owners, so changing them under ./boot/ is refused. tar carries
    // on, ends with its general "previous errors" line and exits with status 2.
    const std::string boot_complaints =
        "./boot/\n./boot/config.txt\n"
        "tar: ./boot/config.txt: Cannot change ownership to uid 0, gid 0: Operation not permitted\n"
        "tar: Exiting with failure status due to previous errors\n";
    const struct {
        const char* name;
        const char* status;
        bool fails;
    } cases[] = {
        {"boot attributes only", "2", false},
        {"boot attributes, but a fatal status", "1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StandIns stand_ins;
        const EnvSetting fail("STAND_IN_FAIL", "tar");
        const EnvSetting status("STAND_IN_STATUS", c.status);
        const EnvSetting quiet("STAND_IN_QUIET", "1");
        stand_ins.set_output("tar", boot_complaints);
        const TestUuid uuid;

        const CardOutcome outcome = unpack_archive(password, uuid.text, "/data/rootfs.tar.gz");

        // Both rows have the same log, so the status alone decides: 2 passes with these
        // complaints, 1 does not.
        EXPECT_EQ(outcome.has_value(), c.fails);
    }
}

TEST(UnpackArchive, DoesNotStartTarWhenTheLogCannotBeOpened)
{
    const StandIns stand_ins;
    const TestUuid uuid;
    // A directory where the log should go cannot be opened for writing.
    std::filesystem::create_directory(log_path_of(uuid.text));

    const CardOutcome outcome = unpack_archive(password, uuid.text, "/data/rootfs.tar.gz");

    ASSERT_TRUE(outcome);
    // The log is opened before tar is started, so a failure to open it is reported in the words of
    // a command that could not be started, with the log's path and the system's error. log_path
    // stays empty, since there is no log to send the user to.
    EXPECT_EQ(outcome->reason, "could not be started (" + log_path_of(uuid.text) + ": Is a directory)");
    EXPECT_EQ(outcome->log_path, "");
    EXPECT_TRUE(stand_ins.calls().empty());
}

// Only the form mkfs.ext4 gives a UUID may name a directory in /tmp: a card
// can show any name at all.
TEST(CardCommands, TakeOnlyTheFormMkfsGivesARootUuid)
{
    // A usable UUID is 36 characters: lower-case hex digits in groups of 8, 4, 4, 4 and 12 joined
    // by hyphens. The bad rows mostly break one rule each: capitals, 35 or 37 characters, a hyphen
    // one place late at the right length, a g, and a slash that would make the name a path of two
    // parts.
    const struct {
        const char* uuid;
        bool usable;
    } cases[] = {
        {"5e1f0a3c-8a7d-4b52-9f4e-1c2d3e4f5a6b", true},
        {"5E1F0A3C-8A7D-4B52-9F4E-1C2D3E4F5A6B", false},
        {"5e1f0a3c-8a7d-4b52-9f4e-1c2d3e4f5a6", false},
        {"5e1f0a3c-8a7d-4b52-9f4e-1c2d3e4f5a6b0", false},
        {"5e1f0a3c8-a7d-4b52-9f4e-1c2d3e4f5a6b", false},
        {"5e1f0a3c-8a7d-4b52-9f4e-1c2d3e4f5a6g", false},
        {"holiday-photos2", false},
        {"..", false},
        {"5e1f0a3c-8a7d-4b52-9f4e-1c2d3e4f5/6b", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uuid);
        EXPECT_EQ(is_valid_root_uuid(c.uuid), c.usable);
    }
}

TEST(CardCommands, RunNothingOnTheMountDirectoryWithAnUnusableUuid)
{
    // Joined to /tmp/, these would lead elsewhere: "" and "." give /tmp itself, ".." gives the
    // root directory, and "../etc" gives /etc. With a removal and mounts run as root on that path,
    // each operation has to refuse by itself rather than count on an earlier one having done so.
    for (const char* uuid : {"", ".", "..", "a/b", "../etc", "holiday-photos2"}) {
        SCOPED_TRACE(std::string("uuid \"") + uuid + "\"");
        const StandIns stand_ins;

        const CardOutcome mounted = mount_partitions(password, "/dev/sdb", uuid);
        const CardOutcome unpacked = unpack_archive(password, uuid, "/data/rootfs.tar.gz");
        const CardOutcome finished = finish_setup(password, "/dev/sdb", uuid, {"/data/rootfs.tar.gz"});
        const CardOutcome cleaned_up = clean_up_mount(password, "/dev/sdb", uuid);

        EXPECT_TRUE(stand_ins.calls().empty());
        // All four must hold a failure before any is dereferenced below; reading an empty one
        // would be undefined behaviour.
        ASSERT_TRUE(mounted && unpacked && finished && cleaned_up);
        EXPECT_EQ(describe_failure(*mounted), std::string("mount was not run, because the new root filesystem has no "
                                                          "usable UUID (\"") +
                                                  uuid + "\").");
        EXPECT_EQ(unpacked->command, "tar");
        EXPECT_EQ(finished->command, "umount");
    }
}

TEST(CardCommands, NeverRemoveTheMountDirectoryWhileSomethingIsMountedInIt)
{
    if (!test_kit::is_root()) GTEST_SKIP() << "skipped: needs root to mount a tmpfs";
    const TestUuid uuid;
    const std::string u = "/tmp/" + uuid.text;
    std::filesystem::create_directories(u + "/boot");
    // The witness: if either list removed the directory's content in spite of the mount, this file
    // would be gone at the end.
    write_file(u + "/card-file", "still here");
    // The stand-in umount succeeds without unmounting: the mount stays, as
    // after a lazy or stacked mount, and rm must not reach into it.
    ASSERT_EQ(std::get<CommandResult>(
                  run_command("mount", {"-t", "tmpfs", "tmpfs", u + "/boot"}, InheritInput{}, CaptureOutput{}))
                  .exit_code,
              0);
    // Declared before stand_ins and so destroyed after it, which leaves the umount here to the
    // real program. It deletes the tree only once nothing is mounted in it, because remove_all
    // would otherwise go on into the mounted filesystem.
    struct Cleanup {
        std::string u;
        ~Cleanup()
        {
            run_command("umount", {u + "/boot"}, InheritInput{}, CaptureOutput{});
            std::error_code ignored;
            if (!has_mount_at_or_below(u)) std::filesystem::remove_all(u, ignored);
        }
    } cleanup{u};

    const StandIns stand_ins;
    // The trusting checks let finish_setup get as far as the removal. The look for something still
    // mounted is made all the same, which is why a umount that reports success is not enough for
    // rm to run.
    const CardOutcome finished =
        finish_setup(password, "/dev/sdb", uuid.text, {"/data/rootfs.tar.gz"}, test_kit::trusting_mount_checks());
    ASSERT_TRUE(finished);
    EXPECT_EQ(describe_failure(*finished),
              "rm -rf " + u + " was not run, because something is still mounted at or below " + u + ".");
    const CardOutcome mounted = mount_partitions(password, "/dev/sdb", uuid.text, test_kit::trusting_mount_checks());
    ASSERT_TRUE(mounted);
    EXPECT_EQ(mounted->command, "rm -rf " + u);

    // Neither list removed anything; mount_partitions still ran its other steps.
    std::vector<std::string> programs;
    // Index 2 is the program, after sudo's -k and -S.
    for (const Call& call : stand_ins.calls()) programs.push_back(call.args.at(2));
    // The first four are finish_setup's flushes and unmounts, the last four mount_partitions
    // making and mounting its two directories. There is no rm from either, and finish_setup went
    // on to none of its checks of the card.
    EXPECT_EQ(programs,
              (std::vector<std::string>{"sync", "sync", "umount", "umount", "mkdir", "mount", "mkdir", "mount"}));
    EXPECT_EQ(read_file(u + "/card-file"), "still here");
}

// What another user could plant in /tmp under the public UUID before root
// mounts there, or name with a card that shows that UUID: root removes none
// of it and mounts nothing, and what a link points at stays. Planted again
// just after the mkdir, it is caught by the look that follows.
TEST(MountPartitions, StopsWhenTheMountDirectoryIsNotRootsOwnDirectory)
{
    const TempDir users_files;
    write_file(users_files.file("precious"), "the user's own\n");
    const struct {
        const char* what;
        // Puts the foreign object at the mount directory's path. It is called either before
        // mount_partitions or from inside it, so it must work with nothing else there.
        std::function<void(const std::string&)> plant;
        // The early look gives a link and a file the same words, while the look after mkdir tells
        // them apart, so the two texts are kept in separate fields.
        const char* kind;    // as the look before the mount says it
        const char* reason;  // as the look after mkdir says it
        bool needs_root;
    } rows[] = {
        {"a link to a directory",
         [&](const std::string& u) { std::filesystem::create_directory_symlink(users_files.path, u); },
         "a symbolic link or a file", " is a symbolic link, which someone else may have put there", false},
        {"a file", [](const std::string& u) { write_file(u, "x"); }, "a symbolic link or a file", " is not a directory",
         false},
        {"a directory of another user's",
         [](const std::string& u) {
             std::filesystem::create_directory(u);
             write_file(u + "/theirs", "the user's own\n");
             // Numeric ids need no account on the machine, but giving a directory away needs root.
             // An ASSERT in a lambda leaves just the lambda, so after a failure here the test
             // would go on.
             ASSERT_EQ(::chown(u.c_str(), 4321, 4321), 0);
         },
         "another user's directory", " belongs to user 4321, not to root", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.needs_root && !test_kit::is_root()) {
            std::cout << "skipped: needs root to give a directory to another user\n";
            // Skips this row alone; GTEST_SKIP would end the test, and the rows that need no root
            // would be lost with it.
            continue;
        }
        for (const bool after_mkdir : {false, true}) {
            SCOPED_TRACE(after_mkdir ? "planted just after mkdir" : "there before the mount");
            const TestUuid uuid;
            const std::string u = "/tmp/" + uuid.text;
            struct Unplant {
                std::string u;
                ~Unplant()
                {
                    std::error_code ignored;
                    // The file goes first because remove() takes a directory only when it is
                    // empty. When u is the planted link, this path leads into users_files, where
                    // there is no such name, so nothing is removed there.
                    std::filesystem::remove(u + "/theirs", ignored);
                    std::filesystem::remove(u, ignored);
                }
            } unplant{u};
            // Starts from the real checks, since they are what is tested here; the late case
            // replaces just the one for the directory.
            MountChecks checks = system_mount_checks();
            if (after_mkdir) {
                checks.directory = [&row](const std::string& directory) {
                    row.plant(directory);
                    return refuse_unless_roots_directory(directory);
                };
            } else {
                row.plant(u);
            }
            const StandIns stand_ins;

            const CardOutcome mounted = mount_partitions(password, "/dev/sdb", uuid.text, checks);

            ASSERT_TRUE(mounted);
            if (after_mkdir) {
                EXPECT_EQ(describe_failure(*mounted),
                          "mount /dev/sdb2 " + u + " was not run, because " + u + row.reason + ".");
                // Only mkdir ran: with nothing there at the start there was nothing to remove, and
                // the look stops the list before the first mount.
                expect_calls(stand_ins.calls(), {sudo_call({"mkdir", "-p", u})});
            } else {
                EXPECT_EQ(describe_failure(*mounted), "rm -rf " + u + " was not run, because " + u + " is " + row.kind +
                                                          ", which someone else may have put there; it was left as "
                                                          "it is and nothing was mounted.");
                EXPECT_TRUE(stand_ins.calls().empty()) << stand_ins.record();
            }
            // For the link row this shows that neither the look nor a removal went through the
            // link to what it points at.
            EXPECT_EQ(read_file(users_files.file("precious")), "the user's own\n");
            if (row.needs_root) {
                EXPECT_EQ(read_file(u + "/theirs"), "the user's own\n");
            }
        }
    }
}

// A mount that failed for a reason that does not say the card could not be
// read gives mount's own words, after what to check, and blames nothing.
// (A card that cannot be read: mount_failure_test and the loop card.)
TEST(MountPartitions, GivesMountsOwnWordsWhenTheyDoNotBlameTheCard)
{
    const TestUuid uuid;
    const std::string u = "/tmp/" + uuid.text;
    const StandIns stand_ins;
    const EnvSetting fail("STAND_IN_FAIL", "mount");
    const EnvSetting status("STAND_IN_STATUS", "32");

    const CardOutcome mounted = mount_partitions(password, "/dev/sdb", uuid.text, test_kit::trusting_mount_checks());

    ASSERT_TRUE(mounted);
    EXPECT_EQ(describe_failure(*mounted),
              "The card's new filesystem could not be mounted, but nothing says the card could not be read: mount's "
              "own words are below. Check that this computer can mount FAT and ext4 filesystems (their kernel "
              "modules), and that nothing else is using the card, then try again.\nmount /dev/sdb2 " +
                  u + " exited with status 32.\nmount: simulated failure");
    // Its words leave no bad superblock open, so the partition is not probed.
    for (const test_kit::Command& command : test_kit::sudo_commands(stand_ins.calls())) {
        EXPECT_NE(command.front(), "blkid");
    }
}

TEST(MountPartitions, StopsWhenTheMountDidNotLandAtTheMountDirectory)
{
    if (!test_kit::is_root()) GTEST_SKIP() << "skipped: needs root for a directory that belongs to root";
    const TestUuid uuid;
    const std::string u = "/tmp/" + uuid.text;
    std::filesystem::create_directory(u);
    const RemovedAtEnd unmake{u};
    // The stand-in mount mounts nothing, as a mount carried elsewhere would
    // leave nothing at the mount directory.
    const StandIns stand_ins;

    // No checks are passed, so the default ones apply, and they look in the kernel's mount table.
    // A mount that exits with 0 is thus not believed until the table shows it.
    const CardOutcome mounted = mount_partitions(password, "/dev/sdb", uuid.text);

    ASSERT_TRUE(mounted);
    EXPECT_EQ(
        describe_failure(*mounted),
        "mount /dev/sdb2 " + u + " did not take effect: the kernel's mount table shows nothing mounted at " + u + ".");
    // The removal of the directory that was already there, the mkdir and the first mount. Going on
    // would make the boot directory, and later unpack, on this computer's disk instead of the
    // card.
    EXPECT_EQ(stand_ins.calls().size(), 3u) << "nothing may follow the mount";
}

// What another user could plant at the log's public name before tar runs:
// tar never starts, at once, and the user's own file stays as it was.
TEST(UnpackArchive, StopsAtOnceWhenSomethingIsPlantedAsItsLog)
{
    const TempDir users_files;
    write_file(users_files.file("precious"), "the user's own\n");
    const struct {
        const char* what;
        std::function<void(const std::string&)> plant;
        const char* kind;
    } rows[] = {
        {"a link",
         [&](const std::string& log) { ASSERT_EQ(::symlink(users_files.file("precious").c_str(), log.c_str()), 0); },
         "a symbolic link"},
        {"a pipe", [](const std::string& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0); },
         "not a plain file (a pipe, a socket or a device)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const StandIns stand_ins;
        const TestUuid uuid;
        const std::string log = log_path_of(uuid.text);
        row.plant(log);
        const RemovedAtEnd unplant{log};
        // On a thread, so that a wait for the pipe's reader fails the test
        // instead of hanging it; a reader then lets the wait end.
        auto call = std::async(std::launch::async,
                               [&] { return unpack_archive(password, uuid.text, "/data/rootfs.tar.gz", false); });
        // Opening a pipe for writing waits until someone opens it for reading, which may never
        // happen. Five seconds is far more than a refusal needs, so running out of them means that
        // the call is stuck in that wait.
        if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Opening the reading end with O_NONBLOCK returns at once and lets the waiting writer
            // go on. The reader is closed only after the call has ended, so that the writer does
            // not lose it halfway.
            const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
            call.wait();
            if (reader >= 0) ::close(reader);
            ADD_FAILURE() << "unpack_archive waited on " << row.what;
        }
        const CardOutcome outcome = call.get();

        ASSERT_TRUE(outcome);
        // The reason names what was found at the log's path. Following the link would have let
        // tar's output overwrite the file it points at, which is why the content of that file is
        // compared below as well.
        EXPECT_EQ(outcome->reason, "was not run, because its log " + log + " is " + row.kind +
                                       ", which someone else may have put there");
        EXPECT_TRUE(stand_ins.calls().empty());
        EXPECT_EQ(read_file(users_files.file("precious")), "the user's own\n");
    }
}

// A card that did not keep what was written: finishing fails with the words
// that say so, and still puts the card away. A check that could not be made
// leaves the card unchecked, never good.
TEST(FinishSetup, FailsWhenTheCardDidNotKeepWhatWasWritten)
{
    const TestUuid uuid;
    const std::string u = "/tmp/" + uuid.text;
    const std::string fixtures = std::string(QUORVANE_TESTS_DIR) + "/linux/fixtures/card_checks/";
    // Two openings that must not be mixed up: verdict says that the card is bad and is for
    // evidence of damage, unchecked says that nothing is known because a check could not be made.
    const std::string verdict =
        "The card could not be written: it may be failing, or be a fake card that holds less than it claims.\n";
    const std::string unchecked = "The card could not be checked after writing, so it cannot be called good.\n";
    // The read-back between the flush and the checks: the card mounted
    // read-only, compared by tar, and put away.
    const std::vector<std::string> every_check{"sync",   "sync",     "umount", "umount",  "blockdev", "mkdir",
                                               "mount",  "mount",    "tar",    "sync",    "sync",     "umount",
                                               "umount", "dumpe2fs", "e2fsck", "fsck.fat"};
    // What remains when blockdev fails: with the kernel's copies still in memory, a read-back
    // could compare those instead of the card, so it is left out, while the filesystem checks
    // still run.
    const std::vector<std::string> no_read_back{"sync",     "sync",     "umount", "umount",
                                                "blockdev", "dumpe2fs", "e2fsck", "fsck.fat"};
    // When the read-only mounts fail, just the comparison is dropped. The flushes and unmounts
    // after it still run, so a half-made read-back is put away before the filesystem checks.
    std::vector<std::string> no_compare = every_check;
    no_compare.erase(std::find(no_compare.begin(), no_compare.end(), "tar"));
    const std::string differs = "The card gave back different data than was written to it (";
    const std::string e2fsck_findings =
        "Block bitmap differences:  -(8--15)\nFix? no\n/dev/sdb2: ********** WARNING: Filesystem still has "
        "errors **********";
    const struct {
        const char* what;
        // An empty name matches no program, so every command succeeds; the row for errors recorded
        // on root needs this, because there the evidence is in what dumpe2fs prints.
        const char* failing;  // the program that fails
        // Each program has its own meaning for a status. tar gives 1 for differences and 2 for a
        // comparison it could not make. e2fsck gives a sum of bits: 12 is 8 + 4, and the 4 means
        // errors left on the filesystem, so it counts as damage, while 8 alone leaves the card
        // unchecked.
        const char* status;
        const char* header;  // the dumpe2fs fixture
        std::string message;
        // The programs expected in order, which shows what each failure skips. A failed sync still
        // unmounts both partitions but ends there, since the card is already known not to have
        // taken the data.
        std::vector<std::string> programs;
        // Rows that leave it out print nothing. In the one that sets it, the mode difference under
        // ./boot/ is passed over, as FAT keeps no modes, and the first real difference,
        // usr/lib/x.so, is named; the later ./etc/y is not.
        std::string compared = "";  // what tar -d prints
    } cases[] = {
        {"a write-back error",
         "sync",
         "1",
         "clean.txt",
         verdict + "sync -f " + u + "/boot exited with status 1.\nsync: simulated failure",
         {"sync", "sync", "umount", "umount"}},
        {"errors recorded on root", "", "1", "clean_with_errors.txt",
         verdict + "dumpe2fs -h /dev/sdb2 shows that the root filesystem recorded errors (its state is \"clean with " +
             "errors\").\nFilesystem state: clean with errors\nFS Error count: 2\nFirst error function: " +
             "ext4_journal_check_start\nLast error function: ext4_end_bio",
         every_check},
        {"the kernel's copies could not be dropped", "blockdev", "1", "clean.txt",
         unchecked + "blockdev --flushbufs /dev/sdb /dev/sdb2 /dev/sdb1 exited with status 1.\nblockdev: simulated "
                     "failure",
         no_read_back},
        {"content read back differs", "tar", "1", "clean.txt",
         differs + "usr/lib/x.so: its content differs). The card is failing or counterfeit: use another card.",
         every_check, "./boot/config.txt: Mode differs\n./usr/lib/x.so: Contents differ\n./etc/y: Size differs\n"},
        {"the read-back could not be mounted", "mount", "32", "clean.txt",
         unchecked + "mount -o ro,noload /dev/sdb2 " + u + "-check exited with status 32.\nmount: simulated failure",
         no_compare},
        {"the read-back could not be made", "tar", "2", "clean.txt",
         unchecked + "tar -d -C " + u + "-check --numeric-owner --xattrs '--xattrs-include=*' -I " +
             decompressor_of(archive_kind_of(Compression::gzip)) + " -f /data/rootfs.tar.gz " +
             "exited with status 2.\ntar: simulated failure",
         every_check},
        {"errors found on root", "e2fsck", "4", "clean.txt",
         verdict + "e2fsck -fn /dev/sdb2 found errors in the root filesystem.\n" + e2fsck_findings, every_check},
        {"errors found on root of a card that wraps its writes", "e2fsck", "12", "clean.txt",
         verdict + "e2fsck -fn /dev/sdb2 found errors in the root filesystem.\n" + e2fsck_findings, every_check},
        {"root could not be checked", "e2fsck", "8", "clean.txt",
         unchecked + "e2fsck -fn /dev/sdb2 exited with status 8.\ne2fsck: simulated failure", every_check},
        {"errors found on boot", "fsck.fat", "1", "clean.txt",
         verdict + "fsck.fat -n /dev/sdb1 found errors in the boot filesystem.", every_check},
        {"boot could not be checked", "fsck.fat", "6", "clean.txt",
         unchecked + "fsck.fat -n /dev/sdb1 exited with status 6.\nfsck.fat: simulated failure", every_check},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StandIns stand_ins;
        const EnvSetting fail("STAND_IN_FAIL", c.failing);
        const EnvSetting status("STAND_IN_STATUS", c.status);
        stand_ins.set_output("dumpe2fs", read_file(fixtures + c.header));
        // Printed in every row, also where e2fsck succeeds or exits with 8, so the judgement has
        // to come from the status and not from these words. The "Pass 1" line is progress and must
        // not appear in the message.
        stand_ins.set_output("e2fsck", "Pass 1: Checking inodes, blocks, and sizes\n" + e2fsck_findings + "\n");
        stand_ins.set_output("tar", c.compared);

        const CardOutcome finished =
            finish_setup(password, "/dev/sdb", uuid.text, {"/data/rootfs.tar.gz"}, test_kit::trusting_mount_checks());

        ASSERT_TRUE(finished);
        EXPECT_EQ(describe_failure(*finished), c.message);
        std::vector<std::string> programs;
        for (const Call& call : stand_ins.calls()) programs.push_back(call.args.at(2));
        // Checked besides the message, because a failure must not keep the card from being
        // unmounted, and that does not show in the text.
        EXPECT_EQ(programs, c.programs);
    }
}

// The probe's blocks kept in the swap area are read again right after the
// kernel's copies are dropped and before the filesystems' checks; a look
// that could not be made leaves the card unchecked. (A card that lost them:
// capacity_probe_test, on a fake card.)
TEST(FinishSetup, LooksAgainAtTheProbesKeptBlocksAfterTheFlush)
{
    const TestUuid uuid;
    const std::string probe = installed_probe_path();
    // Both numbers are above 2147483647, so passing them through a signed 32-bit type would change
    // them, and the command would no longer match the decimal text in look.
    const KeptProbeBlocks kept{"00112233445566778899aabbccddeeff", {4294963200u, 4227854336u}};
    // The command as sudo_commands gives it, without sudo's own options. The identifier and the
    // numbers must arrive in the order in which kept holds them.
    const test_kit::Command look = {probe,        "--again",   "/dev/sdb", "00112233445566778899aabbccddeeff",
                                    "4294963200", "4227854336"};
    const std::string fixtures = std::string(QUORVANE_TESTS_DIR) + "/linux/fixtures/card_checks/";
    const struct {
        const char* what;
        const char* status;  // of the probe; null: it succeeds
        std::string message;
    } cases[] = {
        {"the blocks came back", nullptr, ""},
        {"the look could not be made", "2",
         "The card could not be checked after writing, so it cannot be called good.\n" +
             describe_command(probe, {look.begin() + 1, look.end()}) + " exited with status 2.\n" + probe +
             ": simulated failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StandIns stand_ins;
        // With an empty name no program fails, which is how the row with a null status gets a
        // probe that succeeds.
        const EnvSetting fail("STAND_IN_FAIL", c.status != nullptr ? probe.c_str() : "");
        const EnvSetting status("STAND_IN_STATUS", c.status != nullptr ? c.status : "");
        stand_ins.set_output("dumpe2fs", read_file(fixtures + "clean.txt"));

        const CardOutcome finished = finish_setup(password, "/dev/sdb", uuid.text, {"/data/rootfs.tar.gz"},
                                                  test_kit::trusting_mount_checks(), kept);

        // An empty outcome is turned into an empty text, so success and failure can be compared
        // with the same field.
        EXPECT_EQ(finished ? describe_failure(*finished) : "", c.message);
        const std::vector<test_kit::Command> commands = test_kit::sudo_commands(stand_ins.calls());
        const auto at = std::find(commands.begin(), commands.end(), look);
        // These checks guard the iterator steps that follow: at - 1 needs a command before the
        // look, and at + 1 is dereferenced only after it is known not to be the end.
        ASSERT_NE(at, commands.end());
        ASSERT_NE(at, commands.begin());
        // The look must come directly after the kernel's copies are dropped; earlier, the blocks
        // could be answered from memory even if the card had lost them.
        EXPECT_EQ((at - 1)->front(), "blockdev");
        ASSERT_NE(at + 1, commands.end());
        // The read-back follows a look that found the blocks; a failed look skips it.
        EXPECT_EQ((at + 1)->front(), c.status == nullptr ? "mkdir" : "dumpe2fs");
    }
    // Without kept blocks (a probe that left none) there is nothing to look at.
    const StandIns stand_ins;
    stand_ins.set_output("dumpe2fs", read_file(fixtures + "clean.txt"));
    EXPECT_FALSE(
        finish_setup(password, "/dev/sdb", uuid.text, {"/data/rootfs.tar.gz"}, test_kit::trusting_mount_checks()));
    // finish_setup is called without its last argument here, so the default must mean that no
    // blocks were kept, and the probe must not be started at all.
    for (const test_kit::Command& command : test_kit::sudo_commands(stand_ins.calls())) {
        EXPECT_NE(command.front(), probe);
    }
}

TEST(CleanUpMount, PutsTheCardAwayWithoutJudgingIt)
{
    const StandIns stand_ins;
    const TestUuid uuid;
    // No dumpe2fs answer is set, and yet the outcome is empty: cleaning up only flushes, unmounts
    // and removes, so it has no verdict on the card to give.
    EXPECT_FALSE(clean_up_mount(password, "/dev/sdb", uuid.text, test_kit::trusting_mount_checks()));
    std::vector<Call> expected;
    for (const test_kit::Command& command : test_kit::clean_up_commands("/tmp/" + uuid.text)) {
        expected.push_back(sudo_call(command));
    }
    expect_calls(stand_ins.calls(), expected);
}

// The root UUID is public once mkfs has run, so a local user may plant a link
// or a directory of their own at /tmp/<uuid>: root must flush and unmount
// nothing through it, must not descend into it, and the user is told.
TEST(CleanUpMount, FlushesAndUnmountsNothingThroughAPlantedName)
{
    const TempDir target;
    const struct {
        const char* what;
        std::function<void(const std::string& directory)> plant;
        // The removal that fits what was planted. rm -f on a link takes the link and not its
        // target, and rmdir takes only an empty directory, so neither can delete anything inside.
        // The path is added later, since it differs with each UUID.
        test_kit::Command removal;
        const char* was;
    } cases[] = {
        {"a link",
         [&target](const std::string& d) { std::filesystem::create_directory_symlink(target.path, d); },
         {"rm", "-f"},
         "a symbolic link or a file"},
        {"another user's directory",
         [](const std::string& d) {
             // Puts a boot directory inside, so the planted directory resembles a real mount
             // directory and its owner is what gives it away.
             std::filesystem::create_directories(d + "/boot");
             ASSERT_EQ(::chown(d.c_str(), 4242, 4242), 0);
         },
         {"rmdir"},
         "another user's directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) != "a link" && !test_kit::is_root()) {
            std::cout << "skipped: needs root to give a directory to another user\n";
            continue;
        }
        const TestUuid uuid;
        const std::string u = "/tmp/" + uuid.text;
        c.plant(u);
        const StandIns stand_ins;
        const CardOutcome cleaned = clean_up_mount(password, "/dev/sdb", uuid.text);
        std::error_code ignored;
        std::filesystem::remove_all(u, ignored);

        test_kit::Command removal = c.removal;
        removal.push_back(u);
        expect_calls(stand_ins.calls(), {sudo_call(removal)});
        // The one removal succeeded, and still the outcome holds a value: it is how the user
        // learns that something foreign was there and that nothing was flushed or unmounted.
        ASSERT_TRUE(cleaned);
        EXPECT_EQ(describe_failure(*cleaned), describe_command(removal[0], {removal.begin() + 1, removal.end()}) +
                                                  " was run, because " + u + " was " + c.was +
                                                  ", which someone else may have put there; nothing was flushed "
                                                  "or unmounted through it.");
    }
}
