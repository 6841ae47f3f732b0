#pragma once
// A HOME of the test's own: the toolkit reads and writes its preferences
// there, never in the user's. It is set up for FLTK's own file dialog, which a
// test can answer from a timeout; the desktop's dialog runs a loop of its own.
#include <optional>
#include <string>

#include "support/env_setting.h"
#include "support/temp_dir.h"

class ScopedToolkitHome {
public:
    // Sets HOME; must come before the first toolkit call in the process,
    // which reads the preferences once. HOME, and XAUTHORITY should this set
    // it, are as they were again when it is dropped.
    ScopedToolkitHome();
    ScopedToolkitHome(const ScopedToolkitHome&) = delete;
    ScopedToolkitHome& operator=(const ScopedToolkitHome&) = delete;

    const std::string& path() const { return home_.path; }

private:
    test_kit::TempDir home_;
    // Dropped before the directory, in the reverse of the order they were set.
    std::optional<test_kit::EnvSetting> cookie_;
    std::optional<test_kit::EnvSetting> home_setting_;
};
