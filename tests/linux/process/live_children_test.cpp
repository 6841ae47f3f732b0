// The live children with real ones: a stop begun on one thread ends each
// with what it started, and no other thread may start a new one; a set of its
// own, as each owner makes, knows nothing of another set's stop.
#include "linux/process/live_children.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <optional>
#include <string>
#include <variant>

#include "linux/process/command_runner.h"
#include "support/files.h"
#include "support/process_waits.h"
#include "support/sigpipe_ignored.h"
#include "support/temp_dir.h"

using test_kit::read_file;
using test_kit::TempDir;

namespace {

CommandOutcome run_true_on_another_thread()
{
    return std::async(std::launch::async, [] { return run_command("true", {}, InheritInput{}, CaptureOutput{}); })
        .get();
}

TEST(LiveChildrenStop, EndsEveryLiveChildWithWhatItStartedAndRefusesNewStartsOnOtherThreads)
{
    // The test's own set, which the runner records in while the test runs.
    LiveChildren children;
    std::optional<RunnerAttachment> attached(children);
    const TempDir dir;
    const std::string first = dir.file("first");
    const std::string second = dir.file("second");
    std::future<CommandOutcome> one = test_kit::start_waiting_child(first);
    std::future<CommandOutcome> two = test_kit::start_waiting_child(second);
    ASSERT_TRUE(test_kit::wait_for_file(first) && test_kit::wait_for_file(second));

    const auto stop_began = std::chrono::steady_clock::now();
    ASSERT_TRUE(children.begin_stop());
    children.signal_all(SIGTERM);
    EXPECT_TRUE(children.is_stopping());
    EXPECT_FALSE(children.begin_stop()) << "a second stop began beside the first";
    EXPECT_TRUE(children.wait_until_no_children(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - stop_began, std::chrono::seconds(5));

    for (std::future<CommandOutcome>* outcome : {&one, &two}) {
        const CommandOutcome ended = outcome->get();
        ASSERT_TRUE(std::holds_alternative<CommandResult>(ended));
        EXPECT_EQ(std::get<CommandResult>(ended).exit_code, 42) << "the child did not get SIGTERM";
    }
    for (const std::string& marker : {first, second}) {
        const pid_t grandchild = std::stoi(read_file(marker + ".grandchild"));
        EXPECT_TRUE(test_kit::process_gone(grandchild)) << "the sleep the child started still runs";
    }

    // Another thread is refused, and says why; the stopping thread may go on.
    const CommandOutcome refused = run_true_on_another_thread();
    ASSERT_TRUE(std::holds_alternative<StartFailure>(refused));
    EXPECT_EQ(std::get<StartFailure>(refused).error_number, ECANCELED);
    const CommandOutcome allowed = run_command("true", {}, InheritInput{}, CaptureOutput{});
    ASSERT_TRUE(std::holds_alternative<CommandResult>(allowed));
    EXPECT_EQ(std::get<CommandResult>(allowed).exit_code, 0);

    // The next owner's set knows nothing of this stop: every thread starts
    // commands again.
    attached.reset();
    LiveChildren next;
    const RunnerAttachment attached_next(next);
    EXPECT_FALSE(next.is_stopping());
    EXPECT_TRUE(std::holds_alternative<CommandResult>(run_true_on_another_thread()));

    // This thread served the first set's stop, not the next one's: when
    // another thread stops the next set, this one is refused too.
    ASSERT_TRUE(std::async(std::launch::async, [&next] { return next.begin_stop(); }).get());
    const CommandOutcome refused_here = run_command("true", {}, InheritInput{}, CaptureOutput{});
    ASSERT_TRUE(std::holds_alternative<StartFailure>(refused_here));
    EXPECT_EQ(std::get<StartFailure>(refused_here).error_number, ECANCELED);
}

}  // namespace
