#pragma once
// Scratch directories, files and environment settings for the tests of the
// command runner, the password check and the disk list; each one undoes
// itself, so a failed assertion leaves nothing behind.
#include <set>
#include <string>
#include <sys/types.h>

namespace runner_support {

// A fresh directory under /tmp, removed with everything in it at the end.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644);

// Sets an environment variable (or unsets it, for nullptr) and puts the old
// value back at the end; children started meanwhile inherit the new one.
struct EnvSetting {
    std::string name;
    bool had_value = false;
    std::string old_value;
    EnvSetting(const std::string& variable, const char* value);
    ~EnvSetting();
    EnvSetting(const EnvSetting&) = delete;
    EnvSetting& operator=(const EnvSetting&) = delete;
};

// `directory` first on PATH, so a stand-in there is found before the real tool.
std::string path_with_first(const std::string& directory);

// The descriptors open in this process right now.
std::set<int> open_descriptors();

// Those of them that a child would inherit (not close-on-exec).
std::set<int> inheritable_descriptors();

}  // namespace runner_support
