// How dialog text is wrapped: FLTK's message dialogs do not wrap, so a long
// path would make one wider than the screen.
#include "main/window/dialogs.h"

#include <gtest/gtest.h>

#include <string>

TEST(WrapLines, BreaksAtTheLastBlankBeforeALineGrowsPastNinetyCharacters)
{
    const std::string ninety(90, 'a');
    const std::string forty(40, 'b');
    // The blank at a break is replaced by the line feed, not kept beside it. Two words of forty
    // and their blank make 81 characters; a third would make 122, so the second blank becomes the
    // break. In the "see" case the 91-character word fits on no line, so it stands alone, with a
    // break at the blank on either side.
    const struct {
        const char* name;
        std::string text;
        std::string wrapped;
    } cases[] = {
        {"short lines stay as written", "Select the SD card in the list first.\n\nOr not.",
         "Select the SD card in the list first.\n\nOr not."},
        {"a line of exactly ninety stays", ninety, ninety},
        {"a long line breaks at its last blank in reach", forty + " " + forty + " " + forty,
         forty + " " + forty + "\n" + forty},
        {"a line feed starts the count again", forty + "\n" + forty + " " + forty, forty + "\n" + forty + " " + forty},
        {"a word longer than a line stays whole", "see " + ninety + "b now", "see\n" + ninety + "b\nnow"},
        {"a long word with no blank before it", ninety + "bb", ninety + "bb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wrap_lines(c.text), c.wrapped);
    }
}
