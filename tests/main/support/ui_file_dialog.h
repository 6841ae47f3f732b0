#pragma once
// Answers FLTK's own file dialog from inside its modal loop, as a user would:
// type a path into Filename and press OK, or press Cancel.
#include <FL/Fl_Window.H>

#include <functional>
#include <string>

struct FileDialogVisit {
    // What to do: type this path and press OK; empty: press Cancel.
    std::string pick;
    // Runs once the dialog is up, before it is answered.
    std::function<void()> while_open;

    // What the dialog showed when it came up.
    bool opened = false;
    std::string title;
    std::string filename_text;  // the Filename field: the start directory
    std::string filter_text;    // the selected item of the "Show:" list
};

// Watches for the next file dialog and answers it. `visit` must live until
// the dialog has closed.
void answer_next_file_dialog(FileDialogVisit& visit);
