// The one way the program walks the lines of outside text and trims its
// padding, so every reader splits and trims alike.
#include "linux/text/text_lines.h"

#include <algorithm>

namespace {

constexpr std::size_t tail_lines = 5;
constexpr std::size_t tail_bytes = 500;

}  // namespace

std::string last_lines_of(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::size_t start = text.size();
    std::size_t lines = 0;
    while (start > 0) {
        // Searching from `start - 1` steps past the feed found last. In "a\nb\nc\nd\ne\nf" the
        // fifth feed from the end is the one after "a", so the tail starts at "b" and holds five
        // lines.
        const std::size_t feed = text.rfind('\n', start - 1);
        if (feed == std::string_view::npos) {
            start = 0;
        } else if (++lines == tail_lines) {
            start = feed + 1;
            break;
        } else {
            start = feed;
        }
    }
    std::string_view tail = text.substr(start);
    while (!tail.empty() && tail.front() == '\n') tail.remove_prefix(1);
    if (tail.size() > tail_bytes) {
        tail.remove_prefix(tail.size() - tail_bytes);
        // Never start in the middle of a UTF-8 sequence.
        while (!tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) tail.remove_prefix(1);
    }
    return std::string(tail);
}

void for_each_line(std::string_view text, const std::function<bool(std::string_view line)>& visit)
{
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        // Without a feed, `feed` is npos and substr hands on all that is left.
        if (!visit(text.substr(0, feed))) return;
        if (feed == std::string_view::npos) return;
        text.remove_prefix(feed + 1);
    }
}

std::string_view trim_blanks(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string_view> split_at_blanks(std::string_view line)
{
    constexpr std::string_view blanks = " \t";
    std::vector<std::string_view> fields;
    std::size_t position = line.find_first_not_of(blanks);
    while (position != std::string_view::npos) {
        const std::size_t end = line.find_first_of(blanks, position);
        // On the last field `end` is npos: substr cuts the huge count down to the rest, and the
        // search from npos below finds nothing, which ends the loop.
        fields.push_back(line.substr(position, end - position));
        position = line.find_first_not_of(blanks, end);
    }
    return fields;
}

std::vector<std::string_view> split_at(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> fields;
    while (true) {
        // `separator` must not be empty: it would match at 0 and remove nothing, so the loop would
        // never end. For "a," the second round sees an empty text and adds the empty last field.
        const std::size_t end = std::min(text.find(separator), text.size());
        fields.push_back(text.substr(0, end));
        if (end == text.size()) return fields;
        text.remove_prefix(end + separator.size());
    }
}

std::vector<std::string_view> split_at(std::string_view text, char separator)
{
    return split_at(text, std::string_view(&separator, 1));
}

bool take_piece(PieceLines& lines, std::string_view piece, const std::function<bool(std::string_view line)>& visit)
{
    for (std::size_t feed = piece.find('\n'); feed != std::string_view::npos; feed = piece.find('\n')) {
        const std::string_view end = piece.substr(0, feed);
        piece.remove_prefix(feed + 1);
        // A line whole in this piece goes on as it stands, without a copy.
        if (lines.partial.empty()) {
            if (!visit(end.substr(0, lines.longest_line))) return false;
            continue;
        }
        // `partial` never grows beyond `longest_line`, so the subtraction cannot wrap. With a
        // limit of 5, "abc" waiting and "defg" arriving, the line becomes "abcde".
        lines.partial.append(end.substr(0, lines.longest_line - lines.partial.size()));
        // The view points into `partial`, which is cleared next, so `visit` must copy what it
        // wants to keep.
        const bool go_on = visit(lines.partial);
        lines.partial.clear();
        if (!go_on) return false;
    }
    // Once `partial` is full, the rest of the line is dropped, piece after piece, until its feed
    // comes.
    if (lines.partial.size() < lines.longest_line) {
        lines.partial.append(piece.substr(0, lines.longest_line - lines.partial.size()));
    }
    return true;
}

bool finish_lines(PieceLines& lines, const std::function<bool(std::string_view line)>& visit)
{
    if (lines.partial.empty()) return true;
    const bool go_on = visit(lines.partial);
    // Emptied even when `visit` said stop, so a second call hands nothing on twice.
    lines.partial.clear();
    return go_on;
}
