#pragma once
// Whether sudo takes the password typed at start-up, asked before anything
// else uses it.
#include "linux/process/sudo_password.h"

// What sudo made of a typed password.
enum class PasswordCheck {
    accepted,          // `sudo -k -S true` ran with it and exited 0
    refused,           // sudo ran and said no: wrong password, or no sudo rights
    sudo_not_started,  // sudo itself could not be started (missing, not executable)
};

PasswordCheck check_password(const SudoPassword& password);
