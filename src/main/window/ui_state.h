#pragma once
// The window's widgets, the file chooser and the password: everything the UI
// thread keeps from start to exit.
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Progress.H>

#include <memory>

#include "linux/archive/archive_listing.h"
#include "linux/process/sudo_password.h"

struct DiskWatch;
class StoppableRun;

struct UiState {
    std::unique_ptr<Fl_Double_Window> main_window;  // owns the seven widgets below
    Fl_Box* title_box = nullptr;
    Fl_Choice* disk_choice = nullptr;
    Fl_Box* file_label = nullptr;
    Fl_Button* browse_button = nullptr;
    Fl_Button* start_button = nullptr;
    Fl_Progress* progress_bar = nullptr;
    Fl_Box* progress_line_box = nullptr;                   // the figures under the bar; empty outside a run
    std::unique_ptr<Fl_Native_File_Chooser> file_chooser;  // the chooser of the latest Browse
    SudoPassword password;
    // The run's children, stop and card lock: main's, never destroyed, or a
    // test's own. Start needs one.
    StoppableRun* run = nullptr;
    // The listing of the chosen archive, begun at the choice so that it is
    // usually done before Start; empty when nothing is chosen.
    std::shared_ptr<ArchiveListing> archive_listing;
    // Follows cards coming and going; empty when the device manager cannot be
    // listened to. Last, so it stops watching before the window goes.
    std::shared_ptr<DiskWatch> disk_watch;
};
