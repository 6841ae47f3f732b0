#pragma once
// The sudo password the user typed at start-up. It is only ever written, with
// one line feed after it, to the standard input of a `sudo -S` child: argv and
// the environment are visible to every user of the machine, files outlive us.
#include <string>

struct SudoPassword {
    std::string text;
};
