#pragma once
// Before the window opens: the sudo password, checked by sudo itself, and the
// list of disks to pick the card from.
#include <FL/Fl_Choice.H>

#include <optional>
#include <string>
#include <vector>

#include "linux/sudo_password.h"

// Asks until sudo accepts a password. Nothing when the user cancels or closes
// the prompt, or when sudo cannot be started at all (the user is told): without
// a password no later step could run.
std::optional<SudoPassword> ask_password();

// Adds each entry as one item, in order, and leaves nothing selected.
void add_disk_entries(Fl_Choice& disk_choice, const std::vector<std::string>& entries);

// Lists the disks with fdisk (through sudo) and adds them to the choice.
void fill_disk_choice(Fl_Choice& disk_choice, const SudoPassword& password);
