// Asks the X server who has the keyboard, and hands the notice to a thread
// that may wait for the desktop; the UI thread never does.
#include "main/run/run_end_notice_focus.h"

#include <FL/x.H>

#include <utility>

bool window_has_focus(Fl_Window& window)
{
    if (fl_display == nullptr || !window.shown()) return false;
    const Window ours = fl_xid(&window);
    Window focused = 0;
    int revert_to = 0;
    XGetInputFocus(fl_display, &focused, &revert_to);
    // None and PointerRoot are no window of ours; a window manager may also
    // give the focus to a child of our frame window, which is still ours.
    for (int depth = 0; focused > PointerRoot && depth < 8; ++depth) {
        if (focused == ours) return true;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(fl_display, focused, &root, &parent, &children, &count) == 0) return false;
        if (children != nullptr) XFree(children);
        if (parent == root) return false;
        focused = parent;
    }
    return false;
}

std::future<bool> tell_desktop_if_behind(UiState& state, RunEndNotice notice)
{
    if (state.main_window && window_has_focus(*state.main_window)) return {};
    return send_run_end_notice(std::move(notice));
}
