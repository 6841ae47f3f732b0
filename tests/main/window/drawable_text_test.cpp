// What reaches a label or a dialog: any bytes of a path shown as readable
// UTF-8, and '@' shown as itself rather than as a symbol.
#include "main/window/drawable_text.h"

#include <gtest/gtest.h>

#include <FL/fl_draw.H>

#include <string>

#include "main/support/ui_display.h"

TEST(DrawableText, KeepsWhatIsDrawableAndEscapesTheRest)
{
    const struct {
        std::string text;
        std::string drawable;
    } cases[] = {
        {"/home/u/rootfs.tar.gz", "/home/u/rootfs.tar.gz"},
        {"/home/u/backup@2024/x.tar.gz", "/home/u/backup@@2024/x.tar.gz"},
        {"@->", "@@->"},
        {"caf\xe9.tar.gz", "caf\xef\xbf\xbd.tar.gz"},
        {"caf\xc3\xa9 @ home", "caf\xc3\xa9 @@ home"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(drawable_text(c.text), c.drawable);
    }
}

// Drawn with symbols on, as labels and dialog texts are, the escaped text
// takes exactly the room of the plain one: no '@' became a symbol.
TEST(DrawableText, TakesTheRoomOfThePlainText)
{
    SKIP_WITHOUT_X_DISPLAY();
    const std::string plain = "Install /home/u/@->backup@2024/x.tar.gz on it?";
    fl_font(FL_HELVETICA, 14);
    int drawn_w = 0, drawn_h = 0, plain_w = 0, plain_h = 0;
    fl_measure(drawable_text(plain).c_str(), drawn_w, drawn_h, 1);
    fl_measure(plain.c_str(), plain_w, plain_h, 0);
    EXPECT_EQ(drawn_w, plain_w);
}
