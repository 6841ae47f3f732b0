// The Start sequence in-process, with sudo, ls and lsblk replaced by the
// recording stand-in: what the bar says, what the user is told, and which
// privileged commands run, on success, on each failing step and on refusals.
#include "main/run/installation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <string>
#include <vector>

#include <FL/Fl.H>

#include "linux/archive/archive_kind.h"
#include "linux/card/capacity_probe.h"
#include "linux/card/card_commands.h"
#include "linux/process/command_runner.h"
#include "linux/disk/disk_discovery.h"
#include "main/window/archive_selection.h"
#include "main/window/main_window.h"
#include "main/run/progress_display.h"
#include "main/support/ui_display.h"
#include "main/support/ui_heartbeat.h"
#include "main/support/ui_home.h"
#include "main/support/stage_labels.h"
#include "support/card_lock_folder.h"
#include "support/card_loop_device.h"
#include "support/damaged_archives.h"
#include "support/machine.h"
#include "support/own_run.h"
#include "support/env_setting.h"
#include "support/files.h"
#include "support/installation_commands.h"
#include "support/machine_lock.h"
#include "support/recording_run.h"
#include "support/slow_sudo.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"

namespace {

using test_kit::Command;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// fdisk's line for a disk that the list shows as `entry`, with the byte
// count its size stands for, as fdisk would report it.
std::string fdisk_line_for(const std::string& entry)
{
    const std::map<std::string, std::string> bytes_of = {
        {"15.9 GB", "15931539456"}, {"500.1 GB", "500107862016"}, {"31.9 GB", "31914983424"}, {"1.1 GB", "1073741824"}};
    const std::size_t colon = entry.find(": ");
    if (colon == std::string::npos) return "";
    const std::string size = entry.substr(colon + 2);
    return "Disk " + device_of(entry) + ": (fdisk's size), " + bytes_of.at(size) + " bytes, 2097152 sectors\n";
}

class Installation : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_X_DISPLAY();
        if (!locks.ready) GTEST_SKIP() << "skipped: needs root to make the cards' lock folder, which must be root's";
        archive_path = scratch.file("rootfs.tar.gz");
        // A real archive, since its start is looked at before anything runs.
        test_kit::write_file(scratch.file("member"), "one file\n");
        run_command("tar", {"-C", scratch.path, "-czf", archive_path, "member"}, InheritInput{}, CaptureOutput{});
        set_listing_with_root_link(true);
        set_lsblk("free_disk.txt");
        set_fdisk("Disk /dev/sdb: 14.84 GiB, 15931539456 bytes, 31116288 sectors\n");
        test_kit::answer_as_a_healthy_card(stand_ins, uuid);

        state.run = &own_run.run;
        build_main_window(state);
        state.main_window->end();
        settings.frame_duration = std::chrono::milliseconds(1);
        // The stand-in mount mounts nothing.
        settings.mount_checks = test_kit::trusting_mount_checks();
        // The stand-in sudo makes no lock folder.
        settings.lock_directory = locks.directory.path;
        settings.confirm = [this](const std::string& question) {
            questions.push_back(question);
            return answer;
        };
        settings.tell = [this](const std::string& message) { messages.push_back(message); };
        settings.show_progress = [this](double value, const std::string& text) {
            labels.push_back(progress_label(value, text));
            controls_stayed_inactive = controls_stayed_inactive && !state.start_button->active() &&
                                       !state.browse_button->active() && !state.disk_choice->active();
        };
    }

    // The device manager's link for the root partition names `root_name`,
    // or is missing when that is empty.
    void set_listing_with_root_link(bool with_link) { set_listing_with_root_link_named(with_link ? uuid : ""); }
    void set_listing_with_root_link_named(const std::string& root_name)
    {
        std::string listing =
            "total 0\n"
            "lrwxrwxrwx 1 root root 10 2024-05-03 10:12 2C4D-91F0 -> ../../sdb1\n";
        if (!root_name.empty())
            listing += "lrwxrwxrwx 1 root root 10 2024-05-03 10:12 " + root_name + " -> ../../sdb2\n";
        stand_ins.set_output("ls", listing);
    }

    void set_lsblk(const std::string& fixture)
    {
        stand_ins.set_output("lsblk",
                             test_kit::read_file(std::string(QUORVANE_TESTS_DIR) + "/linux/fixtures/lsblk/" + fixture));
    }

    // What `fdisk -l <device>` reports when Start reads the entry again.
    void set_fdisk(const std::string& report) { stand_ins.set_output("fdisk", report); }

    // The privileged commands in the order sudo was asked to run them.
    std::vector<Command> sudo_commands() const { return test_kit::sudo_commands(stand_ins.calls()); }

    std::vector<std::string> programs_run() const
    {
        std::vector<std::string> programs;
        for (const Command& command : sudo_commands()) programs.push_back(command.front());
        return programs;
    }

    bool ran(const Command& command) const
    {
        const auto commands = sudo_commands();
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }

    void install(const char* entry = "/dev/sdb: 15.9 GB") { install_on(state, entry, archive_path, settings); }

    ScopedToolkitHome home;
    test_kit::TempDir scratch;
    test_kit::CardLockFolder locks{{"/dev/sdb", "/dev/sdc"}};
    test_kit::StandIns stand_ins;
    // Unique per process, so the log file tar's run leaves in /tmp is ours alone.
    const test_kit::TestUuid own_uuid;
    const std::string& uuid = own_uuid.text;
    std::string archive_path;
    test_kit::OwnRun own_run;
    UiState state;
    InstallationSettings settings;
    bool answer = true;
    bool controls_stayed_inactive = true;
    std::vector<std::string> labels, messages, questions;
};

std::size_t index_of(const std::vector<std::string>& labels, const std::string& label)
{
    return static_cast<std::size_t>(std::find(labels.begin(), labels.end(), label) - labels.begin());
}

}  // namespace

TEST_F(Installation, RunsEveryStageInOrderAndFinishes)
{
    install();

    EXPECT_TRUE(messages.empty()) << messages.front();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(contains(questions[0], "/dev/sdb: 15.9 GB")) << questions[0];
    EXPECT_TRUE(contains(questions[0], "erased")) << questions[0];
    EXPECT_TRUE(state.progress_bar->visible());
    EXPECT_TRUE(controls_stayed_inactive);

    // Whether the bar says that the archive is still being read depends on
    // how quickly its listing ends.
    std::erase(labels, progress_label(unmount_stage.value, std::string(unmount_stage.text) + ": reading the archive"));
    ASSERT_GE(labels.size(), 8u);
    EXPECT_EQ(labels[0], stage_label(unmount_stage));
    EXPECT_EQ(labels[1], stage_label(partition_stage));
    EXPECT_EQ(labels[2], stage_label(format_stage));
    EXPECT_EQ(labels[3], stage_label(format_stage, format_stage.value + 1));
    const std::size_t mounting = index_of(labels, stage_label(mount_stage));
    const std::size_t installing = index_of(labels, stage_label(unpack_stage));
    const std::size_t finishing = index_of(labels, stage_label(finish_stage));
    ASSERT_LT(mounting, installing);
    ASSERT_LT(installing, finishing);
    ASSERT_LT(finishing + 1, labels.size());
    // While the UUID is read the bar keeps the last formatting frame.
    EXPECT_TRUE(contains(labels[mounting - 1], "% " + std::string(format_stage.text)));
    EXPECT_EQ(labels[installing + 1], stage_label(unpack_stage, unpack_stage.value + 1));
    EXPECT_EQ(labels[finishing + 1], stage_label(finish_stage, finish_stage.value + 1));
    EXPECT_EQ(labels.back(), stage_label(done_stage));
    EXPECT_EQ(std::count(labels.begin(), labels.end(), stage_label(done_stage)), 1);
    // The last line says the card may go; the tiny archive unpacks to less than a megabyte.
    const std::string last_line = state.progress_line_box->label();
    EXPECT_TRUE(last_line.starts_with("Less than 1 MB installed and checked in ")) << last_line;
    EXPECT_TRUE(last_line.ends_with(" s. The card can be removed.")) << last_line;

    // Start first reads the disk's entry again and asks whether root can
    // read the archive, reads the entry once more after the answer, then
    // runs the installation's own list.
    std::vector<Command> expected = {
        {"fdisk", "-l", "/dev/sdb"}, {"test", "-r", archive_path}, {"fdisk", "-l", "/dev/sdb"}};
    for (Command& command :
         test_kit::installation_commands({"/dev/sdb", "/dev/sdb1", "/dev/sdb2", "/dev/sdb3"}, "/tmp/" + uuid,
                                         tar_arguments_for(archive_path), archive_path)) {
        expected.push_back(std::move(command));
    }
    EXPECT_EQ(sudo_commands(), expected);
}

TEST_F(Installation, StopsAtTheFailingStepAndSaysWhatFailed)
{
    const std::string u = "/tmp/" + uuid;
    const std::string probe = installed_probe_path();
    // The bar keeps the value it had reached; during a worker's wait that
    // depends on how many frames went by, hence a range.
    const struct {
        const char* failing;     // the program that fails
        double lowest, highest;  // the value the bar keeps
        const Stage& stage;      // the stage whose text follows "Failed: "
        std::string told;        // part of the message
        bool cleans_up;          // the card was mounted: unmounted all the same
        Command never_run;       // the start of a later stage's command that must not run; empty: none
    } cases[] = {
        {probe.c_str(),
         unmount_stage.value,
         unmount_stage.value,
         unmount_stage,
         probe + " /dev/sdb exited with status 1.\n" + probe + ": simulated failure",
         false,
         {"parted"}},
        {"parted",
         partition_stage.value,
         partition_stage.value,
         partition_stage,
         "parted /dev/sdb mklabel msdos --script exited with status 1.\nparted: simulated failure",
         false,
         {"mkfs.ext4", "-F", "/dev/sdb2"}},
        {"mkfs.ext4",
         format_stage.value + 1,
         format_stage.ceiling,
         format_stage,
         "mkfs.ext4 -F /dev/sdb2 exited with status 1.",
         false,
         {"mkdir", "-p", u}},
        {"mkswap",
         format_stage.value + 1,
         format_stage.ceiling,
         format_stage,
         "mkswap /dev/sdb3 exited with status 1.",
         false,
         {"mkdir", "-p", u}},
        {"blkid",
         format_stage.value + 1,
         format_stage.ceiling,
         format_stage,
         "The new root filesystem on /dev/sdb2 could not be read back: blkid -p -o export /dev/sdb2 exited with "
         "status 1.",
         false,
         {"mkdir", "-p", u}},
        {"mount",
         mount_stage.value,
         mount_stage.value,
         mount_stage,
         "mount /dev/sdb2 " + u + " exited with status 1.",
         true,
         {"tar"}},
        {"tar",
         unpack_stage.value + 1,
         unpack_stage.ceiling,
         unpack_stage,
         "exited with status 1.\ntar: simulated failure\nIts full output is in " + u + "-log.txt.",
         true,
         {}},
        {"umount",
         finish_stage.value + 1,
         finish_stage.ceiling,
         finish_stage,
         "umount " + u + "/boot exited with status 1.",
         false,
         {}},
        {"sync",
         finish_stage.value + 1,
         finish_stage.ceiling,
         finish_stage,
         "The card could not be written: it may be failing, or be a fake card that holds less than it claims.\nsync "
         "-f " +
             u + "/boot exited with status 1.",
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        labels.clear();
        messages.clear();
        stand_ins.clear_record();
        const test_kit::EnvSetting fail("STAND_IN_FAIL", c.failing);

        install();

        ASSERT_FALSE(labels.empty());
        const std::string& last = labels.back();
        const std::size_t percent = last.find("% ");
        ASSERT_NE(percent, std::string::npos) << last;
        const int kept = std::stoi(last.substr(0, percent));
        EXPECT_GE(kept, c.lowest) << last;
        EXPECT_LE(kept, c.highest) << last;
        EXPECT_EQ(last.substr(percent), "% " + failed_text(c.stage));
        EXPECT_EQ(std::count(labels.begin(), labels.end(), stage_label(done_stage)), 0);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(contains(messages[0], c.told)) << messages[0];
        EXPECT_TRUE(controls_stayed_inactive);
        // From the probe on, every step has written to the card.
        EXPECT_STREQ(state.progress_line_box->label(), "The card was erased and is not usable as it is.");

        const auto programs = programs_run();
        const auto failed_at = std::find(programs.begin(), programs.end(), c.failing);
        ASSERT_NE(failed_at, programs.end());
        if (c.cleans_up) {
            // Put away, not judged: the card's checks do not run.
            const auto commands = sudo_commands();
            const auto clean_up = test_kit::clean_up_commands(u);
            ASSERT_GE(commands.size(), clean_up.size());
            EXPECT_TRUE(std::equal(clean_up.begin(), clean_up.end(), commands.end() - clean_up.size()));
        }
        // Nothing of a later stage ran.
        if (!c.never_run.empty()) {
            for (const Command& command : sudo_commands()) {
                const bool starts_alike = command.size() >= c.never_run.size() &&
                                          std::equal(c.never_run.begin(), c.never_run.end(), command.begin());
                EXPECT_FALSE(starts_alike) << "ran " << command.front();
            }
        }
    }
}

TEST_F(Installation, RefusesBeforeAnythingTouchesTheDisk)
{
    const std::string sdb = "/dev/sdb: 15.9 GB";
    const std::string gzipped = test_kit::read_file(archive_path);
    // A disk image under an archive's name.
    std::string disk_image(4096, '\0');
    disk_image[510] = '\x55';
    disk_image[511] = '\xaa';
    test_kit::write_file(scratch.file("raspios.img.gz"), disk_image);
    test_kit::write_file(scratch.file("gzip-inside.tar.lz4"), gzipped);

    // The archive on the card itself: a real loop device with a mounted ext4
    // partition, and the real lsblk, which reports its device numbers.
    std::optional<test_kit::LoopCard> card;
    std::optional<test_kit::CheckMount> card_mount;
    std::string card_entry, card_archive;
    if (getuid() == 0) {
        card.emplace();
        ASSERT_NE(card->device(), "") << card->problem();
        const std::string& disk = card->device();
        run_command("parted", {disk, "--script", "mklabel", "msdos", "mkpart", "primary", "ext4", "1MiB", "100MiB"},
                    InheritInput{}, CaptureOutput{});
        run_command("mkfs.ext4", {"-q", disk + "p1"}, InheritInput{}, CaptureOutput{});
        const std::string mount_point = scratch.file("card");
        std::filesystem::create_directory(mount_point);
        card_mount.emplace(disk + "p1", mount_point);
        ASSERT_TRUE(card_mount->mounted());
        card_entry = disk + ": 1.1 GB";
        card_archive = mount_point + "/rootfs.tar.gz";
        std::filesystem::copy_file(archive_path, card_archive);
    }
    const std::string real_tools = scratch.file("real");
    std::filesystem::create_directory(real_tools);
    std::filesystem::create_symlink("/usr/bin/lsblk", real_tools + "/lsblk");

    const struct {
        const char* name;
        const char* entry;
        std::string archive;
        const char* lsblk;    // the stand-in's report; nullptr: the real lsblk
        std::string fdisk;    // what fdisk says of the device now; "-": the entry itself
        const char* failing;  // programs that fail
        bool answer;
        const char* told;  // part of the sentence; nullptr: asked, nothing told
    } cases[] = {
        {"no disk selected", nullptr, archive_path, "free_disk.txt", "-", "", true, "Select the SD card"},
        {"no archive chosen", sdb.c_str(), "", "free_disk.txt", "-", "", true, "Choose the archive"},
        {"archive gone", sdb.c_str(), scratch.file("gone.tar.lz4"), "free_disk.txt", "-", "", true, "cannot be read"},
        {"a disk image named .gz", sdb.c_str(), scratch.file("raspios.img.gz"), "free_disk.txt", "-", "", true,
         "a disk image, not a tar archive"},
        {"gzip named .lz4", sdb.c_str(), scratch.file("gzip-inside.tar.lz4"), "free_disk.txt", "-", "", true,
         "is not lz4-compressed"},
        {"the entry changed since start-up", sdb.c_str(), archive_path, "free_disk.txt",
         "Disk /dev/sdb: 465.76 GiB, 500107862016 bytes, 976773168 sectors\n", "", true,
         "is now \"/dev/sdb: 500.1 GB\""},
        {"the disk is gone", sdb.c_str(), archive_path, "free_disk.txt", "", "fdisk", true,
         "/dev/sdb is no longer there"},
        {"the running system's disk", "/dev/sda: 500.1 GB", archive_path, "root_on_partition.txt", "-", "", true,
         "/ is mounted from /dev/sda2"},
        {"active swap", "/dev/sdc: 31.9 GB", archive_path, "active_swap.txt", "-", "", true,
         "swap is active on /dev/sdc2"},
        {"/home on a partition", "/dev/sdc: 31.9 GB", archive_path, "home_on_partition.txt", "-", "", true,
         "/home is mounted from /dev/sdc1"},
        {"an LVM volume on it", "/dev/sdc: 31.9 GB", archive_path, "lvm_holder.txt", "-", "", true,
         "in use by /dev/mapper/data-archive"},
        {"a ZFS pool's member", "/dev/sdc: 31.9 GB", archive_path, "zfs_member.txt", "-", "", true, "ZFS pool"},
        {"root cannot read the archive", sdb.c_str(), archive_path, "free_disk.txt", "-", "test", true,
         "cannot be read by root"},
        {"the archive is on the card", card_entry.c_str(), card_archive, nullptr, "-", "", true,
         "would be erased with"},
        {"erasing not confirmed", sdb.c_str(), archive_path, "free_disk.txt", "-", "", false, nullptr},
    };
    const std::string stand_in_path = std::getenv("PATH");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lsblk == nullptr && !card) {
            std::cout << "skipped: " << c.name << ": needs root for a loop device\n";
            continue;
        }
        messages.clear();
        questions.clear();
        stand_ins.clear_record();
        const std::string entry = c.entry == nullptr ? "" : c.entry;
        if (c.lsblk != nullptr) set_lsblk(c.lsblk);
        setenv("PATH", (c.lsblk == nullptr ? real_tools + ":" + stand_in_path : stand_in_path).c_str(), 1);
        set_fdisk(c.fdisk == "-" ? fdisk_line_for(entry) : c.fdisk);
        setenv("STAND_IN_FAIL", c.failing, 1);
        answer = c.answer;

        install_on(state, c.entry, c.archive, settings);

        // Only the two commands that read: the disk's entry and the archive as root.
        for (const Command& command : sudo_commands()) {
            EXPECT_TRUE(command == (Command{"fdisk", "-l", device_of(entry)}) ||
                        command == (Command{"test", "-r", c.archive}))
                << command.front();
        }
        EXPECT_TRUE(labels.empty());
        EXPECT_FALSE(state.progress_bar->visible());
        if (c.told == nullptr) {
            EXPECT_TRUE(messages.empty()) << messages.front();
            EXPECT_EQ(questions.size(), 1u);
        } else {
            EXPECT_TRUE(questions.empty());
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_TRUE(contains(messages[0], c.told)) << messages[0];
        }
    }
    setenv("PATH", stand_in_path.c_str(), 1);
}

// A damaged archive is refused with the line that says so: before the
// question when its listing has ended by then, else after the answer; either
// way before anything is written.
TEST_F(Installation, RefusesADamagedArchiveBeforeAnythingIsWritten)
{
    const std::string made = scratch.file("damaged");
    std::filesystem::create_directory(made);
    const std::vector<test_kit::DamagedArchive> damaged = test_kit::make_damaged_archives(made);
    // The .gz decompressor the listing runs (igzip, pigz or gzip, the fastest
    // installed) first on PATH that, started by tar, waits for the answer, so
    // the listing of a .gz cannot end before the question; the look at the
    // archive's start goes on at once.
    const std::string answered = scratch.file("answered");
    const std::string held = scratch.file("held");
    std::filesystem::create_directory(held);
    const std::string decompressor = decompressor_of(archive_kind_of(Compression::gzip));
    const std::string found = test_kit::output_of("sh", {"-c", "command -v " + decompressor});
    test_kit::write_file(held + "/" + decompressor,
                         "#!/bin/sh\nif [ \"$(cat /proc/$PPID/comm)\" = tar ]; then\n"
                         "  while [ ! -e '" +
                             answered + "' ]; do sleep 0.05; done\nfi\nexec " + found.substr(0, found.find('\n')) +
                             " \"$@\"\n",
                         0755);
    const std::string stand_in_path = std::getenv("PATH");
    settings.confirm = [&](const std::string& question) {
        questions.push_back(question);
        test_kit::write_file(answered, "");
        return true;
    };
    for (const bool listed_before_start : {true, false}) {
        for (const test_kit::DamagedArchive& archive : damaged) {
            if (!listed_before_start && !archive.path.ends_with(".gz")) continue;
            SCOPED_TRACE(archive.name + (listed_before_start ? ", listed before Start" : ", listed after the answer"));
            labels.clear();
            messages.clear();
            questions.clear();
            stand_ins.clear_record();
            std::filesystem::remove(answered);
            if (listed_before_start) {
                begin_listing(state, archive.path);
                ASSERT_TRUE(state.archive_listing->damage());
            } else {
                state.archive_listing.reset();
                setenv("PATH", (held + ":" + stand_in_path).c_str(), 1);
            }

            install_on(state, "/dev/sdb: 15.9 GB", archive.path, settings);
            setenv("PATH", stand_in_path.c_str(), 1);

            ASSERT_EQ(messages.size(), 1u);
            EXPECT_TRUE(contains(messages[0], "The archive " + archive.path + " is damaged")) << messages[0];
            EXPECT_TRUE(test_kit::tells_damage_of(archive, messages[0])) << messages[0];
            EXPECT_TRUE(contains(messages[0], "Nothing was changed.")) << messages[0];
            if (listed_before_start) {
                EXPECT_TRUE(questions.empty());
                EXPECT_TRUE(labels.empty());
            } else {
                EXPECT_EQ(questions.size(), 1u);
                ASSERT_FALSE(labels.empty());
                EXPECT_EQ(labels.back(), failed_label(unmount_stage));
            }
            // Only the two commands that read: the disk's entry and the archive as root.
            for (const Command& command : sudo_commands()) {
                EXPECT_TRUE(command == (Command{"fdisk", "-l", "/dev/sdb"}) ||
                            command == (Command{"test", "-r", archive.path}))
                    << command.front();
            }
        }
    }
}

TEST_F(Installation, TheQuestionSaysWhichDiskItIs)
{
    const struct {
        const char* lsblk;
        std::string question;
    } cases[] = {
        {"free_disk.txt",
         "Everything on /dev/sdb: 15.9 GB will be erased.\n"
         "/dev/sdb is: Generic STORAGE DEVICE, usb, removable.\n\n"
         "Install " +
             archive_path + " on it?"},
        {"built_in_disk.txt",
         "Everything on /dev/sdb: 15.9 GB will be erased.\n"
         "/dev/sdb is: ATA WDC WD30EFRX-68E, sata, not removable.\n"
         "This looks like a disk built into this computer.\n\n"
         "Install " +
             archive_path + " on it?"},
    };
    answer = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lsblk);
        questions.clear();
        set_lsblk(c.lsblk);

        install();

        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0], c.question);
    }
}

TEST_F(Installation, StopsBeforePartitioningWhenTheCardIsStillMounted)
{
    set_lsblk("mounted_partitions.txt");

    install();

    EXPECT_EQ(labels.back(), failed_label(unmount_stage));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(contains(messages[0], "/media/u/boot")) << messages[0];
    EXPECT_STREQ(state.progress_line_box->label(), "Nothing on the card was changed.");
    EXPECT_EQ(programs_run(), (std::vector<std::string>{"fdisk", "test", "fdisk", "umount", "umount"}));
}

// A root filesystem that the device manager does not name, or that the card
// did not keep: a card that shows a foreign signature can name any entry of
// /tmp, so nothing that uses the name may run.
TEST_F(Installation, StopsBeforeMountingWhenTheRootFilesystemIsNotTheNewOne)
{
    const std::string other = "9b8c7d6e-5f4a-4b3c-8d2e-1f0a9b8c7d6e";
    const struct {
        const char* what;
        std::string link;   // the root link's name; empty: none
        std::string probe;  // what blkid shows of the partition itself
        const char* told;
    } cases[] = {
        {"no link", "", test_kit::healthy_root_probe(uuid), "did not appear in /dev/disk/by-uuid"},
        {"a foreign name", "holiday-photos2", "UUID=holiday-photos2\nTYPE=crypto_LUKS\n",
         "the card may not have kept the filesystem just made on it"},
        {"a foreign signature of the right form", other, "UUID=" + other + "\nTYPE=swap\n",
         "The card did not keep the filesystem just made on it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        labels.clear();
        messages.clear();
        stand_ins.clear_record();
        set_listing_with_root_link_named(c.link);
        stand_ins.set_output("blkid", c.probe);

        install();

        ASSERT_FALSE(labels.empty()) << (messages.empty() ? "" : messages[0]);
        EXPECT_TRUE(contains(labels.back(), "% " + failed_text(format_stage))) << labels.back();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(contains(messages[0], "/dev/sdb2")) << messages[0];
        EXPECT_TRUE(contains(messages[0], c.told)) << messages[0];
        const auto programs = programs_run();
        for (const char* never : {"rm", "mkdir", "mount", "tar"}) {
            EXPECT_EQ(std::count(programs.begin(), programs.end(), never), 0) << never;
        }
    }
}

TEST_F(Installation, ClosingTheWindowDuringARunLetsTheRunFinish)
{
    state.main_window->show();
    const ShowFrame record = settings.show_progress;
    settings.show_progress = [this, record](double value, const std::string& text) {
        record(value, text);
        set_progress(*state.progress_bar, value, text);
        // The user closes the window while the card is being formatted.
        if (state.main_window->shown() && value > 15) state.main_window->hide();
    };

    install();

    EXPECT_FALSE(state.main_window->shown());
    EXPECT_EQ(labels.back(), stage_label(done_stage));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(sudo_commands().back(), (Command{"fsck.fat", "-n", "/dev/sdb1"}));
    // No window is left, so the event loop's next wait returns 0 and the program ends.
    EXPECT_EQ(Fl::check(), 0);
}

namespace {

// lsblk's report of a whole disk /dev/sdb with one partition: its identity,
// size and lock switch as the tests set them.
std::string sdb_report(const std::string& model, const std::string& bytes, bool read_only = false)
{
    return "/dev/sdb 8:16 disk   1 1 usb Generic\\x20 " + model + " " + (read_only ? "1 " : "0 ") + bytes +
           " \n/dev/sdb1 8:17 part vfat 2C4D-91F0 1 1    0 1048576 \n";
}

}  // namespace

// Between the answer and the first write: the archive must fit the card, and
// the disk must be the one the question showed. The stand-ins switch their
// answers while the question is open, as a card pulled and another put in would.
TEST_F(Installation, RefusesAfterTheAnswerBeforeAnythingIsWritten)
{
    // 60 MB of zeros, more than the 46 MB root partition of a 400 MB card.
    const std::string big = scratch.file("big.tar.gz");
    std::filesystem::create_directories(scratch.file("tree/usr"));
    test_kit::write_file(scratch.file("tree/usr/zeros"), std::string(60'000'000, '\0'));
    run_command("tar", {"-C", scratch.file("tree"), "-czf", big, "."}, InheritInput{}, CaptureOutput{});

    const std::string card = sdb_report("CARD", "15931539456");
    const std::string card_entry = "Disk /dev/sdb: 14.84 GiB, 15931539456 bytes, 31116288 sectors\n";
    const std::string small = sdb_report("CARD", "400000000");
    const std::string small_entry = "Disk /dev/sdb: 381.47 MiB, 400000000 bytes, 781250 sectors\n";
    const struct {
        const char* name;
        std::string archive;
        std::string entry, lsblk, fdisk;  // before the answer
        std::string lsblk_after, fdisk_after;
        const char* failing_after;  // programs that fail after the answer
        const char* told;
    } cases[] = {
        {"an archive larger than the root partition", big, "/dev/sdb: 400 MB", small, small_entry, small, small_entry,
         "",
         "it unpacks to at least 60 MB outside boot/, but the root partition of this 400 MB card "
         "holds 46 MB"},
        {"another disk under the same name", archive_path, "/dev/sdb: 15.9 GB", card, card_entry,
         sdb_report("OTHER", "15931539456"), card_entry, "",
         "The disk changed while the question was open, so nothing was written to it. /dev/sdb was Generic CARD, "
         "usb, removable, 15.9 GB; it is now Generic OTHER, usb, removable, 15.9 GB."},
        {"another size under the same name", archive_path, "/dev/sdb: 15.9 GB", card, card_entry, card,
         "Disk /dev/sdb: 29.72 GiB, 31914983424 bytes, 62333952 sectors\n", "", "is now \"/dev/sdb: 31.9 GB\""},
        {"the card pulled", archive_path, "/dev/sdb: 15.9 GB", card, card_entry, card, "", "fdisk",
         "/dev/sdb is no longer there"},
        {"the lock switch set", archive_path, "/dev/sdb: 15.9 GB", card, card_entry,
         sdb_report("CARD", "15931539456", true), card_entry, "", "/dev/sdb is write-protected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        labels.clear();
        messages.clear();
        questions.clear();
        stand_ins.clear_record();
        stand_ins.set_output("lsblk", c.lsblk);
        set_fdisk(c.fdisk);
        settings.confirm = [&](const std::string& question) {
            questions.push_back(question);
            stand_ins.set_output("lsblk", c.lsblk_after);
            set_fdisk(c.fdisk_after);
            setenv("STAND_IN_FAIL", c.failing_after, 1);
            return true;
        };

        install_on(state, c.entry.c_str(), c.archive, settings);
        unsetenv("STAND_IN_FAIL");

        EXPECT_EQ(questions.size(), 1u);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(contains(messages[0], c.told)) << messages[0];
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels.back(), failed_label(unmount_stage));
        EXPECT_STREQ(state.progress_line_box->label(), "Nothing on the card was changed.");
        for (const Command& command : sudo_commands()) {
            EXPECT_TRUE(command == (Command{"fdisk", "-l", "/dev/sdb"}) ||
                        command == (Command{"test", "-r", c.archive}))
                << command.front();
        }
    }
}

namespace {

// An image file of the test's own with a pattern written at its start, on a
// loop device attached read-only or not. Detached when dropped, only if the
// device still shows this very image.
class PatternedLoopCard {
public:
    PatternedLoopCard(std::string path, std::uintmax_t bytes, bool read_only) : path_(std::move(path))
    {
        // A loop device comes and goes in every disk list: the machine's to give.
        if (!test_kit::hold_machine_lock().empty()) return;
        std::string pattern(1 << 20, '\0');
        for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7 + i / 4096);
        test_kit::write_file(path_, pattern);
        std::filesystem::resize_file(path_, bytes);
        std::vector<std::string> args{"-f", "--show"};
        if (read_only) args.push_back("-r");
        args.push_back(path_);
        const CommandOutcome outcome = run_command("losetup", args, InheritInput{}, CaptureOutput{});
        if (const auto* result = std::get_if<CommandResult>(&outcome); result != nullptr && result->exit_code == 0) {
            device_ = result->stdout_text.substr(0, result->stdout_text.find('\n'));
        }
        if (device_.rfind("/dev/loop", 0) != 0) device_.clear();
    }
    ~PatternedLoopCard()
    {
        if (device_.empty()) return;
        const CommandOutcome backing =
            run_command("losetup", {"--noheadings", "--output", "BACK-FILE", device_}, InheritInput{}, CaptureOutput{});
        const auto* result = std::get_if<CommandResult>(&backing);
        if (result != nullptr && result->stdout_text == path_ + "\n") {
            run_command("losetup", {"-d", device_}, InheritInput{}, CaptureOutput{});
        }
    }
    PatternedLoopCard(const PatternedLoopCard&) = delete;
    PatternedLoopCard& operator=(const PatternedLoopCard&) = delete;

    const std::string& device() const { return device_; }
    // A digest of every byte of the image.
    std::string digest() const
    {
        const CommandOutcome outcome = run_command("sha256sum", {path_}, InheritInput{}, CaptureOutput{});
        const auto* result = std::get_if<CommandResult>(&outcome);
        return result != nullptr && result->exit_code == 0 ? result->stdout_text.substr(0, 64) : "unreadable";
    }

private:
    std::string path_;
    std::string device_;
};

}  // namespace

// Real loop devices, the real lsblk, fdisk and sudo (root asks no password):
// a locked card and a 200 MiB card are refused before the question, and not
// one byte of either changes.
TEST_F(Installation, RefusesALockedOrTooSmallCardAndWritesNothing)
{
    if (getuid() != 0) GTEST_SKIP() << "skipped: needs root for loop devices";
    const std::string real_tools = scratch.file("real");
    std::filesystem::create_directory(real_tools);
    for (const char* tool : {"sudo", "lsblk", "ls"}) {
        std::filesystem::create_symlink(std::string("/usr/bin/") + tool, real_tools + "/" + tool);
    }
    const test_kit::EnvSetting path("PATH", test_kit::path_with_first(real_tools).c_str());
    const struct {
        const char* name;
        std::uintmax_t bytes;
        bool read_only;
        const char* size;  // as the disk list names it
        const char* told;
    } cases[] = {
        {"locked", 512ull << 20, true, "537 MB", " is write-protected: slide the lock switch"},
        {"200 MiB", 200ull << 20, false, "210 MB", " (210 MB) is too small for the card's layout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        questions.clear();
        const PatternedLoopCard card(scratch.file("card.img"), c.bytes, c.read_only);
        ASSERT_NE(card.device(), "");
        const std::string before = card.digest();
        const std::string entry = card.device() + ": " + c.size;

        install_on(state, entry.c_str(), archive_path, settings);

        EXPECT_TRUE(questions.empty());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].substr(0, card.device().size()), card.device()) << messages[0];
        EXPECT_TRUE(contains(messages[0], c.told)) << messages[0];
        EXPECT_EQ(card.digest(), before) << "the card's bytes changed";
    }
}

// The disk is identified again before formatting and before mounting: a card
// pulled after partitioning, whose name another disk then took, must not get
// that disk formatted or mounted. lsblk starts naming another disk once the
// bar shows the given label.
TEST_F(Installation, StopsWhenTheDiskChangesDuringTheRun)
{
    const struct {
        std::string changes_at;  // the label after which lsblk names another disk
        std::string failed;      // the bar's last label
        const char* opening;     // how the message begins
        Command last;            // the last command that ran
    } cases[] = {
        {stage_label(partition_stage),
         failed_label(format_stage),
         "The disk changed after the card was partitioned, so nothing more was written.",
         {"parted", "/dev/sdb", "mkpart", "primary", "linux-swap", "88%", "100%", "--script"}},
        {stage_label(format_stage, format_stage.value + 1),
         failed_label(mount_stage),
         "The disk changed after the card was formatted, so nothing was mounted or unpacked.",
         {"blkid", "-p", "-o", "export", "/dev/sdb2"}},
    };
    const ShowFrame record = settings.show_progress;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.changes_at);
        labels.clear();
        messages.clear();
        stand_ins.clear_record();
        set_lsblk("free_disk.txt");
        settings.show_progress = [&](double value, const std::string& text) {
            record(value, text);
            if (labels.back() == c.changes_at) stand_ins.set_output("lsblk", sdb_report("OTHER", "15931539456"));
        };

        install();

        EXPECT_EQ(labels.back(), c.failed);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], std::string("The installation stopped.\n\n") + c.opening +
                                   " /dev/sdb was Generic STORAGE DEVICE, usb, removable, 15.9 GB; it is now Generic "
                                   "OTHER, usb, removable, 15.9 GB. Pick the card in the list again and press Start.");
        ASSERT_FALSE(sudo_commands().empty());
        EXPECT_EQ(sudo_commands().back(), c.last);
    }
}

// The entry is read again after the answer on a thread of its own: a card
// reader that keeps fdisk busy for seconds does not hold up the window, and
// the run goes on once fdisk has answered.
TEST_F(Installation, TheWindowKeepsAnsweringWhileTheEntryIsReadAgain)
{
    const test_kit::SlowSudo slow(stand_ins, "fdisk", 2);
    const Heartbeat heartbeat;
    Heartbeat::Clock::time_point answered, partitioning;
    settings.confirm = [&](const std::string& question) {
        questions.push_back(question);
        slow.set_slow(true);
        answered = Heartbeat::Clock::now();
        return true;
    };
    const ShowFrame record = settings.show_progress;
    settings.show_progress = [&](double value, const std::string& text) {
        record(value, text);
        if (labels.back() == stage_label(partition_stage)) partitioning = Heartbeat::Clock::now();
    };

    install();

    EXPECT_EQ(labels.back(), stage_label(done_stage));
    EXPECT_GE(partitioning - answered, std::chrono::seconds(2)) << "the re-read did not meet the slow fdisk";
    // Until fdisk answers, the loop beats some 36 times in 1.8 seconds; a
    // wait on the UI thread would let it beat once at most.
    EXPECT_GE(heartbeat.beats_between(answered, answered + std::chrono::milliseconds(1800)), 10)
        << "the window stood still while fdisk ran";
}

// Every command of a run goes to a thread of its own while the UI thread
// paints: a card reader that keeps each command waiting never stills the
// window, from the checks at Start to the mount.
TEST_F(Installation, TheWindowKeepsAnsweringWhileEveryCommandWaits)
{
    const std::string udevadm = stand_ins.scratch.file("bin/udevadm");
    ASSERT_EQ(::symlink(QUORVANE_STAND_INS_DIR "/stand-in", udevadm.c_str()), 0);
    const std::vector<std::string> slow_tools{"fdisk", "lsblk", "umount", "parted", "udevadm",
                                              "ls",    "blkid", "mount",  "rm"};
    for (const std::string& tool : slow_tools) stand_ins.set_output(tool + ".delay", "1.5");
    // rm runs only where root's own mount directory stands, as after an
    // earlier run that could not remove it; the stand-in removes nothing.
    const std::string directory = mount_directory_of(uuid);
    ASSERT_TRUE(std::filesystem::create_directory(directory));
    struct RemoveAtEnd {
        std::string path;
        ~RemoveAtEnd() { std::filesystem::remove(path); }
    } remove_at_end{directory};
    // Each frame of the real bar handles the window's events, as set_progress does.
    const ShowFrame record = settings.show_progress;
    settings.show_progress = [&](double value, const std::string& text) {
        record(value, text);
        Fl::check();
    };
    const Heartbeat heartbeat;
    const Heartbeat::Clock::time_point start = Heartbeat::Clock::now();

    install();

    const Heartbeat::Clock::time_point end = Heartbeat::Clock::now();
    EXPECT_EQ(labels.back(), stage_label(done_stage));
    for (const std::string& tool : slow_tools) {
        const std::vector<test_kit::Call> calls = stand_ins.calls();
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                                [&](const test_kit::Call& call) {
                                    return call.name == tool ||
                                           (call.name == "sudo" && call.args.size() > 2 && call.args[2] == tool);
                                }))
            << tool << " never ran, so its wait was not met";
    }
    // Each command waits 1.5 s; the loop beats every twentieth of a second
    // unless the UI thread itself waits for one.
    EXPECT_LT(heartbeat.longest_pause(start, end), std::chrono::seconds(1)) << "the window stood still";
}
