// Helpers shared by the card command and disk check tests.
#include "linux/support/card_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>
#include <variant>

#include "linux/card_commands.h"
#include "linux/command_runner.h"

namespace card_support {

bool is_root() { return ::geteuid() == 0; }

ScratchDir::ScratchDir()
{
    // mkdtemp writes the chosen name over the six X's, so the pattern has to be a writable string.
    std::string pattern = "/tmp/quorvane-card-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "could not make a scratch directory";
        // The path stays empty here, which the destructor takes as nothing to remove.
        return;
    }
    path = pattern;
}

ScratchDir::~ScratchDir()
{
    // With a file system still mounted below, remove_all would go on into it and delete its files,
    // so the directory is left in place.
    if (path.empty() || has_mount_at_or_below(path)) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

namespace {

std::string path_with_stand_ins()
{
    const char* old = std::getenv("PATH");
    return std::string(QUORVANE_STAND_INS_DIR) + ":" + (old != nullptr ? old : "/usr/bin:/bin");
}

}  // namespace

// The settings are built from scratch.path, so scratch must be declared before them: members are
// initialised in the order of their declaration.
StandIns::StandIns()
    : path("PATH", path_with_stand_ins().c_str()),
      log("STAND_IN_LOG", (scratch.path + "/record").c_str()),
      outputs("STAND_IN_OUTPUTS", (scratch.path + "/outputs").c_str()),
      fail("STAND_IN_FAIL", nullptr),
      status("STAND_IN_STATUS", nullptr)
{
    std::filesystem::create_directory(scratch.path + "/outputs");
}

void StandIns::set_output(const std::string& tool, const std::string& text) const
{
    write_file(scratch.path + "/outputs/" + tool, text);
}

// Rebuilds the calls from a record of prefixed lines: "call sync", "arg -f" gives one Call for
// sync with the argument "-f". An "arg" or "stdin" line belongs to the latest call; one that comes
// before the first call is reported as unexpected, and a second "stdin" line replaces the first.
std::vector<Call> StandIns::calls() const
{
    std::vector<Call> calls;
    std::istringstream record(read_file(scratch.path + "/record"));
    std::string line;
    while (std::getline(record, line)) {
        if (line.rfind("call ", 0) == 0) {
            calls.push_back(Call{line.substr(5), {}, {}});
        } else if (line.rfind("arg ", 0) == 0 && !calls.empty()) {
            calls.back().args.push_back(line.substr(4));
        } else if (line.rfind("stdin ", 0) == 0 && !calls.empty()) {
            calls.back().stdin_record = line.substr(6);
        } else {
            ADD_FAILURE() << "unexpected line in the stand-ins' record: " << line;
        }
    }
    return calls;
}

std::string output_of(const std::string& program, const std::vector<std::string>& args)
{
    const CommandOutcome outcome = run_command(program, args, InheritInput{}, CaptureOutput{});
    const auto* result = std::get_if<CommandResult>(&outcome);
    if (result == nullptr) {
        ADD_FAILURE() << describe_command(program, args) << " could not be started";
        return {};
    }
    // A non-zero status fails the test without ending it, and the caller still gets whatever was
    // printed.
    if (result->exit_code != 0) {
        ADD_FAILURE() << describe_command(program, args) << " exited with status " << result->exit_code << ": "
                      << result->stderr_text;
    }
    return result->stdout_text;
}

MountChecks trusting_mount_checks()
{
    // An empty optional means no objection, so both checks pass for every argument.
    const auto nothing_wrong = [](const std::string&) { return std::optional<std::string>(); };
    return {nothing_wrong, nothing_wrong};
}

}  // namespace card_support
