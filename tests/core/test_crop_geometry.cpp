/*
 * Checks the integer rectangles that clamp_rect and rotate_rect give, first against tables of
 * exact results, then by feeding results back in. Rotation clamps to the image before it turns, so
 * its expected values build on the clamping rules. It also returns the size of the turned image,
 * which the next call needs as its bounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/preview/crop_geometry.h"

using pictorelle::clamp_rect;
using pictorelle::Rect;
using pictorelle::rotate_rect;
using pictorelle::RotatedRect;

namespace {

// The inputs are doubles so that fractions, NaN and values beyond int can be passed; the expected
// result is whole pixels.
struct ClampCase {
    const char* name;
    double x, y, w, h;
    int width, height;
    Rect expected;
};

TEST(ClampRect, LimitsRectanglesToTheImage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An origin may go no further than the image size less the minimum of 2, so 500, 500 in 100x80
    // becomes 98, 78. Then the size is cut to the room left: from x 90, width 50 becomes 10. In an
    // image narrower than the minimum, the image's width wins. Converting 1e300 to int is
    // undefined in C++, so limits have to apply before the conversion.
    const ClampCase cases[] = {
        {"inside stays", 10, 20, 30, 40, 100, 80, {10, 20, 30, 40}},
        {"negative origin and huge size", -5, -5, 10000, 10000, 100, 80, {0, 0, 100, 80}},
        {"reals truncate toward zero", 3.9, 2.7, 10.9, 10.2, 100, 80, {3, 2, 10, 10}},
        {"negative reals truncate toward zero", -0.9, -0.5, 5.5, 5.5, 100, 80, {0, 0, 5, 5}},
        {"size shrinks to the edge", 90, 70, 50, 50, 100, 80, {90, 70, 10, 10}},
        {"origin past the image goes to the last pixel", 500, 500, 10, 10, 100, 80, {98, 78, 2, 2}},
        {"minimum size on the last pixel moves back inside", 99, 79, 1, 1, 100, 80, {98, 78, 2, 2}},
        {"zero size grows to the minimum", 40, 30, 0, 0, 100, 80, {40, 30, 2, 2}},
        {"negative size grows to the minimum", 40, 30, -7, -7, 100, 80, {40, 30, 2, 2}},
        {"one pixel wide image keeps its width", 0, 0, 5, 5, 1, 80, {0, 0, 1, 5}},
        {"no image gives an empty rectangle", 3, 3, 10, 10, 0, 0, {0, 0, 0, 0}},
        {"values beyond int do not overflow", 1e300, -1e300, 1e300, 1e300, 100, 80, {98, 0, 2, 80}},
        {"NaN counts as zero", nan, nan, nan, nan, 100, 80, {0, 0, 2, 2}},
    };
    for (const ClampCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Rect r = clamp_rect(c.x, c.y, c.w, c.h, c.width, c.height);
        EXPECT_EQ(r, c.expected) << r.x << "," << r.y << "," << r.w << "," << r.h;
        // Whatever comes in, the result never reaches past the image.
        EXPECT_LE(r.x + r.w, c.width);
        EXPECT_LE(r.y + r.h, c.height);
    }
}

// Clamping a clamped rectangle must change nothing, or repeated calls would make it drift.
TEST(ClampRect, IsStableOnItsOwnResultsAndHonoursTheMinimum) {
    // The ranges run from below zero to past both edges of the 12x9 image, with sizes from
    // negative to too large.
    for (int x = -3; x < 14; x += 2) {
        for (int w = -2; w < 16; w += 3) {
            const Rect once = clamp_rect(Rect{x, x, w, w}, 12, 9);
            EXPECT_EQ(clamp_rect(once, 12, 9), once);
            EXPECT_GE(once.w, 2);
            EXPECT_GE(once.h, 2);
        }
    }
    // The last argument replaces the default minimum of 2; there is room at 50, so only the size
    // grows.
    EXPECT_EQ(clamp_rect(Rect{50, 50, 1, 1}, 100, 100, 10), (Rect{50, 50, 10, 10}));
}

struct RotateCase {
    const char* name;
    Rect in;
    int width, height, delta;
    RotatedRect expected;
};

TEST(RotateRect, CarriesRectanglesThroughQuarterTurns) {
    // Clockwise, the new x is height - y - h = 100 - 20 - 40 = 40 and the new y is the old x, 10;
    // width and height swap. Counter-clockwise, the new y is 200 - 10 - 30 = 160. At 45 degrees
    // nothing turns, and moving x from -4 to 0 leaves the width at 30.
    const RotateCase cases[] = {
        {"clockwise", {10, 20, 30, 40}, 200, 100, 90, {{40, 10, 40, 30}, 100, 200}},
        {"counter-clockwise", {10, 20, 30, 40}, 200, 100, -90, {{20, 160, 40, 30}, 100, 200}},
        {"270 equals -90", {10, 20, 30, 40}, 200, 100, 270, {{20, 160, 40, 30}, 100, 200}},
        {"half turn", {10, 20, 30, 40}, 200, 100, 180, {{160, 40, 30, 40}, 200, 100}},
        {"-180 equals 180", {10, 20, 30, 40}, 200, 100, -180, {{160, 40, 30, 40}, 200, 100}},
        {"full turn", {10, 20, 30, 40}, 200, 100, 360, {{10, 20, 30, 40}, 200, 100}},
        {"no turn", {10, 20, 30, 40}, 200, 100, 0, {{10, 20, 30, 40}, 200, 100}},
        {"450 equals 90", {10, 20, 30, 40}, 200, 100, 450, {{40, 10, 40, 30}, 100, 200}},
        {"odd angle clamps only", {-4, 90, 30, 40}, 200, 100, 45, {{0, 90, 30, 10}, 200, 100}},
        {"clamped before turning", {190, 90, 50, 50}, 200, 100, 90, {{0, 190, 10, 10}, 100, 200}},
        {"whole image", {0, 0, 200, 100}, 200, 100, 90, {{0, 0, 100, 200}, 100, 200}},
    };
    for (const RotateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RotatedRect r = rotate_rect(c.in, c.width, c.height, c.delta);
        EXPECT_EQ(r, c.expected) << r.rect.x << "," << r.rect.y << "," << r.rect.w << ","
                                 << r.rect.h << " in " << r.width << "x" << r.height;
    }
}

TEST(RotateRect, FourQuarterTurnsAndATurnBackReturnTheRectangle) {
    // It lies wholly inside 120x70, so clamping takes nothing away and an exact round trip is
    // possible.
    const Rect start{13, 7, 41, 22};
    RotatedRect r{start, 120, 70};
    // Each turn must use the size the last one returned, as it alternates between 70x120 and
    // 120x70. x runs 13, 41, 66, 7 and back to 13.
    for (int i = 0; i < 4; ++i) r = rotate_rect(r.rect, r.width, r.height, 90);
    EXPECT_EQ(r, (RotatedRect{start, 120, 70}));

    const RotatedRect cw = rotate_rect(start, 120, 70, 90);
    EXPECT_EQ(rotate_rect(cw.rect, cw.width, cw.height, -90), (RotatedRect{start, 120, 70}));
}

}  // namespace
