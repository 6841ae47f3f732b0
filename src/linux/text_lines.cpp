// The one way the program walks the lines of outside text and trims its
// padding, so every reader splits and trims alike.
#include "linux/text_lines.h"

void for_each_line(std::string_view text, const std::function<bool(std::string_view line)>& visit)
{
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        if (!visit(text.substr(0, feed))) return;
        if (feed == std::string_view::npos) return;
        text.remove_prefix(feed + 1);
    }
}

std::string_view trim_blanks(std::string_view text)
{
    constexpr std::string_view blanks = " \t";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}
