// Looks at the chosen archive before anything runs, so a missing or
// unreadable file is refused while the card is still untouched.
#include "linux/archive_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::optional<std::string> refuse_unusable_archive(const std::string& image) {
    if (image.empty()) {
        return "No archive is chosen. Choose the archive to install with Browse.";
    }
    // Opening, rather than asking access(), tests what tar will really meet,
    // and fstat on the open file cannot be fooled by a rename in between.
    const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return "The archive " + image + " cannot be read: " + std::strerror(errno) + ".";
    }
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    if (!regular) {
        return "The archive " + image + " is not a regular file.";
    }
    return std::nullopt;
}
