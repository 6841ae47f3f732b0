// Asks sudo itself whether it takes the password, by running a command that
// does nothing: the only judge of a password is the one that will use it.
#include "linux/process/password_check.h"

#include <variant>

#include "linux/process/command_runner.h"

PasswordCheck check_password(const SudoPassword& password)
{
    // `true` does nothing, so the exit status says only whether sudo let it run.
    const CommandOutcome outcome = run_sudo(password, "true", {}, CaptureOutput{});
    const auto* result = std::get_if<CommandResult>(&outcome);
    // Without sudo no password could ever pass: asking again would never end.
    if (result == nullptr) return PasswordCheck::sudo_not_started;
    return result->exit_code == 0 ? PasswordCheck::accepted : PasswordCheck::refused;
}
