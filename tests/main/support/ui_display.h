#pragma once
// Tests that open windows need an X server. CI starts Xvfb; a bare shell may
// have none, and the toolkit would end the process when it cannot connect.
#include <gtest/gtest.h>

// Connects the toolkit to the display named by DISPLAY; false when there is
// none. Call it before any toolkit call that draws or makes a window.
bool open_toolkit_display();

#define SKIP_WITHOUT_X_DISPLAY()                                                    \
    do {                                                                            \
        if (!open_toolkit_display()) GTEST_SKIP() << "skipped: needs an X display"; \
    } while (0)
