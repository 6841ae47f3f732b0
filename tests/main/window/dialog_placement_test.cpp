// The start-up dialogs open where we place them, not under the pointer.
#include <gtest/gtest.h>

#include <string>

#include "main/window/dialog_placement.h"
#include "main/support/ui_display.h"
#include "main/support/ui_home.h"

// Last: X's macros (None, Status, ...) would clash with the test framework's names.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/x.H>

namespace {

struct SeenPlace {
    bool seen = false;
    int x = -1, y = -1;                // where the toolkit has the dialog
    int screen_x = -1, screen_y = -1;  // where the X server has it
};

// Runs while the dialog is up: notes its place, then closes it as its
// window's close box would.
void note_place_and_close(void* data)
{
    auto& seen = *static_cast<SeenPlace*>(data);
    Fl_Window* dialog = fl_message_icon()->window();
    if (!dialog->shown()) {
        Fl::repeat_timeout(0.05, note_place_and_close, data);
        return;
    }
    XSync(fl_display, False);
    Window child;
    XTranslateCoordinates(fl_display, fl_xid(dialog), RootWindow(fl_display, fl_screen), 0, 0, &seen.screen_x,
                          &seen.screen_y, &child);
    seen.x = dialog->x();
    seen.y = dialog->y();
    seen.seen = true;
    dialog->do_callback();
}

TEST(DialogPlacement, DialogsOpenAtThePlaceGiven)
{
    SKIP_WITHOUT_X_DISPLAY();
    ScopedToolkitHome home;
    // The pointer sits in the middle of the screen; a dialog that followed it
    // would not be at any of these places.
    const struct {
        const char* kind;
        int x, y;
    } rows[] = {
        {"password", 650, 420},
        {"message", 650, 420},
        {"message", 120, 80},
        {"password", 300, 200},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.kind) + " at " + std::to_string(row.x) + "," + std::to_string(row.y));
        SeenPlace seen;
        place_next_dialog(row.x, row.y);
        Fl::add_timeout(0.05, note_place_and_close, &seen);
        if (std::string(row.kind) == "password") {
            fl_password("Enter Password: ", "");
        } else {
            fl_message("Error: Insufficient Permission OR Incorrect Username Password");
        }
        ASSERT_TRUE(seen.seen);
        EXPECT_EQ(seen.x, row.x);
        EXPECT_EQ(seen.y, row.y);
        EXPECT_EQ(seen.screen_x, row.x);
        EXPECT_EQ(seen.screen_y, row.y);
    }
}

}  // namespace
