// The stand-in sudo: the recording stand-in under sudo's name, which also
// keeps the last call's raw bytes when STAND_IN_RAW names a directory.
#include "support/sudo_stand_in.h"

#include <unistd.h>

#include <filesystem>

#include "support/files.h"

namespace test_kit {

namespace {

std::vector<std::string> sudo_and(const std::vector<std::string>& other_tools)
{
    std::vector<std::string> tools{"sudo"};
    tools.insert(tools.end(), other_tools.begin(), other_tools.end());
    return tools;
}

}  // namespace

SudoStandIn::SudoStandIn(const std::vector<std::string>& other_tools)
    : stand_ins(sudo_and(other_tools)), raw("STAND_IN_RAW", stand_ins.scratch.file("raw").c_str())
{
    std::filesystem::create_directory(stand_ins.scratch.file("raw"));
}

std::vector<Command> SudoStandIn::commands() const { return sudo_commands(stand_ins.calls()); }

std::vector<std::string> SudoStandIn::inputs() const
{
    std::vector<std::string> inputs;
    for (const Call& call : stand_ins.calls()) {
        if (call.name == "sudo") inputs.push_back(call.stdin_record);
    }
    return inputs;
}

std::string SudoStandIn::last_input() const { return read_file(stand_ins.scratch.file("raw/stdin")); }

std::string SudoStandIn::last_arguments() const { return read_file(stand_ins.scratch.file("raw/cmdline")); }

std::string SudoStandIn::last_environment() const { return read_file(stand_ins.scratch.file("raw/environ")); }

std::string SudoStandIn::path() const { return stand_ins.scratch.file("bin/sudo"); }

void SudoStandIn::keep_from_starting(SudoAbsence how)
{
    // Only the stand-ins' directory to search, so the machine's own sudo is not found instead.
    if (!only_stand_ins) only_stand_ins.emplace("PATH", stand_ins.scratch.file("bin").c_str());
    ::unlink(path().c_str());
    if (how == SudoAbsence::not_executable) write_file(path(), "#!/bin/sh\nexit 0\n", 0644);
}

}  // namespace test_kit
