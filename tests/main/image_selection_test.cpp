// Browse with FLTK's own file dialog, answered from a timeout: what the dialog
// shows, what the label then reads and what the installation will read.
#include <FL/Fl.H>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "main/image_selection.h"
#include "main/main_window.h"
#include "main/support/ui_display.h"
#include "main/support/ui_file_dialog.h"
#include "main/support/ui_home.h"
#include "support/temp_dir.h"

namespace {

// One active control is enough for true, so its negation means that all three are inactive, which
// is what browse() records.
bool any_control_active(const UiState& state)
{
    return state.start_button->active() || state.browse_button->active() || state.disk_choice->active();
}

class ImageSelectionTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Comes before anything that needs a display, as building and showing the window do.
        SKIP_WITHOUT_X_DISPLAY();
        Fl::lock();
        // Our timeouts can answer only FLTK's own dialog.
        ASSERT_FALSE(Fl::option(Fl::OPTION_FNFC_USES_GTK));
        build_main_window(state);
        // Until end() is called the window is FLTK's current group, and widgets made later would
        // become its children.
        state.main_window->end();
        state.main_window->show();
        // Lets FLTK handle the pending events and draw the window before the test begins.
        Fl::check();
    }

    std::string make_file(const std::string& name)
    {
        const std::string path = files.file(name);
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement. Its content is no archive because these tests go by the name alone.
        std::ofstream(path) << "not really an archive\n";
        return path;
    }

    // One Browse, answered with `pick` (empty: Cancel).
    FileDialogVisit browse(const std::string& pick)
    {
        FileDialogVisit visit;
        visit.pick = pick;
        visit.while_open = [&] { controls_inactive_while_open = !any_control_active(state); };
        // Has to come before choose_image(), which is busy with the open dialog until the answer
        // closes it.
        answer_next_file_dialog(visit);
        choose_image(state);
        return visit;
    }

    // Members are destroyed in reverse order, so the state with its widgets goes before the
    // temporary files and the home.
    ScopedToolkitHome home;
    test_kit::TempDir files;
    UiState state;
    // Stays false when no dialog opens, so a test that expects true cannot pass by accident.
    bool controls_inactive_while_open = false;
};

TEST_F(ImageSelectionTest, DialogOpensInRootOnTheThreeArchiveKinds)
{
    const FileDialogVisit visit = browse("");
    ASSERT_TRUE(visit.opened);
    EXPECT_EQ(visit.title, "Select File Boot");
    EXPECT_EQ(visit.filename_text, "/");
    EXPECT_NE(visit.filter_text.find("*.{lzo,lz4,gz}"), std::string::npos) << visit.filter_text;
    EXPECT_TRUE(controls_inactive_while_open);
}

// The byte FF, and a C3 without its second byte, each become EF BF BD, the replacement character
// U+FFFD. The "." after the C3 is kept, and both the label and the chosen path carry the replaced
// name.
TEST_F(ImageSelectionTest, PickedFileIsShownAndKeptAsValidUtf8)
{
    const struct { const char* name; const char* shown; } rows[] = {
        {"rootfs.tar.lz4", "rootfs.tar.lz4"},
        {"with space, comma.tar.gz", "with space, comma.tar.gz"},
        {"r\xC3\xB6otfs.lzo", "r\xC3\xB6otfs.lzo"},
        {"bad\xFFname.tar.gz", "bad\xEF\xBF\xBDname.tar.gz"},
        {"cut\xC3.gz", "cut\xEF\xBF\xBD.gz"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        const std::string picked = make_file(row.name);
        // Used only for comparing addresses, never followed, since the next Browse may replace the
        // chooser it points to.
        const Fl_Native_File_Chooser* before = state.file_chooser.get();

        const FileDialogVisit visit = browse(picked);

        ASSERT_TRUE(visit.opened);
        const std::string expected = files.file(row.shown);
        EXPECT_EQ(std::string(state.file_label->label()), "Selected File: " + expected);
        EXPECT_EQ(state.file_label->labelcolor(), FL_BLACK);
        EXPECT_EQ(state.file_label->labelsize(), 15);
        // Stops the test here if there is no chooser, as the last check dereferences it.
        ASSERT_NE(state.file_chooser, nullptr);
        EXPECT_NE(state.file_chooser.get(), before) << "each Browse keeps its own chooser";
        EXPECT_EQ(chosen_image_path(*state.file_chooser), expected);
    }
}

TEST_F(ImageSelectionTest, CancelAfterAChoiceForgetsIt)
{
    const std::string picked = make_file("rootfs.tar.lz4");
    browse(picked);
    // Proves that the first choice was taken; without it the empty path at the end would show
    // nothing about forgetting.
    ASSERT_EQ(chosen_image_path(*state.file_chooser), picked);

    const FileDialogVisit again = browse("");

    EXPECT_EQ(again.filename_text, "/") << "the dialog starts in / whatever was chosen before";
    EXPECT_STREQ(state.file_label->label(), "Selected File: ");
    EXPECT_EQ(state.file_label->labelcolor(), FL_BLACK);
    EXPECT_EQ(chosen_image_path(*state.file_chooser), "");
}

}  // namespace
