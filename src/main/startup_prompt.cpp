// Before the window opens: the password prompt that repeats until sudo
// accepts, the one thing every later step needs.
#include "main/startup_prompt.h"

#include <FL/fl_ask.H>

#include <cstring>

#include "linux/password_check.h"
#include "main/dialog_placement.h"

std::optional<SudoPassword> ask_password()
{
    for (;;) {
        place_next_dialog();
        // fl_password starts from the default text every time, so a refused
        // attempt is never shown again.
        const char* typed = fl_password("%s", "", "Enter Password: ");
        if (typed == nullptr) {
            return std::nullopt;
        }
        SudoPassword password{typed};
        // The dialog's field keeps what was typed until the next prompt.
        explicit_bzero(const_cast<char*>(typed), std::strlen(typed));
        const PasswordCheck check = check_password(password);
        if (check == PasswordCheck::accepted) {
            return password;
        }
        if (check == PasswordCheck::sudo_not_started) {
            place_next_dialog();
            fl_message("%s",
                       "Error: sudo is missing or cannot be started, and every disk command needs it.\n"
                       "Install the package \"sudo\", then start the program again.");
            return std::nullopt;
        }
        place_next_dialog();
        fl_message("%s", "Error: Insufficient Permission OR Incorrect Username Password");
    }
}
