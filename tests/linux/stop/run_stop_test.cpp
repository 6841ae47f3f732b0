// Stopping a run with real children: the stop walks its list of steps, ends
// the children, puts the card away as the installation handed it down, and
// ends the process with status 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "linux/process/command_runner.h"
#include "linux/card/card_commands.h"
#include "linux/stop/run_stop.h"
#include "support/env_setting.h"
#include "support/files.h"
#include "support/process_waits.h"
#include "support/installation_commands.h"
#include "support/own_run.h"
#include "support/sigpipe_ignored.h"
#include "support/sudo_stand_in.h"
#include "support/temp_dir.h"

using test_kit::EnvSetting;
using test_kit::read_file;
using test_kit::TempDir;

namespace {

// What the installation hands the stop for the card `device` mounted by
// `uuid`: the clean-up after a failed stage, trusting the stand-ins' mounts.
CardPutAway card_put_away(const std::string& device, const std::string& uuid)
{
    return [device, uuid](const SudoPassword& password) -> std::optional<std::string> {
        const CardOutcome outcome = clean_up_mount(password, device, uuid, test_kit::trusting_mount_checks());
        if (!outcome) return std::nullopt;
        return describe_failure(*outcome);
    };
}

TEST(StopRun, OutsideARunReturnsAndChangesNothing)
{
    test_kit::OwnRun own;
    StoppableRun& run = own.run;
    EXPECT_FALSE(run.stop());
    EXPECT_FALSE(run.is_stopping());
    // Commands still start on any thread.
    const CommandOutcome started =
        std::async(std::launch::async, [] { return run_command("true", {}, InheritInput{}, CaptureOutput{}); }).get();
    EXPECT_TRUE(std::holds_alternative<CommandResult>(started));
    run.begin(SudoPassword{"pw"}, UniqueFd());
    run.end();
    EXPECT_FALSE(run.stop());
}

// The stand-in sudo records the clean-up; a real child stands for the tar
// that the stop must end first.
TEST(StopRun, EndsTheCommandThenUnmountsBootAndRootAndExitsWithStatusOne)
{
    const test_kit::SudoStandIn sudo;
    const TempDir dir;
    const std::string marker = dir.file("running");
    // Ours alone, and never made: the stand-in sudo mounts nothing.
    const std::string uuid = test_kit::own_root_uuid();
    EXPECT_EXIT(
        {
            test_kit::OwnRun own;
            own.run.begin(SudoPassword{"secret pw"}, UniqueFd());
            own.run.note_mount("/tmp/" + uuid, card_put_away("/dev/sdb", uuid));
            std::future<CommandOutcome> tar = test_kit::start_waiting_child(marker);
            if (!test_kit::wait_for_file(marker)) _exit(3);
            own.run.stop();
            _exit(4);
        },
        testing::ExitedWithCode(1), "");
    // Flushed, unmounted and removed as after any failed stage: the stand-in
    // mounts nothing, so the removal finds nothing mounted below.
    EXPECT_EQ(sudo.commands(), test_kit::clean_up_commands("/tmp/" + uuid));
    for (const std::string& input : sudo.inputs()) {
        EXPECT_EQ(input, "$'secret pw\\n'") << "sudo did not get the password line";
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
    using std::chrono::milliseconds;
    const StopDeadlines deadlines{{{StopAction::terminate, milliseconds(1000)},
                                   {StopAction::kill, milliseconds(1000)},
                                   {StopAction::clean_up, milliseconds(12000)},
                                   {StopAction::wait_for_the_rest, milliseconds(50000)}},
                                  {{SIGTERM, milliseconds(1000)}, {SIGKILL, milliseconds(3000)}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test_kit::SudoStandIn sudo;
        const EnvSetting hang("STAND_IN_HANG", c.hanging);
        const TempDir dir;
        const std::string marker = dir.file("running");
        const std::string uuid = test_kit::own_root_uuid();
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EXIT(
            {
                test_kit::OwnRun own;
                own.run.begin(SudoPassword{"pw"}, UniqueFd());
                own.run.note_mount("/tmp/" + uuid, card_put_away("/dev/sdb", uuid));
                const std::string script = "trap '' TERM; touch '" + marker + "'; sleep 60";
                std::future<CommandOutcome> stuck = std::async(std::launch::async, [script] {
                    return run_command("sh", {"-c", script}, InheritInput{}, CaptureOutput{});
                });
                if (!test_kit::wait_for_file(marker)) _exit(3);
                own.run.stop(deadlines);
                _exit(4);
            },
            testing::ExitedWithCode(1), "");
        // Both children get their deadline and two seconds for SIGKILL at most.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
        std::vector<test_kit::Command> expected = test_kit::clean_up_commands("/tmp/" + uuid);
        EXPECT_EQ(sudo.commands(), expected) << "not every clean-up command ran";
    }
}

// The list is the order: the running command notes its SIGTERM and outlives
// it, the card's clean-up notes whether that command still runs.
TEST(StopRun, WalksItsStepsInTheOrderOfItsList)
{
    using std::chrono::milliseconds;
    const StopStep terminate{StopAction::terminate, milliseconds(1000)};
    const StopStep kill{StopAction::kill, milliseconds(1000)};
    const StopStep clean_up{StopAction::clean_up, milliseconds(5000)};
    const StopStep rest{StopAction::wait_for_the_rest, milliseconds(20000)};
    const struct {
        const char* what;
        std::vector<StopStep> steps;
        const char* noted;
    } cases[] = {
        {"the defaults' order", {terminate, kill, clean_up, rest}, "SIGTERM\nput away, the command gone\n"},
        {"the card first", {clean_up, terminate, kill, rest}, "put away, the command running\nSIGTERM\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir dir;
        const std::string marker = dir.file("running");
        const std::string noted = dir.file("noted");
        EXPECT_EXIT(
            {
                test_kit::OwnRun own;
                own.run.begin(SudoPassword{"pw"}, UniqueFd());
                LiveChildren& children = own.run.children();
                own.run.note_mount(
                    dir.file("mount"), [noted, &children](const SudoPassword&) -> std::optional<std::string> {
                        const bool gone = children.pids().empty();
                        test_kit::write_file(
                            noted, read_file(noted) + "put away, the command " + (gone ? "gone" : "running") + "\n");
                        return std::nullopt;
                    });
                const std::string script = "trap 'echo SIGTERM >> \"" + noted + "\"' TERM; touch '" + marker +
                                           "'; while :; do sleep 0.1; done";
                std::future<CommandOutcome> stuck = std::async(std::launch::async, [script] {
                    return run_command("sh", {"-c", script}, InheritInput{}, CaptureOutput{});
                });
                if (!test_kit::wait_for_file(marker)) _exit(3);
                own.run.stop(StopDeadlines{c.steps, {{SIGTERM, milliseconds(1000)}, {SIGKILL, milliseconds(3000)}}});
                _exit(4);
            },
            testing::ExitedWithCode(1), "");
        EXPECT_EQ(read_file(noted), c.noted);
    }
}

}  // namespace
