// Whole files and their lines, read with plain system calls (the
// header says why not C++ streams), so a read error is told from an empty file.
#include "linux/process/file_reading.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "linux/process/unique_fd.h"
#include "linux/text/text_lines.h"

namespace {

// Closed whatever way the reading ends.
UniqueFd open_for_reading(const std::string& path)
{
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
}

constexpr std::size_t chunk_size = 16 * 1024;

// Reads up to `size` bytes into `buffer`; -1 on an error, 0 at the end.
ssize_t read_some(int fd, char* buffer, std::size_t size)
{
    ssize_t count = 0;
    do {
        count = ::read(fd, buffer, size);
    } while (count < 0 && errno == EINTR);
    return count;
}

// Appends everything from the current offset to the end.
bool read_rest(int fd, std::string& text)
{
    char buffer[chunk_size];
    for (;;) {
        const ssize_t count = read_some(fd, buffer, sizeof buffer);
        if (count < 0) return false;
        if (count == 0) return true;
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace

std::optional<std::string> read_whole_file(const std::string& path)
{
    const UniqueFd file = open_for_reading(path);
    if (file.fd < 0) return std::nullopt;
    std::string text;
    if (!read_rest(file.fd, text)) return std::nullopt;
    return text;
}

bool read_lines(const std::string& path, const std::function<bool(std::string_view line)>& visit)
{
    const UniqueFd file = open_for_reading(path);
    if (file.fd < 0) return false;
    char buffer[chunk_size];
    PieceLines lines;
    for (;;) {
        const ssize_t count = read_some(file.fd, buffer, sizeof buffer);
        if (count < 0) return false;
        if (count == 0) break;
        if (!take_piece(lines, std::string_view(buffer, static_cast<std::size_t>(count)), visit)) return true;
    }
    finish_lines(lines, visit);
    return true;
}
