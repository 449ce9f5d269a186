#pragma once

// The pixels that get encoded: decode, orientation, rotation, crop, fit, colour, stamp, mode.
// Includes libvips.

#include <stdexcept>
#include <string>
#include <vips/vips8>

#include "core/convert/prep_settings.h"
#include "core/convert/rect.h"

namespace pictorelle {

// "画像を読み込めません: {file name}", carrying the underlying error text as the cause.
class SourceLoadError : public std::runtime_error {
  public:
    SourceLoadError(const std::string& file_name, std::string cause);
    const std::string& cause() const { return cause_; }

  private:
    std::string cause_;
};

// Upright image by its EXIF orientation; the input unchanged on any failure.
vips::VImage apply_exif_orientation(const vips::VImage& image);

// The working image: fully decoded (damaged data fails here, not later), upright, turned by
// `rotation` degrees clockwise, in 8-bit RGB or RGBA with the colours of normalise_to_srgb8.
// Throws SourceLoadError.
vips::VImage load_source_image(const std::string& path, int rotation, bool keep_profile = false);

// Fails with SourceLoadError unless every frame of the file decodes.
void verify_source_decodes(const std::string& path);

// Scales down so that the long edge equals `limit` (Lanczos 3, sizes rounded half to even,
// never below 1). Images within the limit, limit <= 0, and upscales under `no_upscale` stay.
vips::VImage fit_long_edge(const vips::VImage& image, int limit, bool no_upscale = NO_UPSCALE);

// The output size fit_long_edge gives for width x height.
std::pair<int, int> fitted_size(int width, int height, int limit, bool no_upscale = NO_UPSCALE);

// A crop rectangle limited to a width x height image (at least 2 x 2).
Rect clamp_crop_rect(const Rect& rect, int width, int height);

// Working image cut to the clamped crop, fitted to the long edge, then brought to 8-bit RGB or
// RGBA with the colours of normalise_to_srgb8 (`keep_metadata` keeps an RGB profile's numbers).
vips::VImage build_base_image_for_output(const std::string& path, const PrepSettings& settings);

// The exact image to encode: a copy of the frozen output when there is one, else the base image
// stamped and brought to 8-bit RGB or RGBA.
vips::VImage prepare_image_for_output(const std::string& path, const PrepSettings& settings);

// 8-bit RGB with 3 or 4 bands; alpha is kept when there is one. CMYK and images with a grey
// profile are taken to sRGB through the colour engine, and so are images with an RGB profile
// unless `keep_profile` (the profile then travels with the file and describes these numbers).
vips::VImage normalise_to_srgb8(const vips::VImage& image, bool keep_profile = true);

// The image itself when it is RGBA, else its RGBA conversion.
vips::VImage ensure_rgba(const vips::VImage& image);

// An ICC profile's data colour space signature ("RGB ", "CMYK", "GRAY", ...; empty when the
// header is too short).
std::string icc_colour_space(const std::string& profile);

}  // namespace pictorelle
