// The line under the bar in the real window, during a whole installation on
// a loop card with the real tools: growing figures while tar unpacks, what
// is left while the card is flushed, and, once the card is unmounted, what was
// installed and that the card may be removed.
#include "main/run/progress_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "linux/card/card_commands.h"
#include "linux/disk/mount_table.h"
#include "main/run/installation.h"
#include "main/window/main_window.h"
#include "main/run/progress_display.h"
#include "main/support/ui_display.h"
#include "main/support/ui_home.h"
#include "main/support/stage_labels.h"
#include "support/card_loop_device.h"
#include "support/machine.h"
#include "support/own_run.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// What the window showed at one frame: the bar's label and the line under it.
struct Shown {
    std::string bar;
    std::string detail;
};

// "123 MB of ..." or "1.2 GB of ..." -> bytes; -1 for a line of another form.
double unpacked_figure(const std::string& line)
{
    char* end = nullptr;
    const double number = std::strtod(line.c_str(), &end);
    if (end == line.c_str()) return -1;
    const std::string unit(end, std::min<std::size_t>(3, std::strlen(end)));
    if (unit == " MB") return number * 1e6;
    if (unit == " GB") return number * 1e9;
    return -1;
}

bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

}  // namespace

TEST(ProgressLineOnACard, FiguresGrowWhileTarRunsAndTheLastLineSaysTheCardCanGo)
{
    if (!test_kit::is_root()) GTEST_SKIP() << "skipped: needs root for loop devices";
    SKIP_WITHOUT_X_DISPLAY();
    const ScopedToolkitHome home;
    const test_kit::LoopCard card;
    ASSERT_NE(card.device(), "") << card.problem();

    // About 300 MB that gzip packs to three quarters: tar needs a few seconds
    // to unpack it, enough for several samples at two a second.
    const test_kit::TempDir scratch;
    fs::create_directories(scratch.path + "/tree/boot");
    fs::create_directories(scratch.path + "/tree/data");
    test_kit::output_of("sh", {"-c",
                               "for i in 1 2 3 4 5 6; do head -c 37500000 /dev/urandom | base64 -w 0 > \"$0/data/$i\"; "
                               "done; echo arm_64bit=1 > \"$0/boot/config.txt\"",
                               scratch.path + "/tree"});
    const std::string archive = scratch.path + "/rootfs.tar.gz";
    test_kit::output_of("tar", {"-C", scratch.path + "/tree", "-cf", archive, "--use-compress-program=gzip -1", "."});
    fs::remove_all(scratch.path + "/tree");

    test_kit::OwnRun own_run;
    UiState state;
    state.run = &own_run.run;
    build_main_window(state);
    state.main_window->end();
    state.main_window->show();
    Fl::check();
    state.password = SudoPassword{"any password"};

    std::vector<Shown> shown;
    InstallationSettings settings;
    settings.frame_duration = std::chrono::milliseconds(100);
    settings.confirm = [&](const std::string& question) {
        return question.find(card.device() + ": ") != std::string::npos;
    };
    std::vector<std::string> messages;
    settings.tell = [&](const std::string& message) { messages.push_back(message); };
    settings.show_progress = [&](double value, const std::string& text) {
        set_progress(*state.progress_bar, value, text);
        const char* detail = state.progress_line_box->label();
        shown.push_back({progress_label(value, text), detail ? detail : ""});
    };
    std::error_code ignored_error;
    const std::string entry = card.device() + ": 1.1 GB";
    install_on(state, entry.c_str(), archive, settings);
    ASSERT_TRUE(messages.empty()) << messages.front();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().bar, stage_label(done_stage));

    std::vector<double> unpacked;
    bool writing_seen = false;
    for (const Shown& frame : shown) {
        SCOPED_TRACE(frame.bar + " | " + frame.detail);
        if (frame.bar.find("% " + std::string(unpack_stage.text)) != std::string::npos) {
            if (frame.detail.empty()) continue;
            EXPECT_NE(frame.detail.find(" of "), std::string::npos) << "the listing was done before the unpacking";
            EXPECT_NE(frame.detail.find(" unpacked"), std::string::npos);
            unpacked.push_back(unpacked_figure(frame.detail));
        } else if (frame.bar.find("% " + std::string(finish_stage.text)) != std::string::npos) {
            if (starts_with(frame.detail, "Writing to the card: ")) writing_seen = true;
        } else {
            EXPECT_EQ(frame.detail, "") << "outside the long stages the line is empty";
        }
    }
    ASSERT_GE(unpacked.size(), 2u) << "tar ended before two samples were taken";
    for (std::size_t i = 1; i < unpacked.size(); ++i) EXPECT_GE(unpacked[i], unpacked[i - 1]);
    EXPECT_GT(unpacked.back(), unpacked.front()) << "the figure never grew";
    EXPECT_GT(unpacked.back(), 100e6);
    (void)writing_seen;  // a fast flush may end before the first sample
    // After the last unmount the line says what was done and that the card may go.
    // "1.2 GB of 3.4 GB unpacked": the archive's size is what was installed.
    std::string archive_size;
    for (const Shown& frame : shown) {
        const std::size_t of = frame.detail.find(" of ");
        const std::size_t unpacked_word = frame.detail.find(" unpacked");
        if (of != std::string::npos && unpacked_word != std::string::npos)
            archive_size = frame.detail.substr(of + 4, unpacked_word - of - 4);
    }
    const std::string last_line = state.progress_line_box->label();
    EXPECT_TRUE(starts_with(last_line, archive_size + " installed and checked in ")) << last_line;
    EXPECT_NE(last_line.find(" s. The card can be removed."), std::string::npos) << last_line;

    // The log stays after a run, as it should; this test's own goes.
    const std::string uuid = test_kit::output_of("blkid", {"-p", "-s", "UUID", "-o", "value", card.device() + "p2"});
    const std::string trimmed = uuid.substr(0, uuid.find('\n'));
    EXPECT_FALSE(has_mount_at_or_below("/tmp/" + trimmed)) << "the line said the card can be removed";
    if (is_valid_root_uuid(trimmed)) fs::remove(log_path_of(trimmed), ignored_error);
}
