// A command and how it ended, in the words a message uses, so every message
// that names a command names it alike and can be pasted into a shell.
#include "linux/process/command_words.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <variant>

namespace {

// Characters that mean nothing to a shell; a word made only of these is
// pasted as it stands. Anything else (blanks, quotes, $, ;, &, *, \, `, bytes
// outside ASCII) puts the word in single quotes.
bool is_shell_safe(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-_./=:,+@%").find(c) != std::string_view::npos;
}

bool needs_quotes(const std::string& word)
{
    return word.empty() || !std::all_of(word.begin(), word.end(), is_shell_safe);
}

// In single quotes everything stands for itself except the quote, which is
// closed, escaped and reopened, so the text can be pasted into a shell.
void append_word(std::string& line, const std::string& word)
{
    if (!needs_quotes(word)) {
        line += word;
        return;
    }
    line += '\'';
    for (const char c : word) {
        if (c == '\'') {
            line += "'\\''";
        } else {
            line += c;
        }
    }
    line += '\'';
}

}  // namespace

std::string describe_command(const std::string& program, const std::vector<std::string>& args)
{
    std::string line;
    append_word(line, program);
    for (const std::string& arg : args) {
        line += ' ';
        append_word(line, arg);
    }
    return line;
}

std::string describe_end(const CommandOutcome& outcome, const std::string& program)
{
    if (const auto* failure = std::get_if<StartFailure>(&outcome)) {
        std::string reason = "could not be started (";
        if (!failure->what.empty() && failure->what != program) reason += failure->what + ": ";
        return reason + std::strerror(failure->error_number) + ")";
    }
    const int exit_code = std::get<CommandResult>(outcome).exit_code;
    if (exit_code < 0) return "was ended by a signal";
    return "exited with status " + std::to_string(exit_code);
}
