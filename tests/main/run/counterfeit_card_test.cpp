// Start's whole sequence, with the real tools, on counterfeit cards: a fake
// card store under a loop device claims 4 GiB and keeps 1 GiB. The run must
// stop on its first stage, before parted writes a partition table, and say
// what the card claims and what it keeps.
#include "main/run/installation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

#include "linux/process/command_runner.h"
#include "main/window/main_window.h"
#include "main/run/progress_display.h"
#include "main/support/ui_display.h"
#include "main/support/ui_home.h"
#include "main/support/stage_labels.h"
#include "support/card_loop_device.h"
#include "support/files.h"
#include "support/machine.h"
#include "support/own_run.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(CounterfeitCard, IsRefusedBeforeItIsPartitioned)
{
    if (!test_kit::is_root()) GTEST_SKIP() << "skipped: needs root for loop devices";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "skipped: needs /dev/fuse for the fake card";
    SKIP_WITHOUT_X_DISPLAY();
    const ScopedToolkitHome home;
    const test_kit::TempDir scratch;
    fs::create_directories(scratch.file("tree/boot"));
    test_kit::write_file(scratch.file("tree/boot/config.txt"), "arm_64bit=1\n");
    const std::string archive = scratch.file("rootfs.tar.gz");
    test_kit::output_of("tar", {"-C", scratch.file("tree"), "-czf", archive, "."});

    for (const char* mode : {"wrap", "drop"}) {
        SCOPED_TRACE(mode);
        const test_kit::FakeCard card("4G", "1G", mode);
        ASSERT_NE(card.device(), "") << card.problem();

        test_kit::OwnRun own_run;
        UiState state;
        state.run = &own_run.run;
        build_main_window(state);
        state.main_window->end();
        std::vector<std::string> labels, messages;
        InstallationSettings settings;
        settings.frame_duration = std::chrono::milliseconds(1);
        settings.confirm = [](const std::string&) { return true; };
        settings.tell = [&](const std::string& message) { messages.push_back(message); };
        settings.show_progress = [&](double value, const std::string& text) {
            labels.push_back(progress_label(value, text));
        };
        const std::string entry = card.device() + ": 4.3 GB";
        install_on(state, entry.c_str(), archive, settings);

        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels.back(), failed_label(unmount_stage));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0],
                  "The installation stopped.\n\nThis card says it holds 4.3 GB, but it keeps only about 1.1 GB: it is "
                  "counterfeit or failing. Nothing was installed; use another card.");
        // parted never ran: the card has no partition table.
        const CommandOutcome table =
            run_command("blkid", {"-p", "-o", "value", "-s", "PTTYPE", card.device()}, InheritInput{}, CaptureOutput{});
        EXPECT_EQ(std::get<CommandResult>(table).stdout_text, "");
        EXPECT_FALSE(fs::exists(card.device() + "p1"));
    }
}
