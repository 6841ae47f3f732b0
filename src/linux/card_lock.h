#pragma once
// Two copies of the program must never work on one card: the second would
// unmount and erase what the first is writing. A lock per card says so.
#include <optional>
#include <string>

#include "linux/unique_fd.h"

// The lock file of a card: "/run/lock/quorvane-sdb.lock" for /dev/sdb, in
// `lock_directory` when one is given (tests), else /run/lock, else /tmp.
std::string card_lock_path(const std::string& device, const std::string& lock_directory = {});

// A run's hold on its card; closing the descriptor lets go, and so does the
// process's end, so a copy that crashed leaves no stale lock behind.
struct CardLock {
    UniqueFd file;  // -1 when no lock file could be opened or made
};

// The sentence the user reads when another copy, of this user or another,
// holds the card's lock right now; nothing when none does.
std::optional<std::string> refuse_card_in_use(const std::string& device, const std::string& lock_directory = {});

// Takes the card's lock for a run. The sentence of refuse_card_in_use when
// another copy took it first; a CardLock that holds nothing when no lock file
// could be opened or made at all, since then no other copy can hold one.
struct CardLockAttempt {
    CardLock lock;
    std::optional<std::string> refusal;
};
CardLockAttempt take_card_lock(const std::string& device, const std::string& lock_directory = {});
