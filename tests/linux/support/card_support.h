#pragma once
// Scratch directories, environment settings and the stand-in tools' record,
// for the tests of the card commands and the disk checks. Each piece undoes
// itself, so a failed assertion leaves nothing behind.
#include <string>
#include <sys/types.h>
#include <vector>

#include "linux/card_commands.h"
#include "linux/support/runner_support.h"

namespace card_support {

bool is_root();

// A fresh directory under /tmp, removed with everything in it at the end,
// unless something is still mounted in it: then it is left alone rather than
// reaching into a mounted filesystem.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Files and environment settings as the runner's tests have them.
using runner_support::EnvSetting;
using runner_support::read_file;
using runner_support::write_file;

// One call that a stand-in recorded.
struct Call {
    std::string name;                 // "sudo", "ls", "lsblk"
    std::vector<std::string> args;
    std::string stdin_record;         // sudo only: its standard input, %q-quoted by bash
};

// The stand-in tools first on PATH, recording into a record of their own;
// what they print and whether they fail is set per test.
struct StandIns {
    ScratchDir scratch;
    EnvSetting path;
    EnvSetting log;
    EnvSetting outputs;
    EnvSetting fail;
    EnvSetting status;
    StandIns();

    // What `tool` prints on standard output from now on.
    void set_output(const std::string& tool, const std::string& text) const;
    std::vector<Call> calls() const;
};

// Checks that find nothing wrong, for stand-in tools that mount nothing.
MountChecks trusting_mount_checks();

// Runs a program directly (no sudo) and returns what it printed; a program
// that fails is a test failure.
std::string output_of(const std::string& program, const std::vector<std::string>& args);

}  // namespace card_support
