#pragma once

// Per-image output settings, light enough for any header: no image library types are needed to
// fill it in (the frozen output and the stamp hook only name vips::VImage).

#include <functional>
#include <memory>
#include <optional>

#include "core/common/constants.h"
#include "core/convert/rect.h"

namespace vips {
class VImage;
}

namespace pictorelle {

// Draws the enabled stamps onto an RGB/RGBA image sized for that image; empty means no stamp.
using StampHook = std::function<vips::VImage(const vips::VImage&)>;

struct PrepSettings {
    int rotation = 0;                                   // degrees clockwise, multiples of 90
    std::optional<Rect> crop;                           // in pixels of the working image
    int resize_long_edge = MAX_LONG_EDGE;               // 0 keeps the size
    bool keep_metadata = false;                         // also decides whether pixels move to sRGB
    bool stamp_effective = false;                       // a stamp would really be drawn
    std::shared_ptr<const vips::VImage> frozen_output;  // stands in for the whole preparation
    StampHook stamp;
};

}  // namespace pictorelle
