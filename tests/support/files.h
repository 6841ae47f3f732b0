#pragma once
// Whole files in and out, for fixtures, stand-in outputs and logs.
#include <string>
#include <sys/types.h>

namespace test_kit {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644);

}  // namespace test_kit
