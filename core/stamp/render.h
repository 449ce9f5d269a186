#pragma once

// The text and logo stamps on an image: sized for the region they land in, placed by their
// normalised centres, drawn as a separate transparent overlay or composited into the image.
// Everything here takes values and is safe to call from several threads at once. Includes
// libvips.

#include <optional>
#include <vector>
#include <vips/vips8>

#include "core/convert/prep_settings.h"
#include "core/convert/rect.h"
#include "core/stamp/logo_cache.h"
#include "core/stamp/stamp_settings.h"
#include "core/stamp/text_render.h"

namespace pictorelle {

// One drawn stamp: straight-alpha pixels with their top-left corner in the target image.
struct StampPiece {
    RgbaPixels image;
    int x = 0;
    int y = 0;
};

// RGBA copy of an image with every alpha value v replaced by trunc(v x p / 100), p limited to
// 0..100.
vips::VImage apply_image_opacity(const vips::VImage& image, int opacity);
void apply_opacity(RgbaPixels& pixels, int opacity);

// Resampled to exactly width x height with a Lanczos filter on premultiplied alpha.
RgbaPixels resample_lanczos(const RgbaPixels& pixels, int width, int height);

// The text stamp as drawn for a width x height region: font, outline, colours and alphas from
// the settings. Nothing for a text that is blank after trimming.
std::optional<RenderedText> render_text_stamp(const StampSettings& settings, int region_width,
                                              int region_height);

// The logo scaled for a width x height region with the opacity applied; nothing when the logo
// stamp is off, the path is empty or gone, or the logo does not load.
std::optional<RgbaPixels> render_logo_stamp(const StampSettings& settings, int region_width,
                                            int region_height, StampLogoCache& cache);

// The stamps (text first, then the logo) for an image of width x height, sized and placed inside
// `region` (the whole image when absent; clamped to the image like a crop).
std::vector<StampPiece> layout_stamp_pieces(const StampSettings& settings, int width, int height,
                                            const std::optional<Rect>& region,
                                            StampLogoCache& cache);

// The stamps as the output of `crop` (fitted to `resize_long_edge` when above 0) will carry
// them, projected back into the pixels of the width x height source.
std::vector<StampPiece> layout_trim_preview_pieces(const StampSettings& settings, int width,
                                                   int height, const Rect& crop,
                                                   int resize_long_edge, StampLogoCache& cache);

// Transparent RGBA overlay of the image's size holding the stamps, or nothing when none is drawn.
std::optional<vips::VImage> build_stamp_overlay(const vips::VImage& image,
                                                const StampSettings& settings,
                                                const std::optional<Rect>& region = std::nullopt,
                                                StampLogoCache& cache = shared_stamp_logo_cache());

// The source-sized overlay showing where the stamps of the output of `crop` land.
std::optional<vips::VImage> build_trim_preview_stamp_overlay(
    const vips::VImage& source, const Rect& crop, const StampSettings& settings,
    int resize_long_edge, StampLogoCache& cache = shared_stamp_logo_cache());

// The part of a source-sized stamp overlay that holds stamps: its pixels and where it sits.
struct StampPatch {
    vips::VImage image;
    int x = 0;
    int y = 0;
};

// What build_trim_preview_stamp_overlay draws for a width x height source, cut to the smallest
// rectangle that holds the stamps (inside the source), or nothing when none is drawn. A view lays
// it over a large picture without a layer of the picture's size.
std::optional<StampPatch> build_trim_preview_stamp_patch(
    int width, int height, const Rect& crop, const StampSettings& settings, int resize_long_edge,
    StampLogoCache& cache = shared_stamp_logo_cache());

// The image with its stamps composited; unchanged when no stamp is drawn. RGB in gives RGB out,
// RGBA in gives RGBA out.
vips::VImage apply_stamp_to_image(const vips::VImage& image, const StampSettings& settings,
                                  StampLogoCache& cache = shared_stamp_logo_cache());

// Whether a stamp would really be drawn: the text stamp on with a non-blank text, or the logo
// stamp on with a logo file that exists.
bool stamp_would_draw(const StampSettings& settings);

// The preparation's stamp stage for these settings (a copy is kept), or none when no stamp is
// switched on.
StampHook stamp_hook_for(const StampSettings& settings);

// Pixels <-> library images (8-bit RGBA).
RgbaPixels rgba_pixels_of(const vips::VImage& image);
vips::VImage image_of(const RgbaPixels& pixels);

}  // namespace pictorelle
