#include "core/preview/crop_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pictorelle {

namespace {

// Truncation toward zero that survives NaN and values beyond the int range.
int truncate_to_int(double value) {
    if (std::isnan(value)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<int>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<int>::max());
    return static_cast<int>(std::clamp(std::trunc(value), lo, hi));
}

}  // namespace

Rect clamp_rect(double x, double y, double w, double h, int width, int height, int min_size) {
    width = std::max(0, width);
    height = std::max(0, height);
    // Sizes are compared against the edge in 64 bits: x + w must not overflow.
    const long long ix = truncate_to_int(x);
    const long long iy = truncate_to_int(y);
    const long long iw = truncate_to_int(w);
    const long long ih = truncate_to_int(h);

    long long rx = std::max(0LL, std::min<long long>(ix, std::max(0, width - 1)));
    long long ry = std::max(0LL, std::min<long long>(iy, std::max(0, height - 1)));
    long long rw = std::max<long long>(min_size, std::min<long long>(iw, width - rx));
    long long rh = std::max<long long>(min_size, std::min<long long>(ih, height - ry));
    // Cutting must never read past the image: the minimum size moves the rectangle back in
    // rather than out, and never exceeds the image itself.
    rw = std::min<long long>(rw, width);
    rh = std::min<long long>(rh, height);
    rx = std::min(rx, width - rw);
    ry = std::min(ry, height - rh);
    return Rect{static_cast<int>(rx), static_cast<int>(ry), static_cast<int>(rw),
                static_cast<int>(rh)};
}

Rect clamp_rect(const Rect& rect, int width, int height, int min_size) {
    return clamp_rect(rect.x, rect.y, rect.w, rect.h, width, height, min_size);
}

RotatedRect rotate_rect(const Rect& rect, int width, int height, int delta_degrees) {
    const Rect r = clamp_rect(rect, width, height);
    const int d = ((delta_degrees % 360) + 360) % 360;
    switch (d) {
        case 90:
            return {Rect{std::max(0, height - (r.y + r.h)), r.x, r.h, r.w}, height, width};
        case 270:
            return {Rect{r.y, std::max(0, width - (r.x + r.w)), r.h, r.w}, height, width};
        case 180:
            return {
                Rect{std::max(0, width - (r.x + r.w)), std::max(0, height - (r.y + r.h)), r.w, r.h},
                width, height};
        default:
            return {r, width, height};
    }
}

}  // namespace pictorelle
