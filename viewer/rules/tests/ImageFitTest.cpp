/*
 * Checks how large a picture is drawn in a window and when a new zoom factor replaces the current
 * one. FitToWindow scales by the tighter of the two window bounds times the zoom, capped at the
 * picture's own size, and TakesZoom decides whether a change of zoom is worth acting on.
 */
#include <gtest/gtest.h>

#include "viewer/rules/ImageFit.h"

using namespace Orvel::UI::Viewer::Rules;

TEST(ImageFit, PicturesFitTheWindowTimesTheZoomNeverAboveTheirSize) {
    struct Case {
        std::uint32_t W, H;
        double w, h;
        float zoom;
        bool original;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {4000, 3000, 1000, 1000, 1.0f, false, 1000, 750},
        {500, 400, 1000, 1000, 1.0f, false, 500, 400},
        {4000, 3000, 1000, 1000, 1.5f, false, 1500, 1125},
        {4000, 3000, 1000, 1000, 8.0f, false, 4000, 3000},  // never above its own size
        {4000, 3000, 1000, 1000, 1.0f, true, 4000, 3000},
        {3000, 4000, 1280.9, 800.9, 1.0f, false, 600, 800},  // bounds truncated; taller than wide
        {6000, 4000, 1280, 800, 1.0f, false, 1200, 800},
        {4000, 3000, 0, 800, 1.0f, false, 4000, 3000},       // no width: own size, no division by zero
        {4000, 3000, 1000, 0, 1.0f, false, 4000, 3000},
        {10000, 1, 1000, 1000, 1.0f, false, 1000, 1},        // never below one pixel
    };
    for (const Case& c : cases) {
        // For 4000 x 3000 at zoom 1.5 the bounds become 1500 x 1500; the width is tighter, the
        // scale is 0.375 and the result 1500 x 1125.
        auto size = FitToWindow(c.W, c.H, c.w, c.h, c.zoom, c.original);
        EXPECT_EQ(size.Width, c.width) << c.W << "x" << c.H << " in " << c.w << "x" << c.h << " zoom " << c.zoom;
        EXPECT_EQ(size.Height, c.height) << c.W << "x" << c.H << " in " << c.w << "x" << c.h << " zoom " << c.zoom;
        EXPECT_LE(size.Scale, 1.0);
    }
}

TEST(ImageFit, OnlyAZoomInPastTheCurrentOneIsTaken) {
    // A rise of 0.005 is too small to count as zooming in.
    EXPECT_FALSE(TakesZoom(1.0f, 1.005f, false));
    EXPECT_TRUE(TakesZoom(1.0f, 1.5f, false));
    EXPECT_FALSE(TakesZoom(1.5f, 1.2f, false));
    // With the last argument set, even a doubling is refused.
    EXPECT_FALSE(TakesZoom(1.0f, 2.0f, true));
}
