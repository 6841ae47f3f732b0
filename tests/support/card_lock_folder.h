#pragma once
// A folder standing in for /run/lock, with the cards' lock folder in it as
// root makes it, for runs whose sudo is a stand-in that makes nothing.
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace test_kit {

// "quorvane" (root's, 0755) in a fresh folder, and an empty lock file
// (root's, 0644) in it for each of `disks` ("/dev/sdb"). Root's only when the
// test runs as root: `ready` says whether it is.
struct CardLockFolder {
    TempDir directory;  // what the program is given in place of /run/lock
    bool ready = false;
    explicit CardLockFolder(const std::vector<std::string>& disks);
};

}  // namespace test_kit
