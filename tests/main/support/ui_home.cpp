// Temporary directories for UI tests, and a HOME whose toolkit preferences
// turn the desktop's file dialog off.
#include "main/support/ui_home.h"

#include <FL/Fl_Preferences.H>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

std::string make_temp_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-ui-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    return name.data();
}

}  // namespace

ScopedTempDir::ScopedTempDir() : path_(make_temp_dir()) {}

ScopedTempDir::~ScopedTempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedToolkitHome::ScopedToolkitHome() : path_(make_temp_dir())
{
    if (const char* home = std::getenv("HOME")) {
        previous_home_ = home;
        // X finds its access cookie under HOME unless told where it is.
        const std::string cookie = std::string(home) + "/.Xauthority";
        if (std::getenv("XAUTHORITY") == nullptr && std::filesystem::exists(cookie)) {
            setenv("XAUTHORITY", cookie.c_str(), 0);
        }
    }
    setenv("HOME", path_.c_str(), 1);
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
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
