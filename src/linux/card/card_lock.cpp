// The per-card lock file that every copy of the program takes as the user who
// runs it, from the Erase answer to the run's end.
//
// Why a lock file of our own and not a lock on the disk's device node: udevd
// postpones the events of a locked disk, so the new root filesystem would not
// show in /dev/disk/by-uuid, where its UUID is looked up, until the run ended;
// and locking the node needs root. Why not only the card's mounts: those say
// nothing while the card is partitioned and formatted, before any mount.
// The folder is /run/quorvane, not in /run/lock: every user may write in
// /run/lock, and a folder planted there first would refuse every run until a
// reboot, while in /run only root can make a name. The lock files live in that
// folder of root's that only root can write, made by root on first use, and
// are opened without following a link and used only when root owns them.
// Whatever is not so refuses the run, naming what root must remove: a run
// that cannot lock its card does not go on.
// A desktop's automounts (/media, /run/media) hold no such lock: they are
// unmounted as before.
#include "linux/card/card_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "linux/disk/block_nodes.h"
#include "linux/process/command_runner.h"
#include "linux/process/command_words.h"
#include "linux/card/lock_holders.h"

namespace {

constexpr const char* default_lock_directory = "/run";

std::string lock_file_name(const std::string& device) { return kernel_name_of(device) + ".lock"; }

std::string in_use_sentence(const std::string& device, const std::string& holder)
{
    const std::string held_by = holder.empty() ? "" : " (" + holder + " holds its lock)";
    return "Another Quorvane window (of this or another user) is installing on " + device + " right now" + held_by +
           ". Wait until it has finished, or pick another card.";
}

// Whatever keeps the lock from being had: the user reads which path, and
// that the card is as it was.
std::string cannot_lock_sentence(const std::string& device, const std::string& reason)
{
    return "Could not make sure that no other Quorvane window is installing on " + device + ": " + reason +
           ". Nothing was changed.";
}

// What the user can do about something at the lock's names that is not
// root's own: only root can take it away, and /run starts empty at boot.
std::string unusable_sentence(const std::string& device, const std::string& reason, const std::string& path)
{
    const bool in_run = path.rfind(std::string(default_lock_directory) + "/", 0) == 0;
    return cannot_lock_sentence(device, reason) + " To go on, remove " + path + " as root (sudo rm -r " + path + ")" +
           (in_run ? " or restart the computer" : "") + ", then press Start again.";
}

std::string with_error(const std::string& text, int error_number)
{
    return text + " (" + std::strerror(error_number) + ")";
}

// What a file or folder opened without following a link is, or why it can't be used.
struct Opened {
    UniqueFd fd;
    int error_number = 0;  // of the open, when fd is -1
};

// O_NONBLOCK keeps a planted pipe from holding the open.
Opened open_no_follow(int directory_fd, const std::string& path, int flags)
{
    Opened opened;
    opened.fd = UniqueFd(::openat(directory_fd, path.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (opened.fd.fd < 0) opened.error_number = errno;
    return opened;
}

// Root's own directory that no one else may write in, else nobody could
// trust what is in it.
bool is_roots_closed_folder(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0 && (info.st_mode & 022) == 0;
}

bool is_roots_plain_file(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0;
}

// A link at the folder's name fails the open (ELOOP, or ENOTDIR through
// O_DIRECTORY), as does anything that is not a folder.
std::optional<std::string> refuse_unsafe_folder(const Opened& folder, const std::string& path)
{
    if (folder.fd.fd < 0) return with_error(path + " cannot be used as the lock folder", folder.error_number);
    if (!is_roots_closed_folder(folder.fd.fd)) return path + " is not a folder of root's that only root can change";
    return std::nullopt;
}

std::optional<std::string> refuse_unsafe_file(const Opened& file, const std::string& path)
{
    if (file.fd.fd < 0) return with_error(path + " could not be opened", file.error_number);
    if (!is_roots_plain_file(file.fd.fd)) return path + " is not a plain file of root's";
    return std::nullopt;
}

// The holders /proc/locks shows, in words; empty when it shows none.
std::string describe_holders(const std::vector<pid_t>& pids)
{
    std::string text;
    for (const pid_t pid : pids) text += (text.empty() ? "" : ", ") + describe_lock_holder(pid);
    return text;
}

// Runs one command as root; the reason it failed, or nothing.
std::optional<std::string> refuse_failed_sudo(const SudoPassword& password, const std::string& program,
                                              const std::vector<std::string>& args)
{
    const CommandOutcome outcome = run_sudo(password, program, args, CaptureOutput{});
    const CommandResult* result = std::get_if<CommandResult>(&outcome);
    if (result != nullptr && result->exit_code == 0) return std::nullopt;
    return describe_command(program, args) + " " + describe_end(outcome, program);
}

}  // namespace

std::string card_lock_folder(const std::string& lock_directory)
{
    return (lock_directory.empty() ? std::string(default_lock_directory) : lock_directory) + "/quorvane";
}

std::string card_lock_path(const std::string& device, const std::string& lock_directory)
{
    return card_lock_folder(lock_directory) + "/" + lock_file_name(device);
}

std::optional<std::string> refuse_card_in_use(const std::string& device, const std::string& lock_directory)
{
    const std::string folder_path = card_lock_folder(lock_directory);
    const Opened folder = open_no_follow(AT_FDCWD, folder_path, O_DIRECTORY);
    if (folder.error_number == ENOENT) return std::nullopt;
    if (std::optional<std::string> reason = refuse_unsafe_folder(folder, folder_path)) {
        return unusable_sentence(device, *reason, folder_path);
    }
    const std::string path = card_lock_path(device, lock_directory);
    const Opened file = open_no_follow(folder.fd.fd, lock_file_name(device), 0);
    if (file.error_number == ENOENT) return std::nullopt;
    if (std::optional<std::string> reason = refuse_unsafe_file(file, path))
        return unusable_sentence(device, *reason, path);
    // Only a look at the kernel's list: a lock taken here, even a shared
    // one for a moment, could make another copy's take after Erase fail.
    const std::optional<std::vector<pid_t>> holders = read_lock_holders(file.fd.fd);
    if (!holders) return cannot_lock_sentence(device, "/proc/locks could not be read to see who holds " + path);
    if (!holders->empty()) return in_use_sentence(device, describe_holders(*holders));
    return std::nullopt;
}

CardLockAttempt take_card_lock(const SudoPassword& password, const std::string& device,
                               const std::string& lock_directory)
{
    CardLockAttempt attempt;
    const std::string folder_path = card_lock_folder(lock_directory);
    const std::string path = card_lock_path(device, lock_directory);
    Opened folder = open_no_follow(AT_FDCWD, folder_path, O_DIRECTORY);
    if (folder.error_number == ENOENT) {
        // No -p: it would follow a link planted at a name on the way. Another
        // copy making it at the same moment fails this mkdir, and is fine.
        const std::optional<std::string> failed = refuse_failed_sudo(password, "mkdir", {"-m", "0755", folder_path});
        folder = open_no_follow(AT_FDCWD, folder_path, O_DIRECTORY);
        if (failed && folder.error_number == ENOENT) {
            attempt.refusal = cannot_lock_sentence(device, *failed);
            return attempt;
        }
    }
    if (std::optional<std::string> reason = refuse_unsafe_folder(folder, folder_path)) {
        attempt.refusal = unusable_sentence(device, *reason, folder_path);
        return attempt;
    }
    Opened file = open_no_follow(folder.fd.fd, lock_file_name(device), 0);
    if (file.error_number == ENOENT) {
        // No one but root can put anything in the folder, so touch cannot be
        // led elsewhere; and it never replaces a file another copy holds a
        // lock on. The mode is set apart: sudo's umask may be the user's 077.
        std::optional<std::string> failed = refuse_failed_sudo(password, "touch", {path});
        if (!failed) failed = refuse_failed_sudo(password, "chmod", {"0644", path});
        file = open_no_follow(folder.fd.fd, lock_file_name(device), 0);
        if (failed && file.fd.fd < 0) {
            attempt.refusal = cannot_lock_sentence(device, *failed);
            return attempt;
        }
    }
    if (std::optional<std::string> reason = refuse_unsafe_file(file, path)) {
        attempt.refusal = unusable_sentence(device, *reason, path);
        return attempt;
    }
    if (::flock(file.fd.fd, LOCK_EX | LOCK_NB) != 0) {
        const int error_number = errno;
        if (error_number == EWOULDBLOCK) {
            const std::optional<std::vector<pid_t>> holders = read_lock_holders(file.fd.fd);
            attempt.refusal = in_use_sentence(device, holders ? describe_holders(*holders) : "");
        } else {
            attempt.refusal = cannot_lock_sentence(device, with_error(path + " could not be locked", error_number));
        }
        return attempt;
    }
    attempt.lock.file = std::move(file.fd);
    return attempt;
}
