#pragma once
// A command and how it ended, in the words a message uses: the runner starts
// commands, this says what they were, so every message names them alike.
#include <string>
#include <vector>

#include "linux/process/command_runner.h"

// The command as a person would type it, for messages: "mkfs.ext4 -F /dev/sdb2".
// Every argument holding anything but letters, digits and -_./=:,+@% is shown
// in single quotes, so the text can be pasted into a shell as it stands.
std::string describe_command(const std::string& program, const std::vector<std::string>& args);

// How a command ended, in the words a message uses after the command itself:
// "exited with status 1", "was ended by a signal", "could not be started (No
// such file or directory)". A start failure names what could not be done
// (sudo, the log file) when that is not `program` itself.
std::string describe_end(const CommandOutcome& outcome, const std::string& program);
