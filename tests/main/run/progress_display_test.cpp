// The progress label's text, and what set_progress does to a real bar.
#include <FL/Fl.H>
#include <gtest/gtest.h>

#include "main/window/main_window.h"
#include "main/run/progress_display.h"
#include "main/support/ui_window.h"

namespace {

TEST(ProgressLabel, ValueInShortestDecimalThenPercentAndText)
{
    const struct {
        double value;
        const char* text;
        const char* label;
    } rows[] = {
        {5, "Running Pre-Installation Process", "5% Running Pre-Installation Process"},
        {15, "Setting Format Type for Root, Boot, and Swap", "15% Setting Format Type for Root, Boot, and Swap"},
        {100, "Finished!", "100% Finished!"},
        {0, "Installing Systems", "0% Installing Systems"},
        {12.5, "Installing Systems", "12.5% Installing Systems"},
        {0.1, "a", "0.1% a"},
        {40, "", "40% "},
        {1e21, "big", "1000000000000000000000% big"},  // never an exponent
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(progress_label(row.value, row.text), row.label);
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
    set_progress(*state.progress_bar, 40, "Installing Systems");
    EXPECT_EQ(state.progress_bar->value(), 40.0f);
    EXPECT_STREQ(state.progress_bar->label(), "40% Installing Systems");
    // The one Fl::check has drawn the change: nothing is left to redraw.
    EXPECT_EQ(state.main_window->damage(), 0);
    EXPECT_EQ(state.progress_bar->damage(), 0);
}

TEST_F(SetProgressTest, StillUpdatesTheBarAfterTheWindowWasClosed)
{
    state.main_window->do_callback();  // the user closed the window
    ASSERT_FALSE(state.main_window->shown());
    set_progress(*state.progress_bar, 90, "Finishing Setup Processes");
    EXPECT_EQ(state.progress_bar->value(), 90.0f);
    EXPECT_STREQ(state.progress_bar->label(), "90% Finishing Setup Processes");
}

}  // namespace
