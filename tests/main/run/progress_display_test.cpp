// The progress label's text, and what set_progress does to a real bar.
#include <FL/Fl.H>
#include <gtest/gtest.h>

#include "main/window/main_window.h"
#include "main/run/progress_display.h"
#include "main/support/stage_labels.h"
#include "main/support/ui_window.h"

namespace {

TEST(ProgressLabel, ValueInShortestDecimalThenPercentAndText)
{
    const struct {
        double value;
        std::string_view text;
        const char* shown_value;  // what comes before "% " and the text
    } rows[] = {
        {5, unmount_stage.text, "5"},
        {15, format_stage.text, "15"},
        {100, done_stage.text, "100"},
        {0, unpack_stage.text, "0"},
        {12.5, unpack_stage.text, "12.5"},
        {0.1, "a", "0.1"},
        {40, "", "40"},
        {1e21, "big", "1000000000000000000000"},  // never an exponent
    };
    for (const auto& row : rows) {
        const std::string label = std::string(row.shown_value) + "% " + std::string(row.text);
        SCOPED_TRACE(label);
        EXPECT_EQ(progress_label(row.value, row.text), label);
    }
}

class SetProgressTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        state.main_window->show();
        state.progress_bar->show();
        // Until the window is on the screen, the toolkit keeps its damage
        // for later instead of drawing it.
        state.main_window->wait_for_expose();
        Fl::check();
    }
};

TEST_F(SetProgressTest, SetsValueAndLabelAndDrawsThem)
{
    set_progress(*state.progress_bar, unpack_stage.value, unpack_stage.text);
    EXPECT_EQ(state.progress_bar->value(), static_cast<float>(unpack_stage.value));
    EXPECT_STREQ(state.progress_bar->label(), stage_label(unpack_stage).c_str());
    // The one Fl::check has drawn the change: nothing is left to redraw.
    EXPECT_EQ(state.main_window->damage(), 0);
    EXPECT_EQ(state.progress_bar->damage(), 0);
}

TEST_F(SetProgressTest, StillUpdatesTheBarAfterTheWindowWasClosed)
{
    state.main_window->do_callback();  // the user closed the window
    ASSERT_FALSE(state.main_window->shown());
    set_progress(*state.progress_bar, finish_stage.value, finish_stage.text);
    EXPECT_EQ(state.progress_bar->value(), static_cast<float>(finish_stage.value));
    EXPECT_STREQ(state.progress_bar->label(), stage_label(finish_stage).c_str());
}

}  // namespace
