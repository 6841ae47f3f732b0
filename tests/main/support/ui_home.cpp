// A HOME whose toolkit preferences turn the desktop's file dialog off; the
// directory itself comes from the test kit and goes with it.
#include "main/support/ui_home.h"

#include <FL/Fl_Preferences.H>

#include <cstdlib>
#include <filesystem>

ScopedToolkitHome::ScopedToolkitHome()
{
    // X finds its access cookie under HOME unless told where it is: the
    // user's cookie stays named while HOME is ours, and goes with it.
    if (const char* home = std::getenv("HOME"); home != nullptr && std::getenv("XAUTHORITY") == nullptr) {
        const std::string cookie = std::string(home) + "/.Xauthority";
        if (std::filesystem::exists(cookie)) cookie_.emplace("XAUTHORITY", cookie.c_str());
    }
    home_setting_.emplace("HOME", home_.path.c_str());
    // Written through the toolkit itself, so the file is in the form and the
    // place ($HOME/.fltk/fltk.org/fltk.prefs, group "options") it reads.
    Fl_Preferences toolkit(Fl_Preferences::USER, "fltk.org", "fltk");
    Fl_Preferences options(toolkit, "options");
    options.set("FNFCUsesGTK", 0);
    toolkit.flush();
}
