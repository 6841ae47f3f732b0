#pragma once
// A run ends minutes after Start, often while the user works in another
// window: then, and only then, the desktop is asked to tell them.
#include <FL/Fl_Window.H>

#include <future>

#include "linux/desktop/run_end_notice.h"
#include "main/window/ui_state.h"

// Whether the X server gives the keyboard to `window` (or a window of ours
// inside it) right now. A window that is not shown has no focus.
bool window_has_focus(Fl_Window& window);

// Sends `notice` from a thread of its own unless the main window has the
// focus; returns at once either way. The future says whether it was
// delivered, and is invalid when nothing was sent; the UI thread drops it.
std::future<bool> tell_desktop_if_behind(UiState& state, RunEndNotice notice);
