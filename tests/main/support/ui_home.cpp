// A HOME whose toolkit preferences turn the desktop's file dialog off; the
// directory itself comes from the test kit and goes with it.
#include "main/support/ui_home.h"

#include <FL/Fl_Preferences.H>

#include <cstdlib>
#include <filesystem>

ScopedToolkitHome::ScopedToolkitHome()
{
    if (const char* home = std::getenv("HOME")) {
        previous_home_ = home;
        // X finds its access cookie under HOME unless told where it is.
        const std::string cookie = std::string(home) + "/.Xauthority";
        if (std::getenv("XAUTHORITY") == nullptr && std::filesystem::exists(cookie)) {
            setenv("XAUTHORITY", cookie.c_str(), 0);
        }
    }
    setenv("HOME", home_.path.c_str(), 1);
    // Written through the toolkit itself, so the file is in the form and the
    // place ($HOME/.fltk/fltk.org/fltk.prefs, group "options") it reads.
    Fl_Preferences toolkit(Fl_Preferences::USER, "fltk.org", "fltk");
    Fl_Preferences options(toolkit, "options");
    options.set("FNFCUsesGTK", 0);
    toolkit.flush();
}

ScopedToolkitHome::~ScopedToolkitHome()
{
    if (previous_home_) {
        setenv("HOME", previous_home_->c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}
