// Stopping a run with real children: each live one gets SIGTERM with what it
// started, no other thread may start a new one, and the stop cleans up and
// ends the process with status 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <variant>

#include "linux/process/command_runner.h"
#include "linux/process/live_children.h"
#include "linux/stop/run_stop.h"
#include "support/env_setting.h"
#include "support/files.h"
#include "support/process_waits.h"
#include "support/installation_commands.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"

using test_kit::EnvSetting;
using test_kit::read_file;
using test_kit::StandIns;
using test_kit::TempDir;

namespace {

const bool sigpipe_ignored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

// A shell that says it has started, leaves a grandchild sleeping, and exits
// with 42 when SIGTERM reaches it.
std::future<CommandOutcome> start_waiting_child(const std::string& marker)
{
    const std::string script =
        "trap 'exit 42' TERM; sleep 60 & echo $! > '" + marker + ".grandchild'; touch '" + marker + "'; wait";
    return std::async(std::launch::async, [script] {
        return run_command("sh", {"-c", script}, InheritInput{}, CaptureOutput{});
    });
}

TEST(StopRecordedChildren, EndsEveryLiveChildWithWhatItStartedAndRefusesNewStartsOnOtherThreads)
{
    const TempDir dir;
    const std::string first = dir.file("first");
    const std::string second = dir.file("second");
    std::future<CommandOutcome> one = start_waiting_child(first);
    std::future<CommandOutcome> two = start_waiting_child(second);
    ASSERT_TRUE(test_kit::wait_for_file(first) && test_kit::wait_for_file(second));

    const auto stop_began = std::chrono::steady_clock::now();
    stop_recorded_children();
    EXPECT_TRUE(run_is_stopping());
    EXPECT_TRUE(wait_until_no_children(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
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
    const CommandOutcome refused =
        std::async(std::launch::async, [] { return run_command("true", {}, InheritInput{}, CaptureOutput{}); }).get();
    ASSERT_TRUE(std::holds_alternative<StartFailure>(refused));
    EXPECT_EQ(std::get<StartFailure>(refused).error_number, ECANCELED);
    const CommandOutcome allowed = run_command("true", {}, InheritInput{}, CaptureOutput{});
    ASSERT_TRUE(std::holds_alternative<CommandResult>(allowed));
    EXPECT_EQ(std::get<CommandResult>(allowed).exit_code, 0);
}

TEST(StopRun, OutsideARunReturnsAndChangesNothing)
{
    EXPECT_FALSE(stop_run());
    EXPECT_FALSE(run_is_stopping());
    // Commands still start on any thread.
    const CommandOutcome started =
        std::async(std::launch::async, [] { return run_command("true", {}, InheritInput{}, CaptureOutput{}); }).get();
    EXPECT_TRUE(std::holds_alternative<CommandResult>(started));
    begin_run(SudoPassword{"pw"});
    end_run();
    EXPECT_FALSE(stop_run());
}

// The stand-in sudo records the clean-up; a real child stands for the tar
// that the stop must end first.
TEST(StopRun, EndsTheCommandThenUnmountsBootAndRootAndExitsWithStatusOne)
{
    const StandIns stand_ins({"sudo"});
    const TempDir dir;
    const std::string marker = dir.file("running");
    // Ours alone, and never made: the stand-in sudo mounts nothing.
    const std::string uuid = test_kit::own_root_uuid();
    EXPECT_EXIT(
        {
            begin_run(SudoPassword{"secret pw"}, test_kit::trusting_mount_checks());
            note_run_mount("/dev/sdb", uuid);
            std::future<CommandOutcome> tar = start_waiting_child(marker);
            if (!test_kit::wait_for_file(marker)) _exit(3);
            stop_run();
            _exit(4);
        },
        testing::ExitedWithCode(1), "");
    // Flushed, unmounted and removed as after any failed stage: the stand-in
    // mounts nothing, so the removal finds nothing mounted below.
    EXPECT_EQ(test_kit::sudo_commands(stand_ins.calls()), test_kit::clean_up_commands("/tmp/" + uuid));
    for (const test_kit::Call& call : stand_ins.calls()) {
        EXPECT_EQ(call.stdin_record, "$'secret pw\\n'") << "sudo did not get the password line";
    }
}

// A child that ignores SIGTERM, as a command stuck on a dead card does, and
// then a clean-up command that hangs as well: the stop still ends within its
// bound, and every clean-up command after the stuck one still runs.
TEST(StopRun, EndsWithinItsBoundWhenCommandsIgnoreSigterm)
{
    const struct {
        const char* what;
        const char* hanging;  // clean-up commands that hang too
    } cases[] = {
        {"only the running command ignores SIGTERM", ""},
        {"the first flush hangs as well", "sync"},
    };
    const StopDeadlines deadlines{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000),
                                  std::chrono::milliseconds(1000), std::chrono::milliseconds(12000)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StandIns stand_ins({"sudo"});
        const EnvSetting hang("STAND_IN_HANG", c.hanging);
        const TempDir dir;
        const std::string marker = dir.file("running");
        const std::string uuid = test_kit::own_root_uuid();
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EXIT(
            {
                begin_run(SudoPassword{"pw"}, test_kit::trusting_mount_checks());
                note_run_mount("/dev/sdb", uuid);
                const std::string script = "trap '' TERM; touch '" + marker + "'; sleep 60";
                std::future<CommandOutcome> stuck = std::async(std::launch::async, [script] {
                    return run_command("sh", {"-c", script}, InheritInput{}, CaptureOutput{});
                });
                if (!test_kit::wait_for_file(marker)) _exit(3);
                stop_run(deadlines);
                _exit(4);
            },
            testing::ExitedWithCode(1), "");
        // Both children get their deadline and two seconds for SIGKILL at most.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
        std::vector<test_kit::Command> expected = test_kit::clean_up_commands("/tmp/" + uuid);
        EXPECT_EQ(test_kit::sudo_commands(stand_ins.calls()), expected) << "not every clean-up command ran";
    }
}

}  // namespace
