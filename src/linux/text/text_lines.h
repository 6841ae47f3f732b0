#pragma once
// Walking the lines of what a command printed or a file held, and trimming
// the blanks that tools pad their columns with: written once, used by every
// reader of outside text.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Hands each line of `text`, without its line feed, to `visit`, which returns
// false to stop. A last line without a line feed counts as well; a text that
// ends in a line feed has no empty line after it.
void for_each_line(std::string_view text, const std::function<bool(std::string_view line)>& visit);

// `text` without the blanks, tabs and carriage returns at its start and its
// end (a report written with DOS line ends keeps a '\r' on every line).
std::string_view trim_blanks(std::string_view text);

// The fields of a line that a tool pads into columns: the runs of text
// between blanks and tabs, none of them empty.
std::vector<std::string_view> split_at_blanks(std::string_view line);

// The last few lines of what a command printed (five at most, 500 bytes at
// most, never cut inside a UTF-8 sequence): enough to say what went wrong,
// short enough for a message box.
std::string last_lines_of(std::string_view text);
