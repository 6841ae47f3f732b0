#pragma once
// Reading the few files the program reads itself (the kernel's mount table,
// tar's log) with plain system calls. C++ streams would do as well, but their
// first use pulls the C++ library's whole locale machinery into memory, about
// 700 KiB, for what a read() does.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The whole file; nothing when it cannot be opened or read. For small files
// only, /proc files among them (which tell no size beforehand).
std::optional<std::string> read_whole_file(const std::string& path);

// Hands each line of the file, without its line feed, to `visit`, which
// returns false to stop; a last line without a line feed counts as well. Only
// one line is held at a time. False when the file cannot be opened or read.
bool read_lines(const std::string& path, const std::function<bool(std::string_view line)>& visit);
