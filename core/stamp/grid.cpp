/*
 * Converts stamp positions between grid cell numbers, fractions of the image from 0 to 1, and
 * pixels. Cells are numbered row by row from 0, and a cell stands for its centre point. A stored
 * position is loaded as fractions, scaled to a pixel centre, and finally turned into a top-left
 * corner that is kept inside a rectangle. The functions share no state, and fractions are limited
 * again wherever they enter.
 */
#include "core/stamp/grid.h"

#include <algorithm>
#include <cmath>

namespace pictorelle {

namespace {

double clamp_unit(double value) {
    if (std::isnan(value)) return 0.0;
    return std::max(0.0, std::min(1.0, value));
}

// The upper limit matters at the far edge: 1.0 with 3 cells gives 3, which becomes cell 2. `cells`
// must be at least 1.
int cell_of(double fraction, int cells) {
    return std::clamp(static_cast<int>(std::floor(fraction * cells)), 0, cells - 1);
}

}  // namespace

NormalizedPosition clamp_normalized_position(double x, double y) {
    return {clamp_unit(x), clamp_unit(y)};
}

NormalizedPosition stamp_normalized_position_from_index(int index) {
    const int cell = std::clamp(index, 0, STAMP_GRID_COUNT - 1);
    const int column = cell % STAMP_GRID_COLUMNS;
    const int row = cell / STAMP_GRID_COLUMNS;
    return clamp_normalized_position((column + 0.5) / STAMP_GRID_COLUMNS,
                                     (row + 0.5) / STAMP_GRID_ROWS);
}

int stamp_index_from_normalized_position(NormalizedPosition position) {
    const NormalizedPosition p = clamp_normalized_position(position.x, position.y);
    return cell_of(p.y, STAMP_GRID_ROWS) * STAMP_GRID_COLUMNS + cell_of(p.x, STAMP_GRID_COLUMNS);
}

int remap_stamp_grid_index(int index, int old_columns, int old_rows, int new_columns,
                           int new_rows) {
    old_columns = std::max(1, old_columns);
    old_rows = std::max(1, old_rows);
    new_columns = std::max(1, new_columns);
    new_rows = std::max(1, new_rows);
    // Stored grid sizes come from the settings file: their cell count may not fit an int.
    const long long cell =
        std::clamp<long long>(index, 0, static_cast<long long>(old_columns) * old_rows - 1);
    // Goes through the old cell's centre: cell 8 of a 3 x 3 grid lies at 0.833 both ways, which is
    // column 4 and row 4 of a 5 x 5 grid, so cell 24.
    const double centre_x = (static_cast<double>(cell % old_columns) + 0.5) / old_columns;
    const double centre_y = (static_cast<double>(cell / old_columns) + 0.5) / old_rows;
    return cell_of(centre_y, new_rows) * new_columns + cell_of(centre_x, new_columns);
}

NormalizedPosition load_stamp_position(const SettingValue& stored_x, const SettingValue& stored_y,
                                       int fallback_index) {
    // Each coordinate falls back separately, so a missing x takes the cell's centre while a
    // readable y is kept. A number outside 0 to 1 moves to the nearest edge instead.
    const NormalizedPosition centre = stamp_normalized_position_from_index(fallback_index);
    return clamp_normalized_position(setting_float(stored_x, centre.x),
                                     setting_float(stored_y, centre.y));
}

PixelPoint stamp_normalized_center(int width, int height, NormalizedPosition position) {
    const NormalizedPosition p = clamp_normalized_position(position.x, position.y);
    return {width * p.x, height * p.y};
}

Corner clamp_overlay_position_in_rect(double cx, double cy, int width, int height, int rx, int ry,
                                      int rw, int rh) {
    // nearbyint under the default rounding mode sends halves to the even neighbour.
    const double left = std::nearbyint(cx - width / 2.0);
    const double top = std::nearbyint(cy - height / 2.0);
    // An overlay wider than the rectangle leaves no room, so it is pinned to the left edge and
    // sticks out on the right.
    const double max_left = rx + static_cast<double>(std::max(0, rw - width));
    const double max_top = ry + static_cast<double>(std::max(0, rh - height));
    // Limiting happens in double, before the conversion to int, so a far-off centre cannot
    // overflow. With centre 95, width 20 and a rectangle from 0 to 100, 85 becomes 80.
    const auto limit = [](double v, double lo, double hi) {
        if (std::isnan(v)) return lo;
        return std::max(lo, std::min(hi, v));
    };
    return {static_cast<int>(limit(left, rx, max_left)), static_cast<int>(limit(top, ry, max_top))};
}

Corner clamp_overlay_position(double cx, double cy, int width, int height, int canvas_width,
                              int canvas_height) {
    return clamp_overlay_position_in_rect(cx, cy, width, height, 0, 0, canvas_width, canvas_height);
}

}  // namespace pictorelle
