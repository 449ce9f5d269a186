// The first window on the screens people have: it must never open larger than the screen.

#include <gtest/gtest.h>

#include "core/common/constants.h"
#include "core/common/window_placement.h"

namespace pictorelle {
namespace {

// Every part of the window, its frame included, lies on the available area.
void expect_inside(const WindowPlacement& p, const WindowRect& available) {
    // The frame's side and bottom borders are each half of WINDOW_FRAME_WIDTH, and the rest of
    // WINDOW_FRAME_HEIGHT lies above the content. With 16 and 48 that is 8 at the left, right and
    // bottom and 40 at the top.
    EXPECT_GE(p.normal.x - WINDOW_FRAME_WIDTH / 2, available.x);
    EXPECT_GE(p.normal.y - (WINDOW_FRAME_HEIGHT - WINDOW_FRAME_WIDTH / 2), available.y);
    EXPECT_LE(p.normal.x + p.normal.width + WINDOW_FRAME_WIDTH / 2, available.x + available.width);
    EXPECT_LE(p.normal.y + p.normal.height + WINDOW_FRAME_WIDTH / 2,
              available.y + available.height);
    // A minimum above the actual size would force the window to grow, possibly beyond the screen.
    EXPECT_LE(p.minimum_width, p.normal.width);
    EXPECT_LE(p.minimum_height, p.normal.height);
}

TEST(WindowPlacement, FirstStartOpensAtItsSizeOnlyWhereItFits) {
    struct Case {
        const char* screen;
        WindowRect available;
        bool maximised;
        int minimum_width, minimum_height;
    };
    // The minimum is lowered on each axis by itself when the screen less the frame is smaller. At
    // 1366x728 the width limit stays, but the height becomes 728 - 48 = 680.
    const Case cases[] = {
        {"3840x2160", {0, 0, 3840, 2112}, false, MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT},
        {"1920x1080 with a panel", {0, 0, 1920, 1040}, true, MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT},
        {"1366x768 with a panel", {0, 0, 1366, 728}, true, MIN_WINDOW_WIDTH, 728 - 48},
        {"1024x600 netbook", {0, 24, 1024, 576}, true, 1024 - 16, 576 - 48},
        {"second screen on the right", {1920, 0, 1366, 768}, true, MIN_WINDOW_WIDTH, 768 - 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        // No remembered geometry is passed, which stands for a first start.
        const WindowPlacement p = place_window(c.available, std::nullopt);
        EXPECT_EQ(p.maximised, c.maximised);
        EXPECT_EQ(p.minimum_width, c.minimum_width);
        EXPECT_EQ(p.minimum_height, c.minimum_height);
        expect_inside(p, c.available);
        if (!c.maximised) {
            EXPECT_EQ(p.normal.width, DEFAULT_WINDOW_WIDTH);
            EXPECT_EQ(p.normal.height, DEFAULT_WINDOW_HEIGHT);
        }
    }
}

TEST(WindowPlacement, RememberedGeometryIsKeptOrBroughtInside) {
    const WindowRect screen{0, 0, 1920, 1040};
    struct Case {
        const char* name;
        WindowRect stored;
        WindowRect expected;
    };
    // The largest content size here is 1920 - 16 = 1904 by 1040 - 48 = 992. A window too far right
    // or down is moved until its frame touches the edge: 1920 - 8 - 1250 = 662 and 1040 - 8 - 800
    // = 232.
    const Case cases[] = {
        {"fits: kept as it was", {40, 60, 1250, 800}, {40, 60, 1250, 800}},
        {"from a 4K screen: shrunk into the screen", {100, 100, 2580, 1783}, {8, 40, 1904, 992}},
        {"from a screen that is gone: moved back", {3000, 1500, 1250, 800}, {662, 232, 1250, 800}},
        {"off the top left", {-500, -300, 1250, 800}, {8, 40, 1250, 800}},
        {"below the minimum: grown to it", {40, 60, 300, 200}, {40, 60, 1200, 760}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowPlacement p = place_window(screen, c.stored);
        EXPECT_FALSE(p.maximised);
        EXPECT_EQ(p.normal, c.expected);
        expect_inside(p, screen);
    }
    // The last argument carries the remembered maximised state, which is kept even though the
    // stored size would fit.
    EXPECT_TRUE(place_window(screen, WindowRect{40, 60, 1250, 800}, true).maximised);
    // On a screen below the minimum the minimum yields and the window still fits.
    const WindowRect small{0, 0, 1024, 600};
    const WindowPlacement p = place_window(small, WindowRect{0, 0, 1300, 800});
    // The content gets 1024 - 16 = 1008 by 600 - 48 = 552, placed at (8, 40) to leave room for the
    // frame.
    EXPECT_EQ(p.normal, (WindowRect{8, 40, 1008, 552}));
    expect_inside(p, small);
}

}  // namespace
}  // namespace pictorelle
