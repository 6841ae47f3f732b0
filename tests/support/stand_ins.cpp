// The stand-in is linked under each tool's name in a directory of the test's
// own, so a test replaces exactly the tools it names and no other.
#include "support/stand_ins.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "support/files.h"

namespace test_kit {

// A "call " line opens a new Call, and the "arg " and "stdin " lines after it belong to that
// newest one: "call sudo", "arg -k", "arg -S", "arg ls" give one Call named "sudo" with three
// arguments.
std::vector<Call> parse_stand_in_record(const std::string& record)
{
    std::vector<Call> calls;
    std::istringstream lines(record);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("call ", 0) == 0) {
            // rfind with position 0 matches only at the start of the line, so an argument that
            // itself contains "call " opens no new Call.
            calls.push_back(Call{line.substr(5), {}, {}});
        } else if (line.rfind("arg ", 0) == 0 && !calls.empty()) {
            // An "arg " line with nothing after it still adds an empty argument, so the count
            // stays right.
            calls.back().args.push_back(line.substr(4));
        } else if (line.rfind("stdin ", 0) == 0 && !calls.empty()) {
            calls.back().stdin_record = line.substr(6);
        } else {
            ADD_FAILURE() << "unexpected line in the stand-ins' record: " << line;
        }
    }
    return calls;
}

std::vector<Command> sudo_commands(const std::vector<Call>& calls)
{
    std::vector<Command> commands;
    for (const Call& call : calls) {
        if (call.name != "sudo") continue;
        Command command = call.args;
        // Both options must lead, in this order: {"-k", "-S", "ls"} becomes {"ls"}, while {"-k",
        // "ls"} is kept whole.
        if (command.size() >= 2 && command[0] == "-k" && command[1] == "-S") {
            command.erase(command.begin(), command.begin() + 2);
        }
        commands.push_back(std::move(command));
    }
    return commands;
}

// scratch is declared first and so is built before the settings that take their paths from it.
StandIns::StandIns(const std::vector<std::string>& tools)
    : path("PATH", path_with_first(scratch.file("bin")).c_str()),
      log("STAND_IN_LOG", scratch.file("record").c_str()),
      outputs("STAND_IN_OUTPUTS", scratch.file("outputs").c_str()),
      fail("STAND_IN_FAIL", nullptr),
      status("STAND_IN_STATUS", nullptr),
      quiet("STAND_IN_QUIET", nullptr)
{
    std::filesystem::create_directory(scratch.file("bin"));
    std::filesystem::create_directory(scratch.file("outputs"));
    for (const std::string& tool : tools) {
        const std::string link = scratch.file("bin/" + tool);
        if (::symlink(QUORVANE_STAND_INS_DIR "/stand-in", link.c_str()) != 0) {
            ADD_FAILURE() << "cannot link the stand-in as " << tool;
        }
    }
}

void StandIns::set_output(const std::string& tool, const std::string& text) const
{
    write_file(scratch.file("outputs/" + tool), text);
}

std::string StandIns::record() const { return read_file(scratch.file("record")); }

std::vector<Call> StandIns::calls() const { return parse_stand_in_record(record()); }

void StandIns::clear_record() const
{
    // With an error code, remove does not throw on a filesystem error, and a record not yet
    // written is no error.
    std::error_code ignored;
    std::filesystem::remove(scratch.file("record"), ignored);
}

MountChecks trusting_mount_checks()
{
    // An empty optional means no problem was found.
    const auto nothing_wrong = [](const std::string&) { return std::optional<std::string>(); };
    return {nothing_wrong, nothing_wrong, [](const std::string&, const std::string&) { return true; }};
}

}  // namespace test_kit
