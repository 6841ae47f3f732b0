// The chosen archive lives in the chooser itself; the installation reads it
// from there when Start is pressed. Its listing begins at the choice.
#include "main/window/archive_selection.h"

#include <memory>
#include <utility>

#include "linux/archive/archive_kind.h"
#include "main/window/desktop_scale.h"
#include "main/window/drawable_text.h"
#include "main/window/main_window.h"

std::string chosen_archive_path(const Fl_Native_File_Chooser& chooser)
{
    if (chooser.count() <= 0) {
        return {};
    }
    const char* name = chooser.filename(0);
    if (name == nullptr) {
        return {};
    }
    // A file name is any bytes, and only those very bytes name the file:
    // the checks and tar get them unchanged.
    return name;
}

std::string file_label_text(const std::string& path) { return "Selected File: " + drawable_text(path); }

void choose_archive(UiState& state)
{
    deactivate_controls(state);

    auto chooser = std::make_unique<Fl_Native_File_Chooser>(Fl_Native_File_Chooser::BROWSE_FILE);
    // Always "/", whatever was chosen before.
    chooser->directory("/");
    const char* title = "Select File Boot";
    chooser->title(title);
    const std::string filter = archive_name_filter();
    chooser->filter(filter.c_str());
    // Blocks until the user picks, cancels, or the dialog fails; all three
    // are told apart by what the chooser holds afterwards.
    scale_chooser_when_shown(title);
    chooser->show();

    const std::string path = chosen_archive_path(*chooser);
    state.file_label->copy_label(file_label_text(path).c_str());
    state.file_label->labelcolor(FL_BLACK);
    // The label is centred on a box narrower than a long path, so the old
    // text may reach beyond the box: repaint the window, not just the box.
    state.main_window->redraw();

    state.file_chooser = std::move(chooser);
    begin_listing(state, path);
}

void begin_listing(UiState& state, const std::string& path)
{
    // The old listing stops first: two would share the disk for nothing.
    state.archive_listing.reset();
    if (!path.empty()) state.archive_listing = std::make_shared<ArchiveListing>(path);
}
