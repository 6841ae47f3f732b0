// Everything the user starts goes through here: a button posts a message, the
// loop wakes, runs the message's handler to its end and re-enables the controls.
#include "main/event_loop.h"

#include <FL/Fl.H>

#include "main/window/disk_list.h"
#include "main/window/main_window.h"
#include "main/window/ui_queue.h"

void handle_ui_message(UiState& state, std::string_view message, const UiHandlers& handlers)
{
    if (message == "browse_go") {
        handlers.on_browse(state);
    } else if (message == "start_go") {
        handlers.on_start(state);
        // A second press queued with the first, or while the run went on,
        // must not start a second installation once this one has ended.
        drop_ui_messages("start_go");
    }
}

void run_event_loop(UiState& state, const UiHandlers& handlers)
{
    // Fl::wait returns 0 once no window is shown: closing the main window
    // (FLTK's default callback hides it) ends the program.
    while (Fl::wait() != 0) {
        if (const std::optional<std::string> message = take_ui_message()) {
            handle_ui_message(state, *message, handlers);
        }
        // After every pass, whatever the handler did or however it ended.
        activate_controls(state);
        // A card that came or went during the handler is listed now.
        refresh_disks_if_due(state);
    }
}
