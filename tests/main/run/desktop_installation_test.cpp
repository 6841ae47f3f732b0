// Start's whole sequence on a real loop device with the real tools, run as a
// user of a German desktop with their own ls settings would run it: the card
// is listed, an archive whose name is not UTF-8 and whose files are dated in
// the future installs to "100% Finished!" with the boot files in place, and
// links planted in /tmp change nothing but the message.
#include "main/run/installation.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "linux/card/card_commands.h"
#include "linux/disk/mount_table.h"
#include "linux/process/command_runner.h"
#include "linux/disk/disk_discovery.h"
#include "support/env_setting.h"
#include "support/files.h"
#include "support/card_loop_device.h"
#include "support/machine.h"
#include "support/own_run.h"
#include "support/temp_dir.h"
#include "main/window/main_window.h"
#include "main/run/progress_display.h"
#include "main/support/ui_display.h"
#include "main/support/ui_home.h"
#include "main/support/stage_labels.h"

namespace fs = std::filesystem;
using test_kit::CheckMount;
using test_kit::EnvSetting;
using test_kit::LoopCard;
using test_kit::read_file;
using test_kit::TempDir;
using test_kit::write_file;

namespace {

// root: sudo asks for no password.
const SudoPassword password{"any password"};

bool has_locale(const char* name)
{
    const locale_t found = newlocale(LC_ALL_MASK, name, locale_t{});
    if (found == locale_t{}) return false;
    freelocale(found);
    return true;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

class DesktopInstallation : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test_kit::is_root()) GTEST_SKIP() << "skipped: needs root for loop devices";
        if (!has_locale("de_DE.UTF-8")) GTEST_SKIP() << "skipped: the locale de_DE.UTF-8 is not generated";
        SKIP_WITHOUT_X_DISPLAY();
        ASSERT_NE(card.device(), "") << card.problem();

        fs::create_directories(scratch.path + "/tree/boot/overlays");
        fs::create_directories(scratch.path + "/tree/etc");
        write_file(scratch.path + "/tree/boot/config.txt", "arm_64bit=1\n");
        write_file(scratch.path + "/tree/boot/overlays/extra.dtbo", "overlay\n");
        write_file(scratch.path + "/tree/etc/hostname", "raspberrypi\n");
        // Made on a board whose clock ran ahead: tar warns of each, and goes on.
        const auto ahead = fs::file_time_type::clock::now() + std::chrono::hours(24 * 365 * 10);
        fs::last_write_time(scratch.path + "/tree/boot/config.txt", ahead);
        fs::last_write_time(scratch.path + "/tree/etc/hostname", ahead);
        // Saved by a Latin-1 desktop: "café" with é as the single byte E9.
        archive = scratch.path + "/caf\xE9.tar.gz";
        test_kit::output_of("tar", {"-C", scratch.path + "/tree", "-czf", archive, "."});
        write_file(users_files.file("precious"), "the user's own\n");

        state.run = &own_run.run;
        build_main_window(state);
        state.main_window->end();
        settings.frame_duration = std::chrono::milliseconds(1);
        // Erase only what the question says is our loop device.
        settings.confirm = [this](const std::string& question) {
            return question.find(card.device() + ": ") != std::string::npos;
        };
        settings.tell = [this](const std::string& message) { messages.push_back(message); };
        settings.show_progress = [this](double value, const std::string& text) {
            labels.push_back(progress_label(value, text));
            if (at_label && labels.back() == at_label_text) at_label();
        };
    }

    void TearDown() override
    {
        for (const std::string& uuid : uuids) {
            std::error_code ignored;
            fs::remove(log_path_of(uuid), ignored);
            if (!has_mount_at_or_below(mount_directory_of(uuid))) fs::remove_all(mount_directory_of(uuid), ignored);
        }
    }

    // The root UUID of the card right now; kept for the clean-up.
    std::string root_uuid()
    {
        const std::string uuid =
            trimmed(test_kit::output_of("blkid", {"-p", "-s", "UUID", "-o", "value", card.device() + "p2"}));
        if (is_valid_root_uuid(uuid)) uuids.push_back(uuid);
        return uuid;
    }

    void install(const std::string& entry)
    {
        labels.clear();
        messages.clear();
        install_on(state, entry.c_str(), archive, settings);
    }

    void expect_nothing_mounted()
    {
        const std::string uuid = root_uuid();
        ASSERT_TRUE(is_valid_root_uuid(uuid)) << uuid;
        EXPECT_FALSE(has_mount_at_or_below(mount_directory_of(uuid)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(mount_directory_of(uuid))));
    }

    ScopedToolkitHome home;
    TempDir scratch;
    TempDir users_files;
    LoopCard card;
    std::string archive;
    test_kit::OwnRun own_run;
    UiState state;
    InstallationSettings settings;
    std::vector<std::string> labels, messages, uuids;
    std::string at_label_text;
    std::function<void()> at_label;
};

}  // namespace

TEST_F(DesktopInstallation, GermanDesktopWithItsOwnLsSettingsListsTheCardAndInstalls)
{
    const EnvSetting settings_of_the_user[] = {
        {"LANG", "de_DE.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"},
        {"LANGUAGE", "de"},      {"QUOTING_STYLE", "shell-always"},
        {"TIME_STYLE", "+%s"},   {"LS_COLORS", "di=01;34:ln=01;36"},
        {"BLOCK_SIZE", "'1"},
    };
    // Without the program's own locale, the tools do speak German here.
    const auto direct =
        run_command("sh", {"-c", "exec env LC_ALL=\"$0\" LANGUAGE=de fdisk -l \"$1\"", "de_DE.UTF-8", card.device()},
                    InheritInput{}, CaptureOutput{});
    ASSERT_NE(std::get<CommandResult>(direct).stdout_text.find("Festplatte " + card.device()), std::string::npos)
        << "fdisk does not speak German here, so this test would prove nothing";

    const std::vector<std::string> disks = list_disks(password);
    const auto entry = std::find_if(disks.begin(), disks.end(),
                                    [&](const std::string& disk) { return disk.rfind(card.device() + ": ", 0) == 0; });
    ASSERT_NE(entry, disks.end()) << "the card is not in the disk list";

    install(*entry);

    EXPECT_TRUE(messages.empty()) << messages.front();
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.back(), stage_label(done_stage));
    expect_nothing_mounted();
    // tar's complaints about owners on the FAT partition, in English, were
    // recognised; the boot files are in place.
    const TempDir check;
    fs::create_directories(check.path + "/boot");
    fs::create_directories(check.path + "/root");
    {
        const CheckMount boot(card.device() + "p1", check.path + "/boot");
        const CheckMount root(card.device() + "p2", check.path + "/root");
        ASSERT_TRUE(boot.mounted() && root.mounted());
        EXPECT_EQ(read_file(check.path + "/boot/config.txt"), "arm_64bit=1\n");
        EXPECT_EQ(read_file(check.path + "/boot/overlays/extra.dtbo"), "overlay\n");
        EXPECT_EQ(read_file(check.path + "/root/etc/hostname"), "raspberrypi\n");
    }
}

// Links planted under the new, public UUID at the moment the run reaches
// their place: the one at the mount directory stops the run before root
// mounts or removes anything there; the one at the log stops the run before
// tar. Either way the user is told, and the link's target stays as it was.
TEST_F(DesktopInstallation, PlantedLinksInTmpChangeNothingButTheMessage)
{
    const std::string entry = card.device() + ": 1.1 GB";
    const struct {
        const char* where;
        std::string label;
        bool at_log;
    } plants[] = {
        {"the mount directory", stage_label(mount_stage), false},
        {"the log", stage_label(unpack_stage), true},
    };
    for (const auto& plant : plants) {
        SCOPED_TRACE(plant.where);
        std::string planted;
        at_label_text = plant.label;
        at_label = [&] {
            const std::string uuid = root_uuid();
            planted = plant.at_log ? log_path_of(uuid) : mount_directory_of(uuid);
            std::error_code ignored;
            fs::remove(planted, ignored);
            ASSERT_EQ(::symlink(plant.at_log ? users_files.file("precious").c_str() : users_files.path.c_str(),
                                planted.c_str()),
                      0);
        };

        install(entry);

        ASSERT_NE(planted, "") << "the run never reached " << plant.label;
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(planted + " is a symbolic link"), std::string::npos) << messages[0];
        const std::string failed = "% " + failed_text(plant.at_log ? unpack_stage : mount_stage);
        EXPECT_TRUE(labels.back().size() > failed.size() && labels.back().ends_with(failed)) << labels.back();
        EXPECT_EQ(read_file(users_files.file("precious")), "the user's own\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(users_files.path), fs::directory_iterator()), 1);
        expect_nothing_mounted();
        std::error_code ignored;
        fs::remove(planted, ignored);
    }
}
