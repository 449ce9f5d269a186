#pragma once

// Stamp placement grid: a stamp's centre is a normalised point (fractions of the width and
// height of the region it lands in); a 6 x 6 grid of cells gives that point a coarse index.
// Settings of older versions used a 4 x 4 grid.

#include "core/settings/setting_value.h"

namespace pictorelle {

inline constexpr int STAMP_GRID_COLUMNS = 6;
inline constexpr int STAMP_GRID_ROWS = 6;
inline constexpr int STAMP_GRID_COUNT = STAMP_GRID_COLUMNS * STAMP_GRID_ROWS;
inline constexpr int LEGACY_STAMP_GRID_COLUMNS = 4;
inline constexpr int LEGACY_STAMP_GRID_ROWS = 4;

struct NormalizedPosition {
    double x = 0.5;
    double y = 0.5;
    bool operator==(const NormalizedPosition&) const = default;
};

// Each coordinate limited to 0..1 (a NaN becomes 0).
NormalizedPosition clamp_normalized_position(double x, double y);

// Centre of a 6 x 6 cell; the index is first limited to 0..35.
NormalizedPosition stamp_normalized_position_from_index(int index);

// The 6 x 6 cell holding a (clamped) position; 1.0 falls into the last column or row.
int stamp_index_from_normalized_position(NormalizedPosition position);

// A cell of an old grid carried to the new grid through the old cell's centre. Grid sizes are
// made at least 1 and the index is limited to the old grid first.
int remap_stamp_grid_index(int index, int old_columns, int old_rows,
                           int new_columns = STAMP_GRID_COLUMNS, int new_rows = STAMP_GRID_ROWS);

// A stored position: each coordinate read as a real, falling back to the centre of
// `fallback_index` where it is missing or no number, then clamped.
NormalizedPosition load_stamp_position(const SettingValue& stored_x, const SettingValue& stored_y,
                                       int fallback_index);

struct PixelPoint {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const PixelPoint&) const = default;
};

struct Corner {
    int x = 0;
    int y = 0;
    bool operator==(const Corner&) const = default;
};

// The stamp centre in a width x height region, unrounded.
PixelPoint stamp_normalized_center(int width, int height, NormalizedPosition position);

// Top-left corner of a width x height overlay centred at (cx, cy) (nearest integer, ties to
// even), kept inside the canvas; an overlay larger than the canvas sits at 0.
Corner clamp_overlay_position(double cx, double cy, int width, int height, int canvas_width,
                              int canvas_height);

// The same inside the rectangle (rx, ry, rw, rh) of a larger canvas.
Corner clamp_overlay_position_in_rect(double cx, double cy, int width, int height, int rx, int ry,
                                      int rw, int rh);

}  // namespace pictorelle
