#pragma once
// Who holds a lock on a file, as the kernel lists it in /proc/locks, in the
// words a refusal uses: a lock that refuses a run names its holder, so the
// user (or an administrator) knows which process to look at.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The processes that hold a lock on the file with `inode` on `device`, read
// from `locks`, the text of /proc/locks ("1: FLOCK ADVISORY WRITE 1234
// fd:01:5678 0 EOF", the device's major and minor number in hex). Waiters
// ("->" lines) hold nothing and are left out.
std::vector<pid_t> lock_holder_pids(std::string_view locks, dev_t device, ino_t inode);

// The processes holding a lock on the file that `fd` is open on right now;
// nothing when /proc/locks cannot be read.
std::optional<std::vector<pid_t>> read_lock_holders(int fd);

// "process 1234 of user alice"; the user's number when it has no name, and
// the process alone when its owner cannot be read (it has just ended).
std::string describe_lock_holder(pid_t pid);
