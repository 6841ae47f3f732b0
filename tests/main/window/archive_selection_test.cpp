// Browse with FLTK's own file dialog, answered from a timeout: what the dialog
// shows, what the label then reads and what the installation will read.
#include <FL/Fl.H>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "main/window/archive_selection.h"
#include "main/window/main_window.h"
#include "main/support/ui_file_dialog.h"
#include "main/support/ui_window.h"
#include "support/temp_dir.h"

// After gtest: the X headers below it define names such as None.
#include <FL/fl_draw.H>

namespace {

class ArchiveSelectionTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        // Our timeouts can answer only FLTK's own dialog.
        ASSERT_FALSE(Fl::option(Fl::OPTION_FNFC_USES_GTK));
        show_window();
    }

    std::string make_file(const std::string& name)
    {
        const std::string path = files.file(name);
        std::ofstream(path) << "not really an archive\n";
        return path;
    }

    // One Browse, answered with `pick` (empty: Cancel).
    FileDialogVisit browse(const std::string& pick)
    {
        FileDialogVisit visit;
        visit.pick = pick;
        visit.while_open = [&] { controls_inactive_while_open = !any_control_active(state); };
        answer_next_file_dialog(visit);
        choose_archive(state);
        return visit;
    }

    test_kit::TempDir files;
    bool controls_inactive_while_open = false;
};

TEST_F(ArchiveSelectionTest, DialogOpensInRootOnTheThreeArchiveKinds)
{
    const FileDialogVisit visit = browse("");
    ASSERT_TRUE(visit.opened);
    EXPECT_EQ(visit.title, "Select File Boot");
    EXPECT_EQ(visit.filename_text, "/");
    EXPECT_NE(visit.filter_text.find("*.{lzo,lz4,gz}"), std::string::npos) << visit.filter_text;
    EXPECT_TRUE(controls_inactive_while_open);
}

TEST_F(ArchiveSelectionTest, PickedFileIsKeptAsItsBytesAndShownAsDrawableText)
{
    // `shown` is what the label must draw; the label text itself has each
    // '@' doubled, which the toolkit draws as one.
    const struct {
        const char* name;
        const char* shown;
    } rows[] = {
        {"rootfs.tar.lz4", "rootfs.tar.lz4"},
        {"with space, comma.tar.gz", "with space, comma.tar.gz"},
        {"r\xC3\xB6otfs.lzo", "r\xC3\xB6otfs.lzo"},
        {"caf\xE9.tar.gz", "caf\xEF\xBF\xBD.tar.gz"},
        {"cut\xC3.gz", "cut\xEF\xBF\xBD.gz"},
        {"backup@2024.tar.gz", "backup@2024.tar.gz"},
        {"@x@@y.lz4", "@x@@y.lz4"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        const std::string picked = make_file(row.name);
        const Fl_Native_File_Chooser* before = state.file_chooser.get();

        const FileDialogVisit visit = browse(picked);

        ASSERT_TRUE(visit.opened);
        const std::string shown = "Selected File: " + files.file(row.shown);
        std::string doubled;
        for (const char c : shown) doubled += c == '@' ? std::string("@@") : std::string(1, c);
        EXPECT_EQ(std::string(state.file_label->label()), doubled);
        // Drawn with symbols on, as a label is, it takes exactly the room of
        // the plain text: no character was read as a symbol.
        fl_font(state.file_label->labelfont(), state.file_label->labelsize());
        int label_w = 0, label_h = 0, plain_w = 0, plain_h = 0;
        fl_measure(state.file_label->label(), label_w, label_h, 1);
        fl_measure(shown.c_str(), plain_w, plain_h, 0);
        EXPECT_EQ(label_w, plain_w);
        EXPECT_EQ(state.file_label->labelcolor(), FL_BLACK);
        EXPECT_EQ(state.file_label->labelsize(), 15);
        ASSERT_NE(state.file_chooser, nullptr);
        EXPECT_NE(state.file_chooser.get(), before) << "each Browse keeps its own chooser";
        EXPECT_EQ(chosen_archive_path(*state.file_chooser), picked) << "the checks and tar need the file's own bytes";
    }
}

TEST_F(ArchiveSelectionTest, CancelAfterAChoiceForgetsIt)
{
    const std::string picked = make_file("rootfs.tar.lz4");
    browse(picked);
    ASSERT_EQ(chosen_archive_path(*state.file_chooser), picked);

    const FileDialogVisit again = browse("");

    EXPECT_EQ(again.filename_text, "/") << "the dialog starts in / whatever was chosen before";
    EXPECT_STREQ(state.file_label->label(), "Selected File: ");
    EXPECT_EQ(state.file_label->labelcolor(), FL_BLACK);
    EXPECT_EQ(chosen_archive_path(*state.file_chooser), "");
}

}  // namespace
