// Helpers shared by the runner, password and disk tests.
#include "linux/support/runner_support.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace runner_support {

TempDir::TempDir()
{
    std::string pattern = "/tmp/quorvane-test-XXXXXX";
    // A throw from the constructor means the destructor never runs, so a TempDir that exists has a
    // directory.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir()
{
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string read_file(const std::string& path)
{
    // A file that is missing or cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes, mode_t mode)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // The inner block has closed the stream by now, so the bytes are written out; chmod then sets
    // the mode exactly, whatever the umask took away at creation.
    chmod(path.c_str(), mode);
}

EnvSetting::EnvSetting(const std::string& variable, const char* value) : name(variable)
{
    if (const char* old = std::getenv(name.c_str())) {
        // Unset and set to empty are kept apart, so the destructor restores either one; the value
        // is copied because setenv may invalidate getenv's pointer.
        had_value = true;
        old_value = old;
    }
    if (value != nullptr) {
        setenv(name.c_str(), value, 1);
    } else {
        unsetenv(name.c_str());
    }
}

EnvSetting::~EnvSetting()
{
    if (had_value) {
        setenv(name.c_str(), old_value.c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

std::string path_with_first(const std::string& directory)
{
    const char* path = std::getenv("PATH");
    return directory + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

std::set<int> open_descriptors()
{
    std::set<int> descriptors;
    DIR* listing = opendir("/proc/self/fd");
    // An unreadable listing gives the same empty set as no descriptors.
    if (listing == nullptr) return descriptors;
    // Reading the directory takes a descriptor itself, which shows up in the listing and must not
    // be counted.
    const int own = dirfd(listing);
    while (const dirent* entry = readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        const int descriptor = std::atoi(entry->d_name);
        if (descriptor != own) descriptors.insert(descriptor);
    }
    closedir(listing);
    return descriptors;
}

std::set<int> inheritable_descriptors()
{
    std::set<int> inheritable;
    for (const int descriptor : open_descriptors()) {
        const int flags = fcntl(descriptor, F_GETFD);
        // Descriptors without FD_CLOEXEC stay open across exec; negative flags mean the number is
        // no longer open.
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) inheritable.insert(descriptor);
    }
    return inheritable;
}

}  // namespace runner_support
