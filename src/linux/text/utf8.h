#pragma once
// Outside text (what a command printed, a file name) may hold any bytes; the
// toolkit and our messages need UTF-8.
#include <string>
#include <string_view>

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
