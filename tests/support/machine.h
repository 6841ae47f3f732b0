#pragma once
// What the machine itself says, for tests that check a real card or a real
// mount table: whether we are root, and what a program prints.
#include <string>
#include <vector>

namespace test_kit {

bool is_root();

// Runs a program directly (no sudo) and returns what it printed; a program
// that fails is a test failure.
std::string output_of(const std::string& program, const std::vector<std::string>& args);

}  // namespace test_kit
