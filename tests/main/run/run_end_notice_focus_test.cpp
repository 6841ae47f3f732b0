// The word at a run's end, on a private session bus with a stand-in
// notification server: none while the window has the focus, exactly one
// with the right summary when it has not, nothing, at once, without a
// server or a bus, and no wait on a bus that never answers.
#include "main/run/run_end_notice_focus.h"

#include <gtest/gtest.h>

// Xlib defines None, which gtest uses as a name: Xlib comes after it.
#include <FL/Fl.H>
#include <FL/x.H>

#include <chrono>
#include <future>
#include <string>

#include "main/support/ui_window.h"
#include "main/run/stage_table.h"
#include "support/env_setting.h"
#include "support/private_display.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace {

// The focus must be ours to give, so the test gets an X server of its own.
// As the first base it is up before the window's fixture opens the display;
// once the toolkit has connected, the server ends when the process does.
struct OwnDisplay {
    test_kit::PrivateDisplay display;
    ~OwnDisplay()
    {
        if (fl_display != nullptr) display.end_with_the_process();
    }
};

class RunEndNoticeFocusTest : private OwnDisplay, public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        show_window();
    }

    // Gives the keyboard to the main window, or to nobody.
    void focus_window(bool ours)
    {
        XSetInputFocus(fl_display, ours ? fl_xid(state.main_window.get()) : PointerRoot, RevertToPointerRoot,
                       CurrentTime);
        XSync(fl_display, False);
        Fl::check();
    }

    // Ends the run as the installation does, then waits for the notice's
    // outcome. Whether the notice went to a thread of its own, so that the UI
    // thread did not wait for the bus; and how long the whole send took.
    struct RunEnd {
        bool sent_from_a_thread;
        double seconds;
    };
    RunEnd end_run_with(const RunEndNotice& notice)
    {
        using clock = std::chrono::steady_clock;
        const clock::time_point start = clock::now();
        std::future<bool> sent = tell_desktop_if_behind(state, notice);
        const bool threaded = sent.valid();
        if (threaded) {
            EXPECT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        }
        return {threaded, std::chrono::duration<double>(clock::now() - start).count()};
    }
};

}  // namespace

TEST_F(RunEndNoticeFocusTest, OneNotificationOnlyWhenTheWindowIsBehind)
{
    const test_kit::SessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "skipped: dbus-daemon could not be started";
    const test_kit::NotificationServer server;
    ASSERT_TRUE(server.ready());

    focus_window(true);
    ASSERT_TRUE(window_has_focus(*state.main_window));
    EXPECT_FALSE(end_run_with(card_ready_notice()).sent_from_a_thread);
    EXPECT_EQ(server.record(), "") << "the user is looking at the window";

    focus_window(false);
    ASSERT_FALSE(window_has_focus(*state.main_window));
    EXPECT_TRUE(end_run_with(card_ready_notice()).sent_from_a_thread);
    EXPECT_EQ(server.record(),
              "app=Quorvane|summary=The card is ready|body=The installation has finished.|"
              "desktop-entry=org.quorvane.Quorvane\n");

    const std::string stage(unpack_stage.text);
    end_run_with(run_failed_notice(stage));
    const std::string record = server.record();
    EXPECT_NE(record.find("|summary=The installation failed at " + stage + "|"), std::string::npos) << record;
}

// The notice waits three seconds at most for the bus. With no
// notification server, or no bus, the answer is there at once: a send that
// takes most of those two seconds waited for the time-out instead. The bound
// leaves a busy machine a second and a half for the rest.
TEST_F(RunEndNoticeFocusTest, NoServerOrNoBusIsNothingAtOnce)
{
    focus_window(false);
    {
        const test_kit::SessionBus bus;
        if (bus.address().empty()) GTEST_SKIP() << "skipped: dbus-daemon could not be started";
        const RunEnd end = end_run_with(card_ready_notice());
        EXPECT_TRUE(end.sent_from_a_thread);
        EXPECT_LT(end.seconds, 1.5) << "a bus without a notification server answers at once";
    }
    const test_kit::TempDir runtime;
    const test_kit::EnvSetting no_address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    const test_kit::EnvSetting empty_runtime("XDG_RUNTIME_DIR", runtime.path.c_str());
    const RunEnd end = end_run_with(card_ready_notice());
    EXPECT_TRUE(end.sent_from_a_thread);
    EXPECT_LT(end.seconds, 1.5) << "no bus at all is known at once";
}

// A bus that accepts and never answers: the run's end returns at once, so
// does the next run's end, and each notice gives up by itself. sd-bus's own
// waits would have held the window for 90 s; the bound catches that.
TEST_F(RunEndNoticeFocusTest, ABusThatNeverAnswersHoldsNoRunsEnd)
{
    focus_window(false);
    const test_kit::SilentBus bus;
    if (!bus.listening()) GTEST_SKIP() << "skipped: no Unix socket could be made for the silent bus";
    using clock = std::chrono::steady_clock;
    const clock::time_point start = clock::now();
    std::future<bool> first = tell_desktop_if_behind(state, card_ready_notice());
    std::future<bool> next = tell_desktop_if_behind(state, run_failed_notice(std::string(unpack_stage.text)));
    EXPECT_LT(std::chrono::duration<double>(clock::now() - start).count(), 1.5) << "the UI thread waited for the bus";
    ASSERT_TRUE(first.valid() && next.valid());
    for (std::future<bool>* sent : {&first, &next}) {
        ASSERT_EQ(sent->wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_FALSE(sent->get());
    }
}
