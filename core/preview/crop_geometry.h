#pragma once

// Rectangle rules shared by everything that stores or applies a crop: limiting a rectangle to
// an image and carrying it through a quarter turn of that image. No image library, no Qt.

#include "core/convert/rect.h"
#include "core/stamp/grid.h"

namespace pictorelle {

inline constexpr int CROP_MIN_SIZE = 2;

// The stamp placement grid drawn over the preview is the one of core/stamp/grid.h.

// Share of the preview's limiting dimension the fitted image fills.
inline constexpr double PREVIEW_IMAGE_SCALE = 0.9;

// (x, y, w, h) truncated toward zero, then limited to a width x height image: the origin lies on
// the image, the size is at least `min_size` and reaches no further than the image's edge. A
// rectangle that the minimum size would push past the edge moves back inside; an image smaller
// than `min_size` keeps its own size (a 1-pixel-wide image gives a 1-pixel-wide rectangle).
Rect clamp_rect(double x, double y, double w, double h, int width, int height,
                int min_size = CROP_MIN_SIZE);
Rect clamp_rect(const Rect& rect, int width, int height, int min_size = CROP_MIN_SIZE);

struct RotatedRect {
    Rect rect;
    int width = 0;  // of the turned image
    int height = 0;

    friend bool operator==(const RotatedRect&, const RotatedRect&) = default;
};

// The clamped rectangle of a width x height image mapped into that image turned clockwise by
// `delta_degrees` (any multiple of 90, negative turns counter-clockwise). Other angles leave the
// clamped rectangle and the size as they are.
RotatedRect rotate_rect(const Rect& rect, int width, int height, int delta_degrees);

}  // namespace pictorelle
