#pragma once
// Browse: the choice of the root-filesystem archive to write to the card.
#include <FL/Fl_Native_File_Chooser.H>

#include <string>

#include "main/window/ui_state.h"

// Opens the file dialog in "/" on the kinds of archive the tool unpacks,
// shows the choice in file_label and keeps the dialog's chooser as
// file_chooser. A cancelled dialog counts as no file chosen and forgets the
// earlier choice. The chosen archive's listing begins at once, in the
// background.
void choose_archive(UiState& state);

// Ends the listing of an earlier choice and begins that of `path` (none for "").
void begin_listing(UiState& state, const std::string& path);

// The chooser's file as the bytes that name it, or "" when nothing was chosen.
std::string chosen_archive_path(const Fl_Native_File_Chooser& chooser);

// "Selected File: " and the path as file_label shows it: valid UTF-8 (U+FFFD
// for bytes that are not), each '@' doubled so that it is drawn as itself.
std::string file_label_text(const std::string& path);
