// Classes sudo's lines: a sudo that warns still runs the command, so only its
// refusals are complaints; a warning is never the reason a command failed.
#include "linux/process/sudo_lines.h"

#include "linux/text/text_lines.h"

std::string_view without_sudo_prompt(std::string_view line)
{
    const std::size_t end = line.find(": ");
    return line.starts_with("[sudo] ") && end != std::string_view::npos ? line.substr(end + 2) : line;
}

SudoLine sudo_line_kind(std::string_view line)
{
    if (line == "Sorry, try again.") return SudoLine::refusal;
    if (!line.starts_with("sudo: ")) return SudoLine::command;
    // What sudo says when it does not run the command (sudo 1.9): the
    // password, the rules, the program. Anything else it says, it says and
    // then runs the command, whose exit status tells how that went.
    for (std::string_view refusal :
         {"incorrect password attempt", "a password is required", "no password was provided",
          "is not in the sudoers file", "is not allowed to ", "not allowed to execute", "command not found",
          "unable to execute ", "a terminal is required", "no tty present", "authentication failure",
          "account validation failure", "unable to initialize", "you do not exist in the passwd database",
          "must be owned by uid 0"}) {
        if (line.find(refusal) != std::string_view::npos) return SudoLine::refusal;
    }
    return SudoLine::warning;
}

std::string without_sudo_warnings(std::string_view errors)
{
    std::string kept;
    for_each_line(errors, [&kept](std::string_view line) {
        const std::string_view words = without_sudo_prompt(line);
        // A prompt with nothing after it: the command said nothing there.
        if (words.empty() && !line.empty()) return true;
        if (sudo_line_kind(words) != SudoLine::warning) {
            kept.append(words);
            kept += '\n';
        }
        return true;
    });
    return kept;
}
