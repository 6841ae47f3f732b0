#pragma once
// The recording stand-in (tests/stand-ins/stand-in) put first on PATH under
// the names of the tools a test replaces, and the record it leaves: who was
// called, with which arguments, and what sudo got on its standard input.
#include <string>
#include <vector>

#include "linux/card/card_commands.h"
#include "support/env_setting.h"
#include "support/temp_dir.h"

namespace test_kit {

using Command = std::vector<std::string>;  // a program, then its arguments

// One call that a stand-in recorded.
struct Call {
    std::string name;  // "sudo", "ls", "lsblk"
    std::vector<std::string> args;
    std::string stdin_record;  // sudo only: its standard input, %q-quoted by bash
};

// The calls in a record, in order; a line of any other form is a test failure.
std::vector<Call> parse_stand_in_record(const std::string& record);

// What sudo was asked to run, in order, without sudo's own -k -S in front.
std::vector<Command> sudo_commands(const std::vector<Call>& calls);

// The stand-in under each name in `tools`, in a directory first on PATH,
// recording into a record of its own; what a tool prints and whether it fails
// is set per test (STAND_IN_FAIL, STAND_IN_STATUS and STAND_IN_QUIET start
// unset). Everything is undone when it is dropped.
struct StandIns {
    TempDir scratch;  // bin/ (the links), outputs/, record
    EnvSetting path;
    EnvSetting log;
    EnvSetting outputs;
    EnvSetting fail;
    EnvSetting status;
    EnvSetting quiet;
    explicit StandIns(const std::vector<std::string>& tools = {"sudo", "ls", "lsblk"});

    // What `tool` prints on standard output from now on.
    void set_output(const std::string& tool, const std::string& text) const;
    // The record as the stand-ins wrote it, and read into calls.
    std::string record() const;
    std::vector<Call> calls() const;
    // Forgets the calls so far, for the next case of a table.
    void clear_record() const;
};

// Mount checks that find nothing wrong, for stand-in tools that mount nothing.
MountChecks trusting_mount_checks();

}  // namespace test_kit
