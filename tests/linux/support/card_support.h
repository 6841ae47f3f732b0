#pragma once
// Scratch directories, environment settings and the stand-in tools' record,
// for the tests of the card commands and the disk checks. Each piece undoes
// itself, so a failed assertion leaves nothing behind.
#include <string>
#include <sys/types.h>
#include <vector>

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

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644);

// Sets an environment variable, or unsets it for nullptr, and puts the old
// value back at the end; children started meanwhile inherit the new one.
struct EnvSetting {
    std::string name;
    bool had_value = false;
    std::string old_value;
    EnvSetting(std::string variable, const char* value);
    ~EnvSetting();
    EnvSetting(const EnvSetting&) = delete;
    EnvSetting& operator=(const EnvSetting&) = delete;
};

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

// Runs a program directly (no sudo) and returns what it printed; a program
// that fails is a test failure.
std::string output_of(const std::string& program, const std::vector<std::string>& args);

}  // namespace card_support
