// Read from /proc/self/fd, leaving out the descriptor of the listing itself.
#include "support/descriptors.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>

namespace test_kit {

// Reads the process's own descriptor numbers out of /proc into an ordered set, then keeps those
// whose close-on-exec flag is clear. Both results are snapshots: a descriptor opened or closed
// afterwards does not change them.
std::set<int> open_descriptors()
{
    std::set<int> descriptors;
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return descriptors;
    const int own = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        // atoi would turn "." and ".." into 0 and so report standard input as open even when it is
        // closed.
        if (entry->d_name[0] == '.') continue;
        const int descriptor = std::atoi(entry->d_name);
        if (descriptor != own) descriptors.insert(descriptor);
    }
    ::closedir(listing);
    return descriptors;
}

std::set<int> inheritable_descriptors()
{
    std::set<int> inheritable;
    for (const int descriptor : open_descriptors()) {
        const int flags = ::fcntl(descriptor, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) inheritable.insert(descriptor);
    }
    return inheritable;
}

}  // namespace test_kit
