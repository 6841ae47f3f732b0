#pragma once
// Two copies of the program must never work on one card: the second would
// unmount and erase what the first is writing. A lock per card says so.
#include <optional>
#include <string>

#include "linux/process/sudo_password.h"
#include "linux/process/unique_fd.h"

// The folder of the lock files: "/run/quorvane", or "quorvane" in
// `lock_directory` when one is given (tests). Root makes it and alone may
// write in it.
std::string card_lock_folder(const std::string& lock_directory = {});

// The lock file of a card: "/run/quorvane/sdb.lock" for /dev/sdb.
std::string card_lock_path(const std::string& device, const std::string& lock_directory = {});

// A run's hold on its card; closing the descriptor lets go, and so does the
// process's end, so a copy that crashed leaves no stale lock behind.
struct CardLock {
    UniqueFd file;
};

// The sentence the user reads, before the question, when another copy (of
// this user or another) holds the card's lock right now, or when the lock
// folder or file is not root's own. A folder or file that does not exist yet
// means nobody holds the lock: nothing is made here, and no lock is taken,
// so this look never makes another copy's take fail.
std::optional<std::string> refuse_card_in_use(const std::string& device, const std::string& lock_directory = {});

// Takes the card's lock for a run, after the Erase answer, making the folder
// and the file as root through sudo on first use. Either a held lock and no
// refusal, or no lock and the sentence that says why (another copy holds
// it, naming the holder; or the lock could not be had): a run never goes on
// unlocked.
struct CardLockAttempt {
    CardLock lock;
    std::optional<std::string> refusal;
};
CardLockAttempt take_card_lock(const SudoPassword& password, const std::string& device,
                               const std::string& lock_directory = {});
