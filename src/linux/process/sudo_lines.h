#pragma once
// What sudo itself says on a command's error output, told from the command's
// own words in one place for every judge of a log or an error output.
#include <string>
#include <string_view>

// Who speaks a line of an error output that went through sudo.
enum class SudoLine {
    command,  // not sudo: the command's own words
    warning,  // sudo ran the command and says something of the machine, such as
              // "sudo: unable to resolve host NAME: Name or service not known"
    refusal,  // sudo did not run the command: a wrong password, no rights, no such program
};

// `line` without the prompt that sudo -S writes, with no line end, before
// the command's first words: "[sudo] password for ann: ".
std::string_view without_sudo_prompt(std::string_view line);

// Who speaks `line` (its prompt already taken off). sudo names itself on its
// warnings and on most refusals; "Sorry, try again." follows a wrong password.
SudoLine sudo_line_kind(std::string_view line);

// `errors` with sudo's prompt and warnings taken out: the command's own
// words, and sudo's refusals, which say why the command did not run.
std::string without_sudo_warnings(std::string_view errors);
