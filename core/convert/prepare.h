#pragma once

// The pixels that get encoded: decode, orientation, rotation, crop, fit, colour, stamp, mode.
// Includes libvips.

#include <stdexcept>
#include <string>
#include <utility>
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

// The size load_source_image gives for `path` and `rotation`, read from the file's header alone
// (nothing is decoded). Throws SourceLoadError.
std::pair<int, int> working_image_size(const std::string& path, int rotation);

// Fails with SourceLoadError unless every frame of the file decodes.
void verify_source_decodes(const std::string& path);

// Scales down so that the long edge equals `limit` (Lanczos 3, sizes rounded half to even,
// never below 1). Images within the limit, limit <= 0, and upscales under `no_upscale` stay.
vips::VImage fit_long_edge(const vips::VImage& image, int limit, bool no_upscale = NO_UPSCALE);

// Scales to exactly w x h with the resampling of fit_long_edge.
vips::VImage resize_exact(const vips::VImage& image, int w, int h);

// How many times larger than the output, per side, a decode at a quarter or an eighth must stay;
// the coarse inverse transforms of those reductions alias fine detail that the final fit would
// otherwise carry into the output. A decode at half needs only to keep the output size.
inline constexpr int SHRINK_ON_LOAD_MARGIN = 2;
// Smaller outputs always come from the full decode: on fine detail (brushes, foliage) a reduced
// decode fitted to a thumbnail drifts by more than a level from it.
inline constexpr int SHRINK_ON_LOAD_MIN_EDGE = 600;

// The JPEG/WebP decoder reduction (8, 4, 2, or 1 for none) for a width x height source whose
// output is out_width x out_height in the same orientation: only for outputs at most half the
// source per side, and the largest one that keeps the output size (at 1/2) or
// SHRINK_ON_LOAD_MARGIN times it (at 1/4 and 1/8).
int shrink_on_load_factor(int width, int height, int out_width, int out_height);

// The output size fit_long_edge gives for width x height.
std::pair<int, int> fitted_size(int width, int height, int limit, bool no_upscale = NO_UPSCALE);

// A crop rectangle limited to a width x height image (at least 2 x 2).
Rect clamp_crop_rect(const Rect& rect, int width, int height);

// Working image cut to the clamped crop, fitted to the long edge, then brought to 8-bit RGB or
// RGBA with the colours of normalise_to_srgb8 (`keep_metadata` keeps an RGB profile's numbers).
// Uncropped JPEG and WebP sources fitted to at least SHRINK_ON_LOAD_MIN_EDGE are decoded reduced
// where shrink_on_load_factor allows, then
// fitted to the exact size of the full decode's fit.
vips::VImage build_base_image_for_output(const std::string& path, const PrepSettings& settings);
// The same; `shrink_on_load` false always decodes at full size (for comparisons).
vips::VImage build_base_image_for_output(const std::string& path, const PrepSettings& settings,
                                         bool shrink_on_load);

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
