#pragma once
// The program's main window as start-up builds it, with a HOME of the test's
// own, for the toolkit tests that look at the window or drive it.
#include <gtest/gtest.h>

#include "main/window/main_window.h"
#include "main/support/ui_home.h"

class MainWindowFixture : public testing::Test {
protected:
    // Skips without a display; otherwise builds the window, not yet shown.
    // A fixture of its own that adds to this calls it first and returns when
    // IsSkipped().
    void SetUp() override;

    // Shows the window and lets the toolkit map it.
    void show_window();

    // Declared first, so HOME is the test's own before the toolkit reads it.
    ScopedToolkitHome home;
    UiState state;
};

// Whether the user could press or pick anything in the window right now.
bool any_control_active(const UiState& state);
