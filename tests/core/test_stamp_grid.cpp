#include <gtest/gtest.h>

#include <climits>

#include "core/stamp/grid.h"

using namespace pictorelle;

namespace {

TEST(StampGrid, PositionToCellAndBack) {
    struct Case {
        double x, y;
        int cell;
    };
    for (const Case& c : {Case{1.0, 1.0, 35}, Case{0.999, 0.0, 5}, Case{-0.2, 0.5, 18},
                          Case{0.0, 0.0, 0}, Case{0.5, 0.5, 21}, Case{2.0, -1.0, 5}}) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(stamp_index_from_normalized_position({c.x, c.y}), c.cell);
    }
    EXPECT_EQ(clamp_normalized_position(-0.2, 0.5), (NormalizedPosition{0.0, 0.5}));
    for (int cell = 0; cell < STAMP_GRID_COUNT; ++cell) {
        EXPECT_EQ(stamp_index_from_normalized_position(stamp_normalized_position_from_index(cell)),
                  cell);
    }
}

TEST(StampGrid, CellCentresClampTheIndex) {
    EXPECT_EQ(stamp_normalized_position_from_index(40), (NormalizedPosition{11.0 / 12, 11.0 / 12}));
    EXPECT_EQ(stamp_normalized_position_from_index(-3), (NormalizedPosition{1.0 / 12, 1.0 / 12}));
    EXPECT_EQ(stamp_normalized_position_from_index(15), (NormalizedPosition{7.0 / 12, 5.0 / 12}));
}

TEST(StampGrid, OlderFourByFourCellsLandOnTheCellUnderTheirCentre) {
    const int expected[16] = {0, 2, 3, 5, 12, 14, 15, 17, 18, 20, 21, 23, 30, 32, 33, 35};
    for (int old = 0; old < 16; ++old) {
        EXPECT_EQ(remap_stamp_grid_index(old, 4, 4), expected[old]) << old;
    }
    EXPECT_EQ(remap_stamp_grid_index(99, 4, 4), 35);
    EXPECT_EQ(remap_stamp_grid_index(-5, 4, 4), 0);
    // A degenerate stored grid is one cell: its centre is the middle of the picture.
    EXPECT_EQ(remap_stamp_grid_index(7, 0, -2), 21);
    // Identity when the grids agree.
    for (int cell = 0; cell < 36; ++cell) EXPECT_EQ(remap_stamp_grid_index(cell, 6, 6), cell);
}

TEST(StampGrid, HugeStoredGridsRemapWithoutOverflow) {
    // A damaged settings file can hold any grid size; the cell count no longer fits an int.
    // Bottom-right cell of the first half of the rows: the right edge, just above the middle.
    EXPECT_EQ(remap_stamp_grid_index(INT_MAX, 65536, 65536), 2 * 6 + 5);
    // Cell 1000000 lies in the first row, a quarter of the way across.
    EXPECT_EQ(remap_stamp_grid_index(1000000, 65536, 65537), 1);
    EXPECT_EQ(remap_stamp_grid_index(INT_MAX, INT_MAX, INT_MAX), 0);
}

TEST(StampGrid, StoredPositionFallsBackPerCoordinate) {
    const NormalizedPosition centre = stamp_normalized_position_from_index(14);
    EXPECT_EQ(load_stamp_position(std::monostate{}, std::monostate{}, 14), centre);
    EXPECT_EQ(load_stamp_position(std::string("abc"), 0.25, 14),
              (NormalizedPosition{centre.x, 0.25}));
    EXPECT_EQ(load_stamp_position(std::string(" 0.75 "), std::string("nan"), 14),
              (NormalizedPosition{0.75, centre.y}));
    EXPECT_EQ(load_stamp_position(std::string("1.5"), std::int64_t{-2}, 14),
              (NormalizedPosition{1.0, 0.0}));
}

}  // namespace

TEST(StampGrid, OverlayCornerRoundsHalvesToEvenAndStaysInside) {
    struct Case {
        double cx;
        int w;
        int rx;
        int rw;
        int expected_left;
    };
    const Case cases[] = {
        {100.0, 300, 0, 200, 0},    // wider than the canvas: left edge
        {21.0, 21, 0, 1000, 10},    // 10.5 goes to 10
        {22.0, 21, 0, 1000, 12},    // 11.5 goes to 12
        {40.0, 40, 50, 100, 50},    // before the rectangle
        {200.0, 40, 50, 100, 110},  // past its right edge
        {0.0, 10, 0, 100, 0},      {100.0, 10, 0, 100, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cx);
        EXPECT_EQ(clamp_overlay_position_in_rect(c.cx, 50.0, c.w, 10, c.rx, 0, c.rw, 1000).x,
                  c.expected_left);
        if (c.rx == 0) {
            EXPECT_EQ(clamp_overlay_position(c.cx, 50.0, c.w, 10, c.rw, 1000).x, c.expected_left);
        }
    }
    // The same rule vertically.
    EXPECT_EQ(clamp_overlay_position(0.0, 22.0, 5, 21, 100, 1000).y, 12);
    EXPECT_EQ(clamp_overlay_position(0.0, 995.0, 5, 21, 100, 1000).y, 979);
}

TEST(StampGrid, CentreInPixelsIsUnroundedAndClamped) {
    EXPECT_EQ(stamp_normalized_center(1000, 600, {11.0 / 12.0, 0.5}),
              (PixelPoint{1000 * (11.0 / 12.0), 300.0}));
    EXPECT_EQ(stamp_normalized_center(200, 100, {1.5, -1.0}), (PixelPoint{200.0, 0.0}));
}
