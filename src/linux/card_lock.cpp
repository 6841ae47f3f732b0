// The per-card lock file that every copy of the program takes as the user who
// runs it, from the Erase answer to the run's end.
//
// Why a lock file of our own and not a lock on the disk's device node: udevd
// postpones the events of a locked disk, so the new root filesystem would not
// show in /dev/disk/by-uuid, where its UUID is looked up, until the run ended;
// and locking the node needs root. Why not only the card's mounts: those say
// nothing while the card is partitioned and formatted, before any mount.
// Any user may make the file in the sticky lock directory, so it is opened
// without following a link; with fs.protected_regular another user's file
// there cannot be opened with O_CREAT, hence the open without it first. When
// no lock file can be opened or made at all, the run goes on: no other copy
// can hold one either, and a holder, when there is one, is what refuses.
// A desktop's automounts (/media, /run/media) hold no such lock: they are
// unmounted as before.
#include "linux/card_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace {

std::string default_lock_directory()
{
    struct stat info {};
    if (::stat("/run/lock", &info) == 0 && S_ISDIR(info.st_mode)) return "/run/lock";
    return "/tmp";
}

std::string kernel_name_of(const std::string& device)
{
    const std::size_t slash = device.rfind('/');
    return slash == std::string::npos ? device : device.substr(slash + 1);
}

// Only a plain file: O_NONBLOCK keeps a planted pipe from holding the open.
UniqueFd checked(int fd)
{
    UniqueFd file(fd);
    struct stat info {};
    if (file.fd >= 0 && (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))) file.reset();
    return file;
}

UniqueFd open_lock_file(const std::string& path)
{
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd existing = checked(::open(path.c_str(), flags));
        if (existing.fd >= 0 || errno != ENOENT) return existing;
        UniqueFd made = checked(::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644));
        if (made.fd >= 0) {
            // Whatever the umask: every other user's copy must be able to open it.
            ::fchmod(made.fd, 0644);
            return made;
        }
        // Another copy made it between the two opens: open theirs.
        if (errno != EEXIST) return made;
    }
    return UniqueFd();
}

std::string in_use_sentence(const std::string& device)
{
    return "Another Quorvane window (of this or another user) is installing on " + device +
           " right now. Wait until it has finished, or pick another card.";
}

}  // namespace

std::string card_lock_path(const std::string& device, const std::string& lock_directory)
{
    const std::string directory = lock_directory.empty() ? default_lock_directory() : lock_directory;
    return directory + "/quorvane-" + kernel_name_of(device) + ".lock";
}

std::optional<std::string> refuse_card_in_use(const std::string& device, const std::string& lock_directory)
{
    const UniqueFd file = open_lock_file(card_lock_path(device, lock_directory));
    // A shared look: two copies looking at once do not see each other.
    if (file.fd >= 0 && ::flock(file.fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return in_use_sentence(device);
    }
    return std::nullopt;
}

CardLockAttempt take_card_lock(const std::string& device, const std::string& lock_directory)
{
    CardLockAttempt attempt;
    attempt.lock.file = open_lock_file(card_lock_path(device, lock_directory));
    if (attempt.lock.file.fd < 0) return attempt;
    if (::flock(attempt.lock.file.fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held_elsewhere = errno == EWOULDBLOCK;
        attempt.lock.file.reset();
        if (held_elsewhere) attempt.refusal = in_use_sentence(device);
    }
    return attempt;
}
