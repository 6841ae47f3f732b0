// Looks at the chosen archive before anything runs, so a missing or
// unreadable file is refused while the card is still untouched.
#include "linux/archive_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <variant>

#include "linux/command_runner.h"

std::optional<std::string> refuse_unusable_archive(const std::string& image)
{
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

std::optional<std::string> refuse_archive_root_cannot_read(const SudoPassword& password, const std::string& image)
{
    // tar runs as root, and root may be refused what the user may read: a
    // network share that maps root to nobody, a FUSE mount without allow_other.
    const CommandOutcome outcome = run_sudo(password, "test", {"-r", image}, CaptureOutput{});
    const auto* result = std::get_if<CommandResult>(&outcome);
    if (result != nullptr && result->exit_code == 0) {
        return std::nullopt;
    }
    if (result != nullptr && result->exit_code == 1) {
        return "The archive " + image +
               " cannot be read by root, which unpacks it (a network share or a "
               "user-mounted file system can keep root out). Copy the archive to a local disk and choose the copy.";
    }
    const std::string problem = result == nullptr ? "test could not be started"
                                : result->exit_code < 0
                                    ? "test was ended by a signal"
                                    : "test exited with status " + std::to_string(result->exit_code);
    return "Could not check that root can read the archive " + image + " (" + problem +
           "). Copy the archive to a local disk and choose the copy.";
}
