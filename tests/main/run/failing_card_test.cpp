// Start's whole sequence, with the real tools, on a card that cannot hold what
// is written to it: a loop device whose image lies on a tmpfs smaller than the
// card's root partition. The writes are taken into memory and fail only on
// their way to the card; the run must end "Failed", never "Finished!", say
// that the card could not be written, and leave nothing mounted.
#include "main/run/installation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "linux/card/card_commands.h"
#include "linux/disk/mount_table.h"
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

namespace {

// root: sudo asks for no password.
const SudoPassword password{"any password"};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A tmpfs of `size` mounted on `directory` for the test's time.
class SmallStore {
public:
    SmallStore(const std::string& directory, const std::string& size) : directory_(directory)
    {
        fs::create_directories(directory);
        const CommandOutcome outcome =
            run_command("mount", {"-t", "tmpfs", "-o", "size=" + size, "quorvane-test-store", directory},
                        InheritInput{}, CaptureOutput{});
        const auto* result = std::get_if<CommandResult>(&outcome);
        mounted_ = result != nullptr && result->exit_code == 0;
    }
    ~SmallStore()
    {
        if (mounted_) run_command("umount", {directory_}, InheritInput{}, CaptureOutput{});
    }
    SmallStore(const SmallStore&) = delete;
    SmallStore& operator=(const SmallStore&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string directory_;
    bool mounted_ = false;
};

}  // namespace

TEST(FailingCard, ARunWhoseWritesNeverReachTheCardEndsFailedAndUnmounted)
{
    if (!test_kit::is_root()) GTEST_SKIP() << "skipped: needs root for loop devices and a tmpfs";
    SKIP_WITHOUT_X_DISPLAY();
    const ScopedToolkitHome home;
    const test_kit::TempDir scratch;
    // 1 GiB card, root partition about 580 MB; the store holds 96 MiB, enough
    // for what mkfs writes, not for what tar unpacks: 192 MiB of zeros, which
    // the archive keeps small.
    const SmallStore store(scratch.file("store"), "96m");
    ASSERT_TRUE(store.mounted());
    const test_kit::LoopCard card(scratch.file("store"), "1G");
    ASSERT_NE(card.device(), "") << card.problem();

    fs::create_directories(scratch.file("tree/boot"));
    fs::create_directories(scratch.file("tree/etc"));
    test_kit::write_file(scratch.file("tree/boot/config.txt"), "arm_64bit=1\n");
    test_kit::write_file(scratch.file("tree/etc/hostname"), "raspberrypi\n");
    for (const char* name : {"one", "two", "three"}) {
        test_kit::output_of("truncate", {"-s", "64M", scratch.file(std::string("tree/") + name)});
    }
    const std::string archive = scratch.file("rootfs.tar.gz");
    test_kit::output_of("tar", {"-C", scratch.file("tree"), "-czf", archive, "."});

    test_kit::OwnRun own_run;
    UiState state;
    state.run = &own_run.run;
    build_main_window(state);
    state.main_window->end();
    std::vector<std::string> labels, messages;
    InstallationSettings settings;
    settings.frame_duration = std::chrono::milliseconds(1);
    settings.confirm = [&](const std::string& question) { return contains(question, card.device() + ": "); };
    settings.tell = [&](const std::string& message) { messages.push_back(message); };
    settings.show_progress = [&](double value, const std::string& text) {
        labels.push_back(progress_label(value, text));
    };
    const std::string entry = card.device() + ": 1.1 GB";
    install_on(state, entry.c_str(), archive, settings);

    const std::string uuid = test_kit::output_of("blkid", {"-p", "-s", "UUID", "-o", "value", card.device() + "p2"});
    const std::string root_uuid = uuid.substr(0, uuid.find('\n'));
    ASSERT_TRUE(is_valid_root_uuid(root_uuid)) << root_uuid;
    struct LogRemoval {
        std::string path;
        ~LogRemoval() { fs::remove(path); }
    } log_removal{log_path_of(root_uuid)};

    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(std::count(labels.begin(), labels.end(), stage_label(done_stage)), 0);
    EXPECT_TRUE(contains(labels.back(), "% Failed: ")) << labels.back();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(contains(messages[0], "The card could not be written")) << messages[0];
    EXPECT_FALSE(has_mount_at_or_below(mount_directory_of(root_uuid)));
    for (const std::string& partition : {card.device() + "p1", card.device() + "p2"}) {
        const auto found = run_command("findmnt", {"-rn", "-S", partition}, InheritInput{}, CaptureOutput{});
        EXPECT_EQ(std::get<CommandResult>(found).stdout_text, "") << partition << " is still mounted";
    }
    std::cout << "the bar: " << labels.back() << "\nthe message: " << messages[0] << "\n";
}
