#pragma once
// Every dialog the program opens goes through here: it opens where the user
// looks, its text is wrapped and drawn as written, and its buttons say what
// they do.
#include <optional>
#include <string>

#include "linux/process/sudo_password.h"

// FLTK's message dialogs do not wrap: a sentence with a long path in it would
// make a dialog wider than the screen. Breaks lines at the blank before a line
// grows past 90 characters; a word longer than that stays whole.
std::string wrap_lines(const std::string& text);

// Shows `message` with one button and waits until the user closes it.
void tell_user(const std::string& message);

// Asks `question` with Cancel and Erase; true only when Erase was clicked.
bool ask_to_erase(const std::string& question);

// Asks for a password behind `prompt`, the typing hidden; nothing when the
// user cancels or closes the dialog. The dialog's own copy is wiped.
std::optional<SudoPassword> ask_for_password(const std::string& prompt);
