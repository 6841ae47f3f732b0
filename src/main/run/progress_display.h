#pragma once
// The progress bar's value and its "<value>% <text>" label.
#include <FL/Fl_Progress.H>

#include <string>
#include <string_view>

// "<value>% <text>", the value in the shortest decimal form that reads back
// as the same number, without exponent: 5 -> "5", 12.5 -> "12.5".
std::string progress_label(double value, std::string_view text);

// Sets the bar's value and label, then lets the toolkit handle what is
// pending once, without waiting: the UI thread is busy with the
// installation and this is what keeps the window drawn meanwhile.
void set_progress(Fl_Progress& bar, double value, std::string_view text);
