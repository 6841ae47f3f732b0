// The scale read from what the desktop publishes: Xft.dpi first, then
// GDK_SCALE, then QT_SCALE_FACTOR, in quarter steps from 1 to 4.
#include "main/window/desktop_scale.h"

#include <gtest/gtest.h>

#include <optional>

TEST(DesktopScale, ComesFromXftDpiElseGdkElseQtInQuarterSteps)
{
    // The scale is dpi / 96 rounded to the nearest quarter, then held within 1 to 4: 110 / 96 is
    // about 1.15 and gives 1.25, 100 / 96 is about 1.04 and gives 1, 72 is raised to 1 and 960 is
    // cut from 10 to 4. A setting that is no number, such as "two", passes the choice on to the
    // next source.
    const struct {
        std::optional<double> dpi;
        const char* gdk;
        const char* qt;
        double scale;
    } cases[] = {
        {96, nullptr, nullptr, 1},           {192, "1", "1", 2},
        {144, nullptr, nullptr, 1.5},        {120, nullptr, nullptr, 1.25},
        {110, nullptr, nullptr, 1.25},       {100, nullptr, nullptr, 1},
        {72, nullptr, nullptr, 1},           {960, nullptr, nullptr, 4},
        {std::nullopt, "2", "1.5", 2},       {std::nullopt, nullptr, "1.5", 1.5},
        {std::nullopt, "two", "1.75", 1.75}, {std::nullopt, "", "x", 1},
        {std::nullopt, nullptr, nullptr, 1},
    };
    for (const auto& c : cases) {
        // Exact comparison of doubles works here because quarters have exact binary forms.
        EXPECT_EQ(scale_from(c.dpi, c.gdk, c.qt), c.scale)
            << "dpi " << c.dpi.value_or(0) << " GDK_SCALE " << (c.gdk ? c.gdk : "-") << " QT_SCALE_FACTOR "
            << (c.qt ? c.qt : "-");
    }
}

TEST(DesktopScale, XftDpiIsReadFromTheResourcesAsXrdbLoadsThem)
{
    // A wildcard entry such as "*.dpi" counts as well, while a missing or non-numeric value gives
    // no dpi.
    EXPECT_EQ(xft_dpi_of("Xft.dpi:\t192\n"), 192);
    EXPECT_EQ(xft_dpi_of("Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n"), 144);
    EXPECT_EQ(xft_dpi_of("*.dpi:\t120\n"), 120);
    EXPECT_EQ(xft_dpi_of("Xcursor.size:\t24\n"), std::nullopt);
    EXPECT_EQ(xft_dpi_of("Xft.dpi:\tlarge\n"), std::nullopt);
    EXPECT_EQ(xft_dpi_of(nullptr), std::nullopt);
}
