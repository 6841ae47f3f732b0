// The disk list: its entries as whole items, and how it follows the disks
// while the window is open: loop devices attached and detached by the test
// itself, listed by the real fdisk through sudo; the selection kept only on an
// unchanged entry; no listing while an installation runs.
#include "main/window/disk_list.h"

#include <FL/Fl.H>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux/disk/disk_events.h"
#include "main/event_loop.h"
#include "main/window/main_window.h"
#include "main/run/progress_display.h"
#include "main/run/stage_table.h"
#include "main/support/ui_heartbeat.h"
#include "main/support/ui_window.h"
#include "main/window/ui_queue.h"
#include "support/files.h"
#include "support/loop_image.h"
#include "support/slow_sudo.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"
#include "support/udev_daemon.h"

using test_kit::LoopImage;
using test_kit::read_file;

namespace {

std::vector<std::string> items_of(const Fl_Choice& choice)
{
    std::vector<std::string> items;
    for (int index = 0; index < choice.size(); ++index) {
        if (const char* label = choice.menu()[index].label()) items.emplace_back(label);
    }
    return items;
}

std::string selected_of(const Fl_Choice& choice) { return choice.text() != nullptr ? choice.text() : "(nothing)"; }

bool select_entry(Fl_Choice& choice, const std::string& entry)
{
    const std::vector<std::string> items = items_of(choice);
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (items[index] == entry) return choice.value(static_cast<int>(index)) != 0;
    }
    return false;
}

// Runs the toolkit's loop until `done` holds or `seconds` have passed.
bool loop_until(const std::function<bool()>& done, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Fl::wait(0.05);
    }
    return true;
}

TEST(ReplaceDiskEntries, KeepsTheSelectionOnlyOnAnUnchangedEntry)
{
    const std::vector<std::string> before = {"/dev/sda: 500.1 GB", "/dev/sdb: 15.9 GB"};
    const struct {
        const char* name;
        const char* selected;  // null: nothing selected before
        std::vector<std::string> after;
        const char* expected;
    } cases[] = {
        {"another disk arrives ahead of it",
         "/dev/sdb: 15.9 GB",
         {"/dev/sda: 500.1 GB", "/dev/loop0: 8 MB", "/dev/sdb: 15.9 GB"},
         "/dev/sdb: 15.9 GB"},
        {"another disk leaves", "/dev/sdb: 15.9 GB", {"/dev/sdb: 15.9 GB"}, "/dev/sdb: 15.9 GB"},
        {"same name, another size", "/dev/sdb: 15.9 GB", {"/dev/sda: 500.1 GB", "/dev/sdb: 31.9 GB"}, "(nothing)"},
        {"its disk is gone", "/dev/sdb: 15.9 GB", {"/dev/sda: 500.1 GB"}, "(nothing)"},
        {"every disk is gone", "/dev/sdb: 15.9 GB", {}, "(nothing)"},
        {"nothing was selected", nullptr, {"/dev/sda: 500.1 GB", "/dev/sdb: 15.9 GB"}, "(nothing)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fl_Choice choice(0, 0, 300, 30);
        add_disk_entries(choice, before);
        if (c.selected != nullptr) {
            ASSERT_TRUE(select_entry(choice, c.selected));
        }
        replace_disk_entries(choice, c.after);
        EXPECT_EQ(items_of(choice), c.after);
        EXPECT_EQ(selected_of(choice), c.expected);
    }
}

// The window of the program with its disk list watched, on a machine where
// the test may attach loop devices and udev announces them (started for the
// test when it is not running).
class DiskWatchTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "skipped: attaching loop devices needs root";
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        udev.emplace();
        ASSERT_TRUE(udev->running()) << udev->problem();
        show_window();
    }

    // As root, sudo asks for no password: the real `sudo -k -S fdisk -l` lists
    // the real loop devices.
    void start_watching()
    {
        watch_disks(state);
        ASSERT_NE(state.disk_watch, nullptr) << "udev could not be listened to";
    }

    bool listed(const std::string& entry) const
    {
        const std::vector<std::string> items = items_of(*state.disk_choice);
        return std::find(items.begin(), items.end(), entry) != items.end();
    }

    std::optional<test_kit::RunningUdev> udev;
    test_kit::TempDir scratch;
};

// The bound the user was promised: a card shows up, or goes, within 3 seconds.
constexpr double promised_seconds = 3;

TEST_F(DiskWatchTest, ListGainsAndLosesADiskAndKeepsAnotherSelected)
{
    LoopImage other(scratch.file("other.img"), 8);
    ASSERT_TRUE(other.attach());
    fill_disk_choice(*state.disk_choice, state.password);
    ASSERT_TRUE(select_entry(*state.disk_choice, other.entry())) << other.entry();
    ASSERT_NO_FATAL_FAILURE(start_watching());

    LoopImage card(scratch.file("card.img"), 16);
    ASSERT_TRUE(card.attach());
    EXPECT_TRUE(loop_until([&] { return listed(card.entry()); }, promised_seconds))
        << card.entry() << " did not appear";
    EXPECT_EQ(selected_of(*state.disk_choice), other.entry());

    card.detach();
    const std::string gone = card.entry();
    EXPECT_TRUE(loop_until([&] { return !listed(gone); }, promised_seconds)) << gone << " stayed";
    EXPECT_EQ(selected_of(*state.disk_choice), other.entry());
}

TEST_F(DiskWatchTest, SameNameWithAnotherSizeClearsTheSelection)
{
    LoopImage first(scratch.file("first.img"), 8);
    ASSERT_TRUE(first.attach());
    fill_disk_choice(*state.disk_choice, state.password);
    ASSERT_TRUE(select_entry(*state.disk_choice, first.entry())) << first.entry();
    ASSERT_NO_FATAL_FAILURE(start_watching());

    // Swapped with no pass of the loop in between, so one listing sees only
    // the new card under the old name.
    const std::string device = first.device();
    first.detach();
    LoopImage second(scratch.file("second.img"), 16);
    ASSERT_TRUE(second.attach(device));
    EXPECT_TRUE(loop_until([&] { return listed(second.entry()); }, promised_seconds))
        << second.entry() << " did not appear";
    EXPECT_EQ(selected_of(*state.disk_choice), "(nothing)");
}

// What the stand-in installation saw; one test per process, so plain globals do.
LoopImage* card_for_run = nullptr;
bool heard_during_run = false;
std::string record_during_run;
std::string record_path;

// The disk listings in the stand-in sudo's record.
long fdisk_readings(const test_kit::StandIns& stand_ins)
{
    const std::vector<test_kit::Command> commands = test_kit::sudo_commands(stand_ins.calls());
    return std::count_if(commands.begin(), commands.end(),
                         [](const test_kit::Command& command) { return command.front() == "fdisk"; });
}

// One pass of the program's event loop: the toolkit's, then the refresh that
// run_event_loop looks for after each.
void pass_of_the_loop(UiState& state)
{
    Fl::wait(0.01);
    refresh_disks_if_due(state);
}

// Behaves like an installation as far as the disk list can tell: takes the
// controls away, then keeps the window alive with progress updates (each runs
// Fl::check) while a card arrives. A listener of its own hears the card when
// the window's watch does; the run goes on until the watch's settle time has
// long run out, so the refresh falls due during the run.
void install_while_a_card_arrives(UiState& state)
{
    deactivate_controls(state);
    std::optional<DiskEvents> listener = open_disk_events();
    if (!listener) ADD_FAILURE() << "udev could not be listened to";
    if (!card_for_run->attach()) {
        ADD_FAILURE() << "could not attach the card during the run";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<std::chrono::steady_clock::time_point> settled;
    double value = unpack_stage.value;
    while (std::chrono::steady_clock::now() < (settled ? *settled : deadline)) {
        set_progress(*state.progress_bar, value, unpack_stage.text);
        value = value < unpack_stage.ceiling - 1 ? value + 1 : unpack_stage.value;
        if (!settled && listener && take_disk_events(*listener)) {
            settled = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        }
        usleep(20 * 1000);
    }
    heard_during_run = settled.has_value();
    record_during_run = read_file(record_path);
    // Ends the event loop after this pass.
    state.main_window->hide();
}

TEST_F(DiskWatchTest, EventDuringAnInstallationListsOnlyAfterTheRun)
{
    // sudo is the recording stand-in, which prints this report for fdisk.
    auto stand_ins = std::make_unique<test_kit::StandIns>(std::vector<std::string>{"sudo"});
    stand_ins->set_output("fdisk", "Disk /dev/sdz: 1 GiB, 1073741824 bytes, 2097152 sectors\n");
    record_path = stand_ins->scratch.file("record");

    LoopImage card(scratch.file("card.img"), 8);
    card_for_run = &card;
    ASSERT_NO_FATAL_FAILURE(start_watching());
    post_ui_message("start_go");
    run_event_loop(state, UiHandlers{[](UiState&) {}, install_while_a_card_arrives});
    // The held-back listing starts after the run, on a thread of its own.
    loop_until([&] { return listed("/dev/sdz: 1.1 GB"); }, promised_seconds);
    // Nothing more waits: further passes of the loop list nothing again.
    for (int i = 0; i < 100; ++i) pass_of_the_loop(state);
    const std::string record = stand_ins->record();
    const long readings = fdisk_readings(*stand_ins);
    stand_ins.reset();

    EXPECT_TRUE(heard_during_run) << "the card's event never came during the run";
    EXPECT_EQ(record_during_run.find("arg fdisk"), std::string::npos) << record_during_run;
    EXPECT_NE(record.find("arg fdisk"), std::string::npos) << "the held-back listing did not run after the run";
    EXPECT_EQ(readings, 1) << record;
    EXPECT_EQ(items_of(*state.disk_choice), std::vector<std::string>{"/dev/sdz: 1.1 GB"});
}

// fdisk runs on a thread of its own: a card reader that keeps it busy for
// seconds does not hold up the window, and the list still takes its answer.
TEST_F(DiskWatchTest, TheWindowKeepsAnsweringWhileASlowListingRuns)
{
    const test_kit::StandIns stand_ins(std::vector<std::string>{"sudo"});
    stand_ins.set_output("fdisk", "Disk /dev/sdz: 1 GiB, 1073741824 bytes, 2097152 sectors\n");
    const test_kit::SlowSudo slow(stand_ins, "fdisk", 3);
    slow.set_slow(true);
    ASSERT_NO_FATAL_FAILURE(start_watching());
    const Heartbeat heartbeat;

    LoopImage card(scratch.file("card.img"), 8);
    ASSERT_TRUE(card.attach());
    EXPECT_TRUE(loop_until([&] { return listed("/dev/sdz: 1.1 GB"); }, promised_seconds + 3))
        << "the slow listing never reached the list";

    // fdisk slept for the 3 seconds before its answer landed; meanwhile the
    // loop beats some 40 times in 2 seconds, where a wait on the UI thread
    // would let it beat once at most.
    const auto landed = Heartbeat::Clock::now();
    EXPECT_GE(
        heartbeat.beats_between(landed - std::chrono::milliseconds(2500), landed - std::chrono::milliseconds(500)), 10)
        << "the window stood still while fdisk ran";
}

// The event loop looks for an ended reading after every pass, and so does a
// timer: whichever comes second must find nothing to take, and no harm done.
TEST_F(DiskWatchTest, AReadingTakenByTheLoopLeavesItsPollNothingToDo)
{
    const test_kit::StandIns stand_ins(std::vector<std::string>{"sudo"});
    stand_ins.set_output("fdisk", "Disk /dev/sdz: 1 GiB, 1073741824 bytes, 2097152 sectors\n");
    ASSERT_NO_FATAL_FAILURE(start_watching());
    LoopImage card(scratch.file("card.img"), 8);
    ASSERT_TRUE(card.attach());
    // As run_event_loop does, with short passes so that the loop comes first.
    const auto pass = [this] { pass_of_the_loop(state); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!listed("/dev/sdz: 1.1 GB") && std::chrono::steady_clock::now() < deadline) pass();
    ASSERT_TRUE(listed("/dev/sdz: 1.1 GB"));
    for (int i = 0; i < 50; ++i) pass();
    EXPECT_TRUE(listed("/dev/sdz: 1.1 GB"));
}

// Once sudo refuses the password (changed since start-up), each further
// reading would be one more failed authentication: one refusal, one word to
// the user, and no more readings however many disks come.
TEST_F(DiskWatchTest, StopsFollowingTheDisksAfterSudoRefusesThePassword)
{
    const test_kit::StandIns stand_ins(std::vector<std::string>{"sudo"});
    const test_kit::EnvSetting refuse("STAND_IN_FAIL", "fdisk");
    std::vector<std::string> told;
    watch_disks(state, [&told](const std::string& message) { told.push_back(message); });
    ASSERT_NE(state.disk_watch, nullptr) << "udev could not be listened to";
    const auto readings = [&stand_ins] { return fdisk_readings(stand_ins); };

    LoopImage first(scratch.file("first.img"), 8);
    ASSERT_TRUE(first.attach());
    EXPECT_TRUE(loop_until([&] { return !told.empty(); }, promised_seconds)) << "the user was not told";
    LoopImage second(scratch.file("second.img"), 8);
    ASSERT_TRUE(second.attach());
    first.detach();
    // As the event loop runs, so that a refresh left waiting would start.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) pass_of_the_loop(state);

    EXPECT_EQ(readings(), 1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("The disk list no longer follows the cards"), std::string::npos) << told[0];
}

}  // namespace

TEST(DiskList, DiskEntriesBecomeWholeItemsInOrderWithNothingSelected)
{
    Fl_Choice disk_choice(0, 0, 100, 20);
    // A device path holds several '/', which the menu would otherwise read as
    // submenus; '|' would split an item in two.
    const std::vector<std::string> entries = {
        "/dev/sdb: 15.9 GB",
        "/dev/loop0: less than 1 MB",
        "/dev/mapper/vg|root: 1.1 GB",
    };
    add_disk_entries(disk_choice, entries);

    ASSERT_EQ(disk_choice.size(), static_cast<int>(entries.size()) + 1);  // + the terminator
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        SCOPED_TRACE(entries[i]);
        ASSERT_NE(disk_choice.menu()[i].label(), nullptr);
        EXPECT_EQ(std::string(disk_choice.menu()[i].label()), entries[i]);
        EXPECT_EQ(disk_choice.menu()[i].submenu(), 0);
    }
    EXPECT_EQ(disk_choice.value(), -1);
    EXPECT_EQ(disk_choice.text(), nullptr);

    disk_choice.value(1);
    EXPECT_STREQ(disk_choice.text(), "/dev/loop0: less than 1 MB");
}

TEST(DiskList, NoDisksAddNothingAndSelectNothing)
{
    // Starts from a choice that holds an entry with a selection, so adding
    // no entries has something to get wrong.
    Fl_Choice disk_choice(0, 0, 100, 20);
    add_disk_entries(disk_choice, {"/dev/sdb: 15.9 GB"});
    disk_choice.value(0);
    add_disk_entries(disk_choice, {});
    EXPECT_EQ(disk_choice.size(), 2);  // the one entry and the terminator
    EXPECT_EQ(disk_choice.text(), nullptr);
    EXPECT_EQ(disk_choice.value(), -1);
}
