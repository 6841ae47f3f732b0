#pragma once
// This toolkit draws at one pixel a point whatever the desktop's scale: the
// program reads the scale itself at start-up and sizes everything by it.
#include <FL/Fl_Window.H>

#include <optional>

// The desktop's scale from what it publishes: Xft.dpi (96 is 1), else
// GDK_SCALE, else QT_SCALE_FACTOR, else 1; rounded to quarter steps, from 1
// to 4. Text that is not a number counts as absent.
double scale_from(std::optional<double> xft_dpi, const char* gdk_scale, const char* qt_scale_factor);

// The Xft.dpi value of an X resource database's text, as xrdb loads it;
// empty when it names none.
std::optional<double> xft_dpi_of(const char* resources);

// Reads the scale from the display FLTK opened and the environment, and keeps
// it for ui_scale(); sets the size the toolkit's own dialogs and file chooser
// are built with. Called once, before any window is built.
void take_desktop_scale();

// The scale read at start-up; 1 where it was never read (tests).
double ui_scale();

// A length of the program's design at 100 %, at the desktop's scale.
int scaled(int length);

// Multiplies the window's size and position (kept on the screen), and the
// place and size of everything in it, by `scale`; their font sizes too unless
// they were built at the scaled normal size already.
void scale_window(Fl_Window& window, double scale, bool fonts_too = true);

// The toolkit's file chooser is built at 100 % and shown by a call that
// returns only when it closes: the window titled `title` is grown as soon as
// it shows. Nothing at 100 %.
void scale_chooser_when_shown(const char* title);

// The message, question and password dialogs lay themselves out with an icon
// and a text field of fixed size: the next one is refitted as soon as it
// shows. Nothing at 100 %.
void fit_next_dialog_to_scale();
