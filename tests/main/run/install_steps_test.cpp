// The installation's list of steps is the one list: the test kit's expected
// commands and the bench's driver must name the same steps, in its order.
#include "main/run/install_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "linux/process/command_runner.h"
#include "linux/text/text_lines.h"
#include "support/installation_commands.h"

namespace {

std::vector<std::string> program_steps()
{
    std::vector<std::string> names;
    for (const InstallStep& step : install_steps()) names.emplace_back(step.name);
    return names;
}

std::vector<test_kit::StepCommands> kit_steps()
{
    return test_kit::installation_step_commands({"/dev/sdb", "/dev/sdb1", "/dev/sdb2", "/dev/sdb3"}, "/tmp/u",
                                                {"-xavpf"}, "/data/rootfs.tar");
}

}  // namespace

TEST(InstallSteps, TheKitsExpectedCommandsFollowTheProgramsStepsInOrder)
{
    std::vector<std::string> kit_names;
    for (const test_kit::StepCommands& step : kit_steps()) kit_names.push_back(step.step);
    // A new row in the program gets its commands in the kit, even none.
    EXPECT_EQ(kit_names, program_steps());

    // The rows run in the bar's order, so a failure never names an earlier stage than the one shown.
    const std::vector<InstallStep>& steps = install_steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front().stage, &unmount_stage);
    for (std::size_t i = 1; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].name);
        ASSERT_NE(steps[i].stage, nullptr);
        EXPECT_GE(steps[i].stage->value, steps[i - 1].stage->value);
    }
}

TEST(InstallSteps, TheBenchDriverTimesEveryStepThatRunsCommandsInTheProgramsOrder)
{
    // The bench's programs stand beside the program in the plain tree; the
    // sanitizer trees do not build them.
    const std::filesystem::path driver = std::filesystem::path(QUORVANE_BINARY).parent_path() / "bench" / "driver";
    if (!std::filesystem::exists(driver)) GTEST_SKIP() << "the bench's driver is not built here: " << driver;
    const CommandOutcome outcome = run_command(driver.string(), {"--steps"}, InheritInput{}, CaptureOutput{});
    const auto* result = std::get_if<CommandResult>(&outcome);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->exit_code, 0) << result->stderr_text;
    std::vector<std::string> timed;
    for_each_line(result->stdout_text, [&timed](std::string_view line) {
        if (!line.empty()) timed.emplace_back(line);
        return true;
    });
    ASSERT_FALSE(timed.empty());

    const std::vector<std::string> program = program_steps();
    // Each a step of the program's, in its order.
    auto next = program.begin();
    for (const std::string& name : timed) {
        SCOPED_TRACE(name);
        const auto found = std::find(next, program.end(), name);
        ASSERT_NE(found, program.end()) << "not a step of the program's, or out of its order";
        next = found + 1;
    }
    // No step that runs a command goes untimed.
    for (const test_kit::StepCommands& step : kit_steps()) {
        if (step.commands.empty()) continue;
        EXPECT_NE(std::find(timed.begin(), timed.end(), step.step), timed.end()) << step.step;
    }
}
