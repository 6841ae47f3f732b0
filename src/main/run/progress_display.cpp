// How far the installation has come, shown in the window's progress bar.
#include "main/run/progress_display.h"

#include <FL/Fl.H>

#include <charconv>

std::string progress_label(double value, std::string_view text)
{
    // Fixed notation with no precision given is the shortest text that reads
    // back as the same double: 5 -> "5", 12.5 -> "12.5", never "1e+02".
    char digits[400];  // DBL_MAX written out in full has 309 digits
    const auto written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
    std::string label(digits, written.ptr);
    label += "% ";
    label += text;
    return label;
}

void set_progress(Fl_Progress& bar, double value, std::string_view text)
{
    bar.value(static_cast<float>(value));
    bar.copy_label(progress_label(value, text).c_str());
    // Whether a window is still shown does not matter: a user who closed the
    // window still gets an installation that runs to its end.
    Fl::check();
}
