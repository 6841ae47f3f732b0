// One way to build the window for a test, so that every toolkit test starts
// from the window the program itself shows.
#include "main/support/ui_window.h"

#include <FL/Fl.H>

#include "main/support/ui_display.h"

void MainWindowFixture::SetUp()
{
    // Building the file chooser already talks to the display.
    SKIP_WITHOUT_X_DISPLAY();
    // As main() does, before any thread can wake the loop.
    Fl::lock();
    build_main_window(state);
    state.main_window->end();
}

void MainWindowFixture::show_window()
{
    state.main_window->show();
    Fl::check();
}

bool any_control_active(const UiState& state)
{
    return state.start_button->active() || state.browse_button->active() || state.disk_choice->active();
}
