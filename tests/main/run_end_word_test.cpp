// The word at a run's end, on a private session bus with a stand-in
// notification server: none while the window has the focus, exactly one
// with the right summary when it has not, and nothing, at once, without a
// server or a bus.
#include "main/run_end_word.h"

#include <gtest/gtest.h>

// Xlib defines None, which gtest uses as a name: Xlib comes after it.
#include <FL/Fl.H>
#include <FL/x.H>

#include <chrono>
#include <string>

#include "main/support/ui_window.h"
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

class RunEndWordTest : private OwnDisplay, public MainWindowFixture {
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
    // thread; how long the UI thread was held, and how long the whole send took.
    std::pair<double, double> end_run_with(const RunEndNotice& notice)
    {
        using clock = std::chrono::steady_clock;
        const clock::time_point start = clock::now();
        tell_desktop_if_behind(state, notice);
        const clock::time_point returned = clock::now();
        state.run_end_notice = {};
        const clock::time_point sent = clock::now();
        return {std::chrono::duration<double>(returned - start).count(),
                std::chrono::duration<double>(sent - start).count()};
    }
};

}  // namespace

TEST_F(RunEndWordTest, OneNotificationOnlyWhenTheWindowIsBehind)
{
    const test_kit::SessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "skipped: dbus-daemon could not be started";
    const test_kit::NotificationServer server;
    ASSERT_TRUE(server.ready());

    focus_window(true);
    ASSERT_TRUE(window_has_focus(*state.main_window));
    end_run_with(card_ready_notice());
    EXPECT_EQ(server.record(), "") << "the user is looking at the window";

    focus_window(false);
    ASSERT_FALSE(window_has_focus(*state.main_window));
    end_run_with(card_ready_notice());
    EXPECT_EQ(server.record(),
              "app=Quorvane|summary=The card is ready|body=The installation has finished.|"
              "desktop-entry=org.quorvane.Quorvane\n");

    end_run_with(run_failed_notice("Installing Systems"));
    const std::string record = server.record();
    EXPECT_NE(record.find("|summary=The installation failed at Installing Systems|"), std::string::npos) << record;
}

TEST_F(RunEndWordTest, NoServerOrNoBusIsNothingAtOnce)
{
    focus_window(false);
    {
        const test_kit::SessionBus bus;
        if (bus.address().empty()) GTEST_SKIP() << "skipped: dbus-daemon could not be started";
        const auto [held, whole] = end_run_with(card_ready_notice());
        EXPECT_LT(held, 0.1);
        EXPECT_LT(whole, 1.0) << "a bus without a notification server answers at once";
    }
    const test_kit::TempDir runtime;
    const test_kit::EnvSetting no_address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    const test_kit::EnvSetting empty_runtime("XDG_RUNTIME_DIR", runtime.path.c_str());
    const auto [held, whole] = end_run_with(card_ready_notice());
    EXPECT_LT(held, 0.1);
    EXPECT_LT(whole, 1.0);
}
