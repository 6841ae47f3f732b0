// This toolkit version has no call to place its dialogs; they share one window,
// which we can reach and move ourselves before the dialog shows it.
#include "main/window/dialog_placement.h"

#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

void place_next_dialog(int x, int y)
{
    // Without this the dialog would be moved under the pointer when shown.
    fl_message_hotspot(0);
    // The icon box belongs to the one window that every fl_message,
    // fl_password and fl_choice dialog reuses.
    Fl_Window* dialog_window = fl_message_icon()->window();
    dialog_window->position(x, y);
}
