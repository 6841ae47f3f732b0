#pragma once
// An environment variable set for the length of a test and put back after,
// so a failed assertion leaves the next test the environment it expects.
#include <string>

namespace test_kit {

// Sets `variable` (or unsets it, for nullptr) and puts the old value back at
// the end; children started meanwhile inherit the new one.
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

}  // namespace test_kit
