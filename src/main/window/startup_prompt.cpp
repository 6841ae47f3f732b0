// Before the window opens: the password prompt that repeats until sudo
// accepts, the one thing every later step needs.
#include "main/window/startup_prompt.h"

#include "linux/process/password_check.h"
#include "main/window/dialogs.h"

std::optional<SudoPassword> ask_password()
{
    for (;;) {
        std::optional<SudoPassword> password = ask_for_password("Enter Password: ");
        if (!password) {
            return std::nullopt;
        }
        const PasswordCheck check = check_password(*password);
        if (check == PasswordCheck::accepted) {
            return password;
        }
        if (check == PasswordCheck::sudo_not_started) {
            tell_user(
                "Error: sudo is missing or cannot be started, and every disk command needs it.\n"
                "Install the package \"sudo\", then start the program again.");
            return std::nullopt;
        }
        tell_user("Error: Insufficient Permission OR Incorrect Username Password");
    }
}
