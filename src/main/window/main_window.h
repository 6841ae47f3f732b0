#pragma once
// The one window: title, disk list, file label, Browse, Start, progress bar
// and the line of figures under it.
#include "main/window/ui_state.h"

// Builds main_window with its seven widgets and a fresh file chooser with
// nothing chosen. The window's group is left open and the window hidden:
// the start-up prompt comes first, then the caller ends the group and shows it.
void build_main_window(UiState& state);

// Start, Browse and the disk list, in that order. Handlers take the controls
// away first, so no second message can be posted while one runs; the event
// loop gives them back after every pass.
void deactivate_controls(UiState& state);
void activate_controls(UiState& state);
