#pragma once
// Every size the user reads, in one form: decimal units, as card makers and
// shops count them, so a "32 GB" card reads 32.0 GB, not 29.8 GiB.
#include <cstdint>
#include <string>

// "640 MB" below a gigabyte, "1.2 GB" from there on, "less than 1 MB" for a
// few bytes.
std::string describe_bytes(std::uint64_t bytes);
