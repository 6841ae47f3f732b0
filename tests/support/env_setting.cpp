// Remembers whether the variable was there at all: an unset variable and an
// empty one mean different things to the tools (an empty PATH finds nothing).
#include "support/env_setting.h"

#include <cstdlib>

namespace test_kit {

EnvSetting::EnvSetting(const std::string& variable, const char* value) : name(variable)
{
    if (const char* old = std::getenv(name.c_str())) {
        had_value = true;
        old_value = old;
    }
    if (value != nullptr) {
        ::setenv(name.c_str(), value, 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

EnvSetting::~EnvSetting()
{
    if (had_value) {
        ::setenv(name.c_str(), old_value.c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

std::string path_with_first(const std::string& directory)
{
    const char* path = std::getenv("PATH");
    return directory + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

}  // namespace test_kit
