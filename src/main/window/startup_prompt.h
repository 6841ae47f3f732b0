#pragma once
// Before the window opens: the sudo password, checked by sudo itself.
#include <optional>
#include <string>

#include "linux/process/sudo_password.h"

// Asks until sudo accepts a password. Nothing when the user cancels or closes
// the prompt, or when sudo cannot be started at all (the user is told): without
// a password no later step could run.
std::optional<SudoPassword> ask_password();
