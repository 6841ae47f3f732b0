#pragma once
// The UI event loop: waits for the toolkit, takes one UI message per pass and
// runs its handler, then gives the controls back to the user.
#include <string_view>

#include "main/window/archive_selection.h"
#include "main/run/installation.h"
#include "main/window/ui_state.h"

// The handlers the two UI messages run. Tests put their own in to watch the
// dispatch without opening a file dialog or touching a disk.
struct UiHandlers {
    void (*on_browse)(UiState&) = choose_archive;
    void (*on_start)(UiState&) = run_installation;
};

// "browse_go" runs on_browse, "start_go" runs on_start; any other text is dropped.
void handle_ui_message(UiState& state, std::string_view message, const UiHandlers& handlers = {});

// Runs until no window is shown any more (the user closed the main window).
void run_event_loop(UiState& state, const UiHandlers& handlers = {});
