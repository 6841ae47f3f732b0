// Connects to X ourselves and hands the connection to the toolkit: FLTK's own
// attempt exits the program when it fails, and a second connection made just
// after closing a probe can be refused by a server that resets whenever its
// last client leaves (Xvfb does unless started with -noreset).
#include "main/support/ui_display.h"

#include <FL/Fl.H>
#include <FL/x.H>

#include <chrono>
#include <cstdlib>
#include <thread>

bool open_toolkit_display()
{
    if (fl_display != nullptr) {
        return true;
    }
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        return false;
    }
    // A server in the middle of such a reset drops new connections for a
    // moment; one that is not there at all fails every try.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (Display* display = XOpenDisplay(name)) {
            fl_open_display(display);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}
