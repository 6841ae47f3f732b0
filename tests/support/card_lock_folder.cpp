// Made with plain calls as the test's own user: root, for the folder to be
// one the program trusts.
#include "support/card_lock_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include "linux/card/card_lock.h"
#include "support/files.h"

namespace test_kit {

CardLockFolder::CardLockFolder(const std::vector<std::string>& disks)
{
    const std::string folder = card_lock_folder(directory.path);
    if (::geteuid() != 0 || ::mkdir(folder.c_str(), 0755) != 0 || ::chmod(folder.c_str(), 0755) != 0) return;
    for (const std::string& disk : disks) write_file(card_lock_path(disk, directory.path), "", 0644);
    ready = true;
}

}  // namespace test_kit
