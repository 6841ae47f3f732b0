// Runs programs through the tool's own runner, so a test reads the same
// results and failures the program does.
#include "support/machine.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <variant>

#include "linux/process/command_runner.h"
#include "linux/process/command_words.h"

namespace test_kit {

// Asks for the effective user id and runs programs with their output captured and the test's own
// input. output_of reports a failure to the running test itself, while run_loop_script hands the
// outcome back for the caller to judge.
bool is_root() { return ::geteuid() == 0; }

std::string output_of(const std::string& program, const std::vector<std::string>& args)
{
    const CommandOutcome outcome = run_command(program, args, InheritInput{}, CaptureOutput{});
    const auto* result = std::get_if<CommandResult>(&outcome);
    // Without a CommandResult there is no exit code or output to show, so the end is described and
    // an empty string returned.
    if (result == nullptr) {
        ADD_FAILURE() << describe_command(program, args) << " " << describe_end(outcome, program);
        return {};
    }
    // ADD_FAILURE does not stop the test, so what the program printed before failing is still
    // returned.
    if (result->exit_code != 0) {
        ADD_FAILURE() << describe_command(program, args) << " " << describe_end(outcome, program) << ": "
                      << result->stderr_text;
    }
    return result->stdout_text;
}

CommandOutcome run_loop_script(const std::string& name, const std::string& action, const std::string& work,
                               const std::vector<std::string>& extra)
{
    // The script is an argument to bash, so it needs no execute permission.
    std::vector<std::string> args{std::string(QUORVANE_TESTS_DIR) + "/loop/" + name, action, work};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_command("bash", args, InheritInput{}, CaptureOutput{});
}

}  // namespace test_kit
