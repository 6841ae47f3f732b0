// The window as built at start-up, before anything is chosen.
#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <gtest/gtest.h>

#include <string>

#include "main/window/archive_selection.h"
#include "main/window/main_window.h"
#include "main/support/ui_window.h"
#include "main/window/ui_queue.h"

namespace {

// Reads the built window through the fixture's `state` and compares widget properties with fixed
// expectations. Nothing here shows the window or runs the event loop: geometry, colours and values
// are read straight from the widgets, and button callbacks are called directly, their effect being
// read back from the UI queue.
class MainWindowTest : public MainWindowFixture {};

// A null label cannot become a std::string, so it turns into "(none)", which the tables below
// expect for widgets without a label.
std::string label_of(const Fl_Widget& widget) { return widget.label() != nullptr ? widget.label() : "(none)"; }

TEST_F(MainWindowTest, WindowIsPlacedSizedAndTitled)
{
    Fl_Double_Window& window = *state.main_window;
    EXPECT_EQ(window.x(), 350);
    EXPECT_EQ(window.y(), 250);
    EXPECT_EQ(window.w(), 950);
    EXPECT_EQ(window.h(), 500);
    EXPECT_EQ(label_of(window), "Quorvane");
    EXPECT_EQ(window.color(), FL_WHITE);
    // With no resizable widget FLTK keeps the children's places and sizes when the window's size
    // changes.
    EXPECT_EQ(window.resizable(), nullptr);
    // Shown only after the start-up prompt.
    EXPECT_FALSE(window.shown());
}

TEST_F(MainWindowTest, SevenWidgetsInOrderAsDesigned)
{
    const Fl_Color purple = fl_rgb_color(148, 0, 211);
    // Row order is the expected child order, as row i is compared with child(i); a new widget
    // needs a row here and a higher count and loop bound below.
    const struct {
        const char* name;
        Fl_Widget* widget;
        int x, y, w, h;
        const char* label;
        int label_size;
        Fl_Color label_color;
        Fl_Color color;
    } rows[] = {
        {"title_box", state.title_box, 400, 10, 150, 100, "Quorvane", 40, FL_FOREGROUND_COLOR, FL_BACKGROUND_COLOR},
        {"disk_choice", state.disk_choice, 310, 150, 375, 50, "Select SD Card: ", 14, FL_FOREGROUND_COLOR, FL_WHITE},
        {"file_label", state.file_label, 390, 215, 150, 100, "File Boot: missing", 15, FL_RED, FL_BACKGROUND_COLOR},
        {"browse_button", state.browse_button, 340, 310, 100, 50, "&Browse", 14, FL_WHITE, purple},
        {"start_button", state.start_button, 525, 310, 100, 50, "&Start", 14, FL_WHITE, FL_RED},
        {"progress_bar", state.progress_bar, 70, 410, 800, 25, "(none)", 14, FL_FOREGROUND_COLOR, FL_WHITE},
        {"progress_line_box", state.progress_line_box, 70, 440, 800, 25, "(none)", 14, FL_FOREGROUND_COLOR, FL_WHITE},
    };
    // Stops the test on a wrong count, since child(i) in the loop would otherwise read past the
    // window's children.
    ASSERT_EQ(state.main_window->children(), 7);
    for (int i = 0; i < 7; ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.widget, nullptr);
        EXPECT_EQ(state.main_window->child(i), row.widget);
        EXPECT_EQ(row.widget->x(), row.x);
        EXPECT_EQ(row.widget->y(), row.y);
        EXPECT_EQ(row.widget->w(), row.w);
        EXPECT_EQ(row.widget->h(), row.h);
        EXPECT_EQ(label_of(*row.widget), row.label);
        EXPECT_EQ(row.widget->labelsize(), row.label_size);
        EXPECT_EQ(row.widget->labelcolor(), row.label_color);
        EXPECT_EQ(row.widget->color(), row.color);
        EXPECT_EQ(row.widget->labelfont(), FL_HELVETICA);
        // This covers Start too: it can be pressed before a card or an archive is chosen.
        EXPECT_TRUE(row.widget->active());
    }
}

TEST_F(MainWindowTest, BoxesDrawNoFrameAndCentreUnclippedLabels)
{
    for (const Fl_Box* box : {state.title_box, state.file_label}) {
        SCOPED_TRACE(label_of(*box));
        EXPECT_EQ(box->box(), FL_NO_BOX);
        EXPECT_EQ(box->align(), FL_ALIGN_CENTER);  // no FL_ALIGN_CLIP: a long path spreads both ways
    }
    // Without FL_ALIGN_INSIDE the label is drawn outside the widget, in the room to the left of x
    // = 310.
    EXPECT_EQ(state.disk_choice->align(), FL_ALIGN_LEFT);
}

TEST_F(MainWindowTest, ProgressBarIsHiddenEmptyAndCountsToHundred)
{
    const Fl_Progress& bar = *state.progress_bar;
    // visible() tells the bar's own flag, whatever the window's state, so the unshown window does
    // not make this pass.
    EXPECT_FALSE(bar.visible());
    EXPECT_EQ(bar.minimum(), 0.0f);
    // With the range 0 to 100 a value is a percentage: 25 fills a quarter of the bar.
    EXPECT_EQ(bar.maximum(), 100.0f);
    EXPECT_EQ(bar.value(), 0.0f);
    EXPECT_EQ(bar.label(), nullptr);
    EXPECT_EQ(bar.selection_color(), FL_DARK_BLUE);
}

TEST_F(MainWindowTest, NothingIsChosenAtStart)
{
    // FLTK counts the end marker in size(), so 0 means there is no menu array at all; an emptied
    // array would give 1.
    EXPECT_EQ(state.disk_choice->size(), 0);
    EXPECT_EQ(state.disk_choice->text(), nullptr);
    ASSERT_NE(state.file_chooser, nullptr);
    EXPECT_EQ(state.file_chooser->type(), Fl_Native_File_Chooser::BROWSE_FILE);
    EXPECT_EQ(state.file_chooser->count(), 0);
    EXPECT_EQ(chosen_archive_path(*state.file_chooser), "");
}

TEST_F(MainWindowTest, ButtonsPostTheirMessages)
{
    const struct {
        Fl_Button* button;
        const char* message;
    } rows[] = {
        {state.browse_button, "browse_go"},
        {state.start_button, "start_go"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        row.button->do_callback();
        EXPECT_EQ(take_ui_message(), std::optional<std::string>(row.message));
        // The second take shows that one press posts one message, and that nothing is left over
        // for the next row.
        EXPECT_EQ(take_ui_message(), std::nullopt);
    }
}

}  // namespace
