// Hands the toolkit the icon the build baked into the binary, so every
// window shows the card the applications menu shows.
#include "main/window/window_icon.h"

#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Window.H>

#include <cstddef>

// The build renders the icon from its SVG at these two sizes and puts the
// PNG bytes here, so the binary carries its icon and reads no file for it.
extern const unsigned char quorvane_icon_48_png[];
extern const std::size_t quorvane_icon_48_png_size;
extern const unsigned char quorvane_icon_128_png[];
extern const std::size_t quorvane_icon_128_png_size;

void use_program_icon()
{
    // Desktops match windows to the menu entry by class (its StartupWMClass).
    Fl_Window::default_xclass("quorvane");
    // The toolkit keeps copies of the pictures, so ours may go at the end.
    Fl_PNG_Image small("icon-48.png", quorvane_icon_48_png, static_cast<int>(quorvane_icon_48_png_size));
    Fl_PNG_Image large("icon-128.png", quorvane_icon_128_png, static_cast<int>(quorvane_icon_128_png_size));
    if (small.fail() != 0 || large.fail() != 0) {
        return;
    }
    const Fl_RGB_Image* pictures[] = {&small, &large};
    Fl_Window::default_icons(pictures, 2);
}
