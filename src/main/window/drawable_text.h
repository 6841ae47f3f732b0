#pragma once
// Any text that reaches a label or a dialog, made drawable: the toolkit draws
// UTF-8 only, and reads "@..." in a label as a symbol.
#include <string>

// Invalid UTF-8 sequences become U+FFFD and each '@' becomes "@@", which the
// toolkit draws as one '@'.
std::string drawable_text(const std::string& text);
