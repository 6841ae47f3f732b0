// Reads tar's log, or its error output, with a decompressor's message put
// back together from the pieces its writes left between tar's lines.
#include "linux/archive/rewoven_log.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>

#include "linux/process/file_reading.h"
#include "linux/text/text_lines.h"

namespace {

// tar writes each of its lines whole, but lzop writes a warning in three
// writes ("lzop: <stdin>: ", "warning: ", the rest). While lzop waits between
// two of them, tar can unpack only what already stands in the pipe, a few
// hundred member headers at most.
constexpr std::size_t most_held_lines = 512;

// More than any real log needs; a log made to keep the search going longer
// is read as it stands.
constexpr std::size_t most_search_steps = 100000;

struct Piece {
    std::size_t line;    // among the held lines
    std::size_t length;  // of the message, at that line's start
};

struct Weave {
    std::string message;
    std::vector<Piece> pieces;  // in order; the last one is a whole line
};

std::size_t common_prefix(std::string_view a, std::string_view b)
{
    const std::size_t most = std::min(a.size(), b.size());
    std::size_t length = 0;
    while (length < most && a[length] == b[length]) ++length;
    return length;
}

// The longest piece of `text` that `line` may start with and still hold one
// of tar's lines after it: a piece never ends a line, only the last does.
std::size_t longest_piece(std::string_view line, std::string_view text)
{
    if (line.empty() || text.empty()) return 0;
    return std::min({common_prefix(line, text), line.size() - 1, text.size() - 1});
}

// The first piece holds at least the speaker's name and its ": ", which the
// decompressor writes first.
std::size_t shortest_first_piece(std::string_view message)
{
    const std::size_t colon = message.find(": ");
    return colon == std::string_view::npos ? std::string_view::npos : colon + 2;
}

bool find_rest(const std::deque<std::string>& held, std::size_t from, std::string_view rest, std::vector<Piece>& pieces,
               std::size_t& steps)
{
    for (std::size_t index = from; index < held.size(); ++index) {
        if (++steps > most_search_steps) return false;
        if (held[index] == rest) {
            pieces.push_back({index, rest.size()});
            return true;
        }
        for (std::size_t length = longest_piece(held[index], rest); length > 0; --length) {
            pieces.push_back({index, length});
            if (find_rest(held, index + 1, rest.substr(length), pieces, steps)) return true;
            pieces.pop_back();
        }
    }
    return false;
}

bool may_begin_weave(std::string_view line, const std::vector<std::string>& messages)
{
    for (const std::string& message : messages) {
        const std::size_t shortest = shortest_first_piece(message);
        if (shortest != std::string_view::npos && longest_piece(line, message) >= shortest) return true;
    }
    return false;
}

// A message whose first piece begins the first held line and whose other
// pieces begin later ones.
std::optional<Weave> find_weave(const std::deque<std::string>& held, const std::vector<std::string>& messages)
{
    std::size_t steps = 0;
    for (const std::string& message : messages) {
        const std::size_t shortest = shortest_first_piece(message);
        if (shortest == std::string_view::npos) continue;
        for (std::size_t length = longest_piece(held.front(), message); length >= shortest && length > 0; --length) {
            std::vector<Piece> pieces{{0, length}};
            if (find_rest(held, 1, std::string_view(message).substr(length), pieces, steps)) {
                return Weave{message, std::move(pieces)};
            }
        }
    }
    return std::nullopt;
}

struct Reweaver {
    const std::vector<std::string>& messages;
    const std::function<bool(std::string_view line)>& visit;
    std::deque<std::string> held;  // from a line that may begin a weave on
    bool stopped = false;          // visit asked for no more lines

    // The message first, where its first piece stood, then tar's lines.
    bool hand_on(const Weave& weave)
    {
        if (!visit(weave.message)) return false;
        std::size_t next_piece = 0;
        const std::size_t end = weave.pieces.back().line + 1;
        for (std::size_t index = 0; index < end; ++index) {
            std::string_view line = held[index];
            if (next_piece < weave.pieces.size() && weave.pieces[next_piece].line == index) {
                line.remove_prefix(weave.pieces[next_piece++].length);
                if (line.empty()) continue;
            }
            if (!visit(line)) return false;
        }
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(end));
        return true;
    }

    // Hands on every held line that is settled; keeps the rest while a
    // weave's last piece may still come.
    bool settle(bool ended)
    {
        while (!held.empty()) {
            if (may_begin_weave(held.front(), messages)) {
                if (const std::optional<Weave> weave = find_weave(held, messages)) {
                    if (!hand_on(*weave)) return false;
                    continue;
                }
                if (!ended && held.size() <= most_held_lines) return true;
            }
            if (!visit(held.front())) return false;
            held.pop_front();
        }
        return true;
    }

    bool take(std::string_view line)
    {
        if (held.empty() && !may_begin_weave(line, messages)) return visit(line);
        held.emplace_back(line);
        stopped = !settle(false);
        return !stopped;
    }
};

}  // namespace

bool read_rewoven_lines(const std::string& path, const std::vector<std::string>& pieced_lines,
                        const std::function<bool(std::string_view line)>& visit)
{
    Reweaver reweaver{pieced_lines, visit, {}};
    const bool read = read_lines(path, [&reweaver](std::string_view line) { return reweaver.take(line); });
    if (read && !reweaver.stopped) reweaver.settle(true);
    return read;
}

void for_each_rewoven_line(std::string_view text, const std::vector<std::string>& pieced_lines,
                           const std::function<bool(std::string_view line)>& visit)
{
    Reweaver reweaver{pieced_lines, visit, {}};
    for_each_line(text, [&reweaver](std::string_view line) { return reweaver.take(line); });
    if (!reweaver.stopped) reweaver.settle(true);
}
