// A test that could not get its directory stops there: with an empty path its
// files would land in the root directory.
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "linux/disk/mount_table.h"

namespace test_kit {

TempDir::TempDir()
{
    std::string pattern = "/tmp/quorvane-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("could not make a directory " + pattern);
    path = pattern;
}

TempDir::~TempDir()
{
    if (has_mount_at_or_below(path)) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace test_kit
