#pragma once
// One open descriptor with one owner, closed when the owner goes, so no early
// return can leak it.
#include <unistd.h>

#include <utility>

struct UniqueFd {
    int fd = -1;

    UniqueFd() = default;
    explicit UniqueFd(int descriptor) : fd(descriptor) {}
    UniqueFd(UniqueFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    // Not retried on EINTR: on Linux the descriptor is gone either way, and a
    // second close could hit a descriptor another thread has just opened.
    void reset()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};
