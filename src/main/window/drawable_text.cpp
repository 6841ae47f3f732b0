// Paths and messages hold whatever bytes a file name had; a label shows them
// as the user would read them, not as symbols or broken characters.
#include "main/window/drawable_text.h"

#include "linux/text/utf8.h"

std::string drawable_text(const std::string& text)
{
    std::string drawable;
    for (const char c : to_valid_utf8(text)) {
        if (c == '@') drawable += '@';
        drawable += c;
    }
    return drawable;
}
