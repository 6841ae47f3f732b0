#pragma once
// What the machine itself says, for tests that check a real card or a real
// mount table: whether we are root, and what a program prints.
#include <string>
#include <vector>

#include "linux/process/command_runner.h"

namespace test_kit {

bool is_root();

// Runs a program directly (no sudo) and returns what it printed; a program
// that fails is a test failure.
std::string output_of(const std::string& program, const std::vector<std::string>& args);

// Runs one of the tests' loop-device scripts (tests/loop/<name>) with bash:
// `name action workdir [extra...]`.
CommandOutcome run_loop_script(const std::string& name, const std::string& action, const std::string& work,
                               const std::vector<std::string>& extra = {});

}  // namespace test_kit
