#pragma once
// Walking the lines of what a command printed or a file held, whole or in
// pieces, cutting fields and trimming the blanks that tools pad their columns
// with: written once, used by every reader of outside text.
#include <cstddef>
#include <functional>
#include <limits>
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

// The fields of `text` between each `separator`, empty ones kept: "a,,b"
// gives "a", "" and "b", "a," gives "a" and "", and a text without the
// separator (the empty text too) is one field.
std::vector<std::string_view> split_at(std::string_view text, std::string_view separator);
std::vector<std::string_view> split_at(std::string_view text, char separator);

// Text that arrives in pieces cut anywhere (a command's output as the pipe
// gives it, a file read a chunk at a time), handed on one whole line at a
// time: the unfinished last line of each piece waits here for the next.
// Only the first `longest_line` bytes of a line are kept and handed on, so a
// line without end cannot fill the memory.
struct PieceLines {
    std::size_t longest_line = std::numeric_limits<std::size_t>::max();
    std::string partial;
};

// Hands each line that `piece` completes, without its line feed, to `visit`,
// which returns false to stop; false once it has stopped.
bool take_piece(PieceLines& lines, std::string_view piece, const std::function<bool(std::string_view line)>& visit);

// Hands on the last line when it had no line feed after it; a text that ended
// in a line feed has no empty line after it. False when `visit` said stop.
bool finish_lines(PieceLines& lines, const std::function<bool(std::string_view line)>& visit);

// The fields of a line that a tool pads into columns: the runs of text
// between blanks and tabs, none of them empty.
std::vector<std::string_view> split_at_blanks(std::string_view line);

// The last few lines of what a command printed (five at most, 500 bytes at
// most, never cut inside a UTF-8 sequence): enough to say what went wrong,
// short enough for a message box.
std::string last_lines_of(std::string_view text);
