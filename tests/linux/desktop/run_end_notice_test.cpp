// The notice against a desktop bus that accepts the connection and then never
// answers: the send gives up within its deadline, and a process that is
// still sending exits at once all the same.
#include "linux/desktop/run_end_notice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include <unistd.h>

#include "support/env_setting.h"
#include "support/files.h"
#include "support/session_bus.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// sd-bus alone waits 90 s for the greeting there; the bound catches that
// and leaves a busy machine plenty beyond the notice's three seconds.
constexpr double generous_bound_seconds = 10;

}  // namespace

TEST(RunEndNotice, ABusThatNeverAnswersIsGivenUpWithinTheDeadline)
{
    const test_kit::SilentBus bus;
    if (!bus.listening()) GTEST_SKIP() << "skipped: no Unix socket could be made for the silent bus";

    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(deliver_run_end_notice(card_ready_notice()));
    EXPECT_LT(seconds_since(start), generous_bound_seconds);

    std::future<bool> sent = send_run_end_notice(run_failed_notice("Installing Systems"));
    ASSERT_TRUE(sent.valid());
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(sent.get());
}

// The program ends as main's return does, while the notice's thread is still
// waiting for the bus: nothing at exit may wait for it.
TEST(RunEndNotice, AProcessStillSendingExitsAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const test_kit::SilentBus bus;
    if (!bus.listening()) GTEST_SKIP() << "skipped: no Unix socket could be made for the silent bus";

    const Clock::time_point start = Clock::now();
    EXPECT_EXIT(
        {
            std::future<bool> sent = send_run_end_notice(card_ready_notice());
            // Still waiting: the bus has not answered, and never will.
            if (sent.wait_for(std::chrono::milliseconds(500)) != std::future_status::timeout) std::exit(2);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_LT(seconds_since(start), generous_bound_seconds);
}

TEST(RunEndNotice, LoadsSdBusOnlyWhereASessionBusMayBe)
{
    const test_kit::EnvSetting no_address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    const test_kit::EnvSetting no_runtime_directory("XDG_RUNTIME_DIR", nullptr);
    if (access(("/run/user/" + std::to_string(geteuid()) + "/bus").c_str(), F_OK) == 0) {
        GTEST_SKIP() << "skipped: this user has a session bus at its standard place";
    }
    EXPECT_FALSE(deliver_run_end_notice(card_ready_notice()));
    EXPECT_EQ(test_kit::read_file("/proc/self/maps").find("libsystemd"), std::string::npos)
        << "libsystemd was loaded although no session bus could be there";

    const test_kit::SilentBus bus;
    if (!bus.listening()) GTEST_SKIP() << "skipped: no Unix socket could be made for the silent bus";
    EXPECT_FALSE(deliver_run_end_notice(card_ready_notice()));
    EXPECT_NE(test_kit::read_file("/proc/self/maps").find("libsystemd"), std::string::npos)
        << "a notice to a bus did not load libsystemd";
}
