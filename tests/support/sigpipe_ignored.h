#pragma once
// The program ignores SIGPIPE at start-up, so a child that exits before
// reading all of its input cannot end it; a test that includes this does too.
namespace test_kit {

// Ignores SIGPIPE as the program's main does; returns true.
bool ignore_sigpipe_as_the_program_does();

// Set before the tests run, in every test program that includes this header.
inline const bool sigpipe_ignored = ignore_sigpipe_as_the_program_does();

}  // namespace test_kit
