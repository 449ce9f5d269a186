/*
 * Draws the text and logo stamps as blocks of pixels, places them and blends them with an image.
 * The layout functions size each stamp for its region and return pieces with top-left corners,
 * text before logo; the overlay, patch and compositing functions draw them in that order, so the
 * logo lies on top where they overlap. The preview path lays out at output size first and then
 * scales the pieces back to source pixels. Pixels travel between the steps as straight alpha and
 * are premultiplied just for resampling. The logo cache handed down is the state that calls share.
 */
#include "core/stamp/render.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/convert/prepare.h"
#include "core/intake/image_loader.h"
#include "core/intake/paths.h"

namespace pictorelle {

using vips::VImage;

namespace {

std::uint8_t to_byte(double v) {
    // Halves round away from zero. The limit matters after Lanczos filtering, which can overshoot:
    // 257.3 becomes 255 instead of wrapping to 1.
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

VImage as_srgb(const VImage& image) {
    // Changes the colour space tag on a copy and leaves the pixel values alone; an image made from
    // raw memory has to be told that its bands are sRGB.
    return image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

VImage image_from_bytes(const std::uint8_t* data, int width, int height, int bands) {
    const std::size_t size = static_cast<std::size_t>(width) * height * bands;
    // The image built below takes ownership of this block and releases it with g_free, so it must
    // come from GLib's allocator.
    void* copy = g_malloc(size);
    std::memcpy(copy, data, size);
    return as_srgb(
        VImage::new_from_memory_steal(copy, size, width, height, bands, VIPS_FORMAT_UCHAR));
}

double lanczos3(double x) {
    x = std::fabs(x);
    // The kernel is sinc(x) times sinc(x / 3). At the centre the formula would be 0 / 0, so its
    // limit, 1, is returned directly.
    if (x < 1e-9) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The inputs that make up one output sample along an axis: weights[k] belongs to input sample
// first + k.
struct Taps {
    int first = 0;
    std::vector<double> weights;
};

// Lanczos-3 weights of every output sample along one axis, the kernel widened when shrinking.
std::vector<Taps> lanczos_taps(int in_size, int out_size) {
    const double scale = static_cast<double>(out_size) / in_size;
    // Shrinking 100 samples to 50 gives scale 0.5, stretch 2 and support 6, so the kernel averages
    // over six input samples on either side and suppresses aliasing. Enlarging keeps stretch at 1
    // and support at 3.
    const double stretch = std::max(1.0, 1.0 / scale);
    const double support = 3.0 * stretch;
    std::vector<Taps> taps(static_cast<std::size_t>(out_size));
    for (int i = 0; i < out_size; ++i) {
        // Samples are centred at half positions. At scale 0.5 output 0 has its centre at 1.0 in
        // the input, midway between input samples 0 and 1, whose centres are 0.5 and 1.5.
        const double centre = (i + 0.5) / scale;
        const int first = std::max(0, static_cast<int>(std::floor(centre - support)));
        const int last = std::min(in_size - 1, static_cast<int>(std::ceil(centre + support)));
        Taps& t = taps[static_cast<std::size_t>(i)];
        t.first = first;
        double sum = 0.0;
        for (int j = first; j <= last; ++j) {
            const double w = lanczos3((j + 0.5 - centre) / stretch);
            t.weights.push_back(w);
            sum += w;
        }
        // Scaling the weights to a sum of 1 keeps flat areas at their value, also at the borders,
        // where part of the kernel is cut off.
        if (sum != 0.0) {
            for (double& w : t.weights) w /= sum;
        }
    }
    return taps;
}

// Straight alpha over straight alpha; `bands` 3 means an opaque destination.
void blend_over(std::uint8_t* dst, int bands, const std::uint8_t* src) {
    const double sa = src[3] / 255.0;
    // A transparent source changes nothing. Leaving here also keeps oa above 0, since a
    // transparent source over a transparent destination would divide 0 by 0 below.
    if (sa <= 0.0) return;
    const double da = bands == 4 ? dst[3] / 255.0 : 1.0;
    const double oa = sa + da * (1.0 - sa);
    for (int k = 0; k < 3; ++k) {
        // The sum is in premultiplied terms, and dividing by oa makes it straight again. White at
        // alpha 128 over opaque black has sa 0.502 and oa 1, so each channel becomes 128.
        dst[k] = to_byte((src[k] * sa + dst[k] * da * (1.0 - sa)) / oa);
    }
    if (bands == 4) dst[3] = to_byte(oa * 255.0);
}

// Lays a piece onto a packed buffer of width x height with `bands` bands, clipped.
void blend_piece(std::uint8_t* buffer, int width, int height, int bands, const StampPiece& piece,
                 int offset_x = 0, int offset_y = 0) {
    // The offsets are the buffer's top-left corner in the piece's own coordinates: a piece at x
    // 120 with offset 100 starts in buffer column 20. Rows and columns outside the buffer are
    // skipped, so a piece may stick out on any side.
    for (int y = 0; y < piece.image.height; ++y) {
        const int ty = piece.y - offset_y + y;
        if (ty < 0 || ty >= height) continue;
        for (int x = 0; x < piece.image.width; ++x) {
            const int tx = piece.x - offset_x + x;
            if (tx < 0 || tx >= width) continue;
            blend_over(
                buffer + (static_cast<std::size_t>(ty) * width + tx) * bands, bands,
                &piece.image.data[(static_cast<std::size_t>(y) * piece.image.width + x) * 4]);
        }
    }
}

// The cached logo scaled to exactly width x height.
RgbaPixels resample_image(const VImage& image, int width, int height) {
    // At equal size no filter runs, and the logo's pixels come through unchanged.
    if (image.width() == width && image.height() == height) return rgba_pixels_of(image);
    if (width <= image.width() && height <= image.height()) {
        // Shrinking a large logo: the library's Lanczos reduction is far quicker.
        VImage img = image.premultiply().resize(
            static_cast<double>(width) / image.width(),
            VImage::option()
                ->set("vscale", static_cast<double>(height) / image.height())
                ->set("kernel", VIPS_KERNEL_LANCZOS3));
        // The reduction ran on premultiplied pixels, so alpha is divided out again and the result
        // is brought back to bytes.
        img = img.unpremultiply().cast(VIPS_FORMAT_UCHAR);
        // The library rounds the output size by itself and may miss the target by a pixel.
        // Repeating the edge pixels and then cropping makes the size exact.
        if (img.width() != width || img.height() != height) {
            img = img.embed(0, 0, std::max(width, img.width()), std::max(height, img.height()),
                            VImage::option()->set("extend", VIPS_EXTEND_COPY))
                      .extract_area(0, 0, width, height);
        }
        return rgba_pixels_of(img);
    }
    // Reached when at least one side has to grow.
    return resample_lanczos(rgba_pixels_of(image), width, height);
}

Corner project_corner(Corner output_corner, double sx, double sy, const Rect& crop, int width,
                      int height) {
    // Output coordinates count from the crop's corner, source coordinates from the image's. With
    // crop.x 100 and sx 2, an output x of 30 lands at 100 + 60 = 160.
    const int x = crop.x + round_half_even(output_corner.x * sx);
    const int y = crop.y + round_half_even(output_corner.y * sy);
    // Corner and size are rounded separately, which could push a piece past the far edge of the
    // crop, so the corner is pulled back. A piece larger than the crop sits at the crop's own
    // corner.
    return {std::clamp(x, crop.x, crop.x + std::max(0, crop.w - width)),
            std::clamp(y, crop.y, crop.y + std::max(0, crop.h - height))};
}

RgbaPixels projected(const RgbaPixels& pixels, double sx, double sy) {
    // At least one pixel a side, so a stamp that would shrink to nothing still gives a valid
    // image.
    const int w = std::max(1, round_half_even(pixels.width * sx));
    const int h = std::max(1, round_half_even(pixels.height * sy));
    if (w == pixels.width && h == pixels.height) return pixels;
    return resample_lanczos(pixels, w, h);
}

// The transparent width x height layer holding the pieces, its top left at (left, top) of the
// pieces' own coordinates.
VImage overlay_of(int width, int height, const std::vector<StampPiece>& pieces, int left = 0,
                  int top = 0) {
    const std::size_t size = static_cast<std::size_t>(width) * height * 4;
    // Zeroed bytes are transparent black, so whatever no piece covers stays see-through. The image
    // takes the buffer over and frees it.
    auto* buffer = static_cast<std::uint8_t*>(g_malloc0(size));
    for (const StampPiece& piece : pieces) blend_piece(buffer, width, height, 4, piece, left, top);
    return as_srgb(
        VImage::new_from_memory_steal(buffer, size, width, height, 4, VIPS_FORMAT_UCHAR));
}

}  // namespace

RgbaPixels rgba_pixels_of(const VImage& image) {
    const VImage rgba = ensure_rgba(image);
    std::size_t size = 0;
    // The library returns a packed block that the caller owns; it is copied into the vector and
    // then released with g_free.
    void* memory = rgba.write_to_memory(&size);
    RgbaPixels out;
    out.width = rgba.width();
    out.height = rgba.height();
    const auto* bytes = static_cast<const std::uint8_t*>(memory);
    out.data.assign(bytes, bytes + size);
    g_free(memory);
    return out;
}

VImage image_of(const RgbaPixels& pixels) {
    // The bytes are copied, so the image stays valid after `pixels` is changed or destroyed.
    return image_from_bytes(pixels.data.data(), pixels.width, pixels.height, 4);
}

void apply_opacity(RgbaPixels& pixels, int opacity) {
    const int p = std::clamp(opacity, 0, 100);
    // Starts at the first alpha byte and steps from pixel to pixel; straight-alpha colours need no
    // change. At opacity 50 an alpha of 200 becomes 100 and 255 becomes 127, as the division drops
    // the fraction.
    for (std::size_t i = 3; i < pixels.data.size(); i += 4) {
        pixels.data[i] = static_cast<std::uint8_t>(pixels.data[i] * p / 100);
    }
}

VImage apply_image_opacity(const VImage& image, int opacity) {
    RgbaPixels pixels = rgba_pixels_of(image);
    apply_opacity(pixels, opacity);
    return image_of(pixels);
}

// Filters across first and then down, with the weights worked out once per axis. An output pixel
// so costs the sum of the two tap counts and not their product. Requested sizes below 1 are raised
// to 1.
RgbaPixels resample_lanczos(const RgbaPixels& pixels, int width, int height) {
    width = std::max(1, width);
    height = std::max(1, height);
    // lanczos_taps needs an input size of at least 1, so an empty input is answered with a
    // transparent image of the requested size.
    if (pixels.empty()) {
        RgbaPixels blank;
        blank.width = width;
        blank.height = height;
        blank.data.assign(static_cast<std::size_t>(width) * height * 4, 0);
        return blank;
    }
    const int iw = pixels.width;
    const int ih = pixels.height;
    // Premultiplied, so transparent pixels lend no colour to their neighbours.
    std::vector<double> pre(static_cast<std::size_t>(iw) * ih * 4);
    for (std::size_t i = 0; i < pre.size(); i += 4) {
        const double a = pixels.data[i + 3] / 255.0;
        pre[i] = pixels.data[i] * a;
        pre[i + 1] = pixels.data[i + 1] * a;
        pre[i + 2] = pixels.data[i + 2] * a;
        pre[i + 3] = pixels.data[i + 3];
    }
    const std::vector<Taps> across = lanczos_taps(iw, width);
    // The first pass has the new width and still the old height. Its values stay in double
    // precision, so rounding to bytes happens once, at the very end.
    std::vector<double> rows(static_cast<std::size_t>(width) * ih * 4, 0.0);
    for (int y = 0; y < ih; ++y) {
        for (int x = 0; x < width; ++x) {
            const Taps& t = across[static_cast<std::size_t>(x)];
            double* out = &rows[(static_cast<std::size_t>(y) * width + x) * 4];
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const double* in = &pre[(static_cast<std::size_t>(y) * iw + t.first + k) * 4];
                for (int c = 0; c < 4; ++c) out[c] += in[c] * t.weights[k];
            }
        }
    }
    const std::vector<Taps> down = lanczos_taps(ih, height);
    RgbaPixels out;
    out.width = width;
    out.height = height;
    out.data.assign(static_cast<std::size_t>(width) * height * 4, 0);
    for (int y = 0; y < height; ++y) {
        const Taps& t = down[static_cast<std::size_t>(y)];
        for (int x = 0; x < width; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const double* in = &rows[((t.first + k) * width + x) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += in[c] * t.weights[k];
            }
            std::uint8_t* px = &out.data[(static_cast<std::size_t>(y) * width + x) * 4];
            // Some Lanczos weights are negative, so near sharp edges the sum can leave 0..255. It
            // is limited before it serves as a divisor below.
            const double a = std::clamp(acc[3], 0.0, 255.0);
            px[3] = to_byte(a);
            // A pixel whose alpha rounds to 0 keeps the zero colour it was created with, and the
            // division by a tiny or zero alpha is avoided.
            if (px[3] == 0) continue;
            // Undoes the premultiplication: a sum of 64 at alpha 127.5 gives 64 / 0.5 = 128.
            for (int c = 0; c < 3; ++c) px[c] = to_byte(acc[c] / (a / 255.0));
        }
    }
    return out;
}

std::optional<RenderedText> render_text_stamp(const StampSettings& settings, int region_width,
                                              int region_height) {
    // The text field holds at most 32 characters; a damaged store must not make a huge image.
    const std::string text = limit_stamp_text(trim_stamp_text(settings.stamp_text));
    // Trimming ran before the length limit, so leading blanks do not use up characters, and a text
    // of white space alone ends here.
    if (text.empty()) return std::nullopt;
    const int font_size =
        stamp_font_pixel_size(region_width, region_height, settings.stamp_size_key);
    const StampFontChoice font = load_stamp_font(font_size, settings.stamp_font_key);
    StampTextStyle style;
    style.fill = pick_text_color(settings.stamp_text_color);
    // Derived from the fill, which therefore has to be set first.
    style.outline = stamp_outline_color(style.fill);
    style.fill_alpha = stamp_fill_alpha(settings.stamp_opacity);
    style.outline_alpha = stamp_outline_alpha(settings.stamp_opacity);
    style.outline_width = stamp_outline_width(font_size);
    RenderedText rendered = render_stamp_text(text, font, style);
    // A text can be non-blank and still leave no visible pixel; it then yields no piece.
    if (!rendered.image.has_ink()) return std::nullopt;
    return rendered;
}

std::optional<RgbaPixels> render_logo_stamp(const StampSettings& settings, int region_width,
                                            int region_height, StampLogoCache& cache) {
    if (!settings.stamp_logo_enabled || settings.stamp_logo_path.empty()) return std::nullopt;
    const std::optional<VImage> logo = cache.load(settings.stamp_logo_path);
    if (!logo) return std::nullopt;
    const int long_edge = std::max(logo->width(), logo->height());
    if (long_edge <= 0) return std::nullopt;
    // The library evaluates lazily, so a failure may surface as late as the scaling. The stamps
    // then go on without the logo.
    try {
        const int target =
            stamp_logo_long_edge(region_width, region_height, settings.logo_size_key);
        // The preset sets the longer side, and one scale for both sides keeps the proportions. A
        // 400 x 100 logo with target 200 gets scale 0.5 and becomes 200 x 50.
        const double scale = static_cast<double>(target) / long_edge;
        const int width = std::max(1, round_half_even(logo->width() * scale));
        const int height = std::max(1, round_half_even(logo->height() * scale));
        RgbaPixels pixels = resample_image(*logo, width, height);
        apply_opacity(pixels, settings.stamp_opacity);
        return pixels;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<StampPiece> layout_stamp_pieces(const StampSettings& settings, int width, int height,
                                            const std::optional<Rect>& region,
                                            StampLogoCache& cache) {
    std::vector<StampPiece> pieces;
    if (!settings.stamp_enabled || width <= 0 || height <= 0) return pieces;
    // From here on sizes and positions follow this rectangle and not the whole image, so a stamp
    // keeps its place relative to the region.
    const Rect r = region ? clamp_crop_rect(*region, width, height) : Rect{0, 0, width, height};
    if (settings.stamp_text_enabled) {
        if (auto text = render_text_stamp(settings, r.w, r.h)) {
            const PixelPoint c = stamp_normalized_center(r.w, r.h, settings.stamp_text_position);
            // The centre counts from the region's corner and is shifted into image coordinates
            // here: 200 within a region at x 100 is passed on as 300.
            const Corner corner = clamp_overlay_position_in_rect(
                c.x + r.x, c.y + r.y, text->image.width, text->image.height, r.x, r.y, r.w, r.h);
            // The image is moved out last, after its width and height were read for the corner.
            pieces.push_back({std::move(text->image), corner.x, corner.y});
        }
    }
    if (settings.stamp_logo_enabled) {
        if (auto logo = render_logo_stamp(settings, r.w, r.h, cache)) {
            const PixelPoint c = stamp_normalized_center(r.w, r.h, settings.stamp_logo_position);
            const Corner corner = clamp_overlay_position_in_rect(c.x + r.x, c.y + r.y, logo->width,
                                                                 logo->height, r.x, r.y, r.w, r.h);
            pieces.push_back({std::move(*logo), corner.x, corner.y});
        }
    }
    return pieces;
}

std::vector<StampPiece> layout_trim_preview_pieces(const StampSettings& settings, int width,
                                                   int height, const Rect& crop,
                                                   int resize_long_edge, StampLogoCache& cache) {
    std::vector<StampPiece> pieces;
    if (!settings.stamp_enabled || width <= 0 || height <= 0) return pieces;
    const Rect c = clamp_crop_rect(crop, width, height);
    // Stamps are sized for the finished output, because their minimum sizes and rounding depend on
    // it. Sizing them for the crop directly would show a small output with stamps smaller than it
    // will really carry.
    const auto [out_w, out_h] =
        resize_long_edge > 0 ? fitted_size(c.w, c.h, resize_long_edge) : std::pair{c.w, c.h};
    // Source pixels per output pixel. A crop 4000 wide fitted to 1000 gives 4, so text at 16
    // output pixels covers 64 source pixels. Each axis has its own factor, since the sides of the
    // fitted size are whole numbers and need not keep the exact ratio.
    const double sx = static_cast<double>(c.w) / std::max(1, out_w);
    const double sy = static_cast<double>(c.h) / std::max(1, out_h);
    if (settings.stamp_text_enabled) {
        if (auto text = render_text_stamp(settings, out_w, out_h)) {
            const PixelPoint centre =
                stamp_normalized_center(out_w, out_h, settings.stamp_text_position);
            // The output is the whole canvas at this stage, so the corner counts from 0;
            // project_corner adds the crop's position afterwards.
            const Corner at = clamp_overlay_position(centre.x, centre.y, text->image.width,
                                                     text->image.height, out_w, out_h);
            // Scaled before the corner is projected, as project_corner needs the final size to
            // keep the piece inside the crop.
            RgbaPixels image = projected(text->image, sx, sy);
            const Corner corner = project_corner(at, sx, sy, c, image.width, image.height);
            pieces.push_back({std::move(image), corner.x, corner.y});
        }
    }
    if (settings.stamp_logo_enabled) {
        if (auto logo = render_logo_stamp(settings, out_w, out_h, cache)) {
            const PixelPoint centre =
                stamp_normalized_center(out_w, out_h, settings.stamp_logo_position);
            const Corner at =
                clamp_overlay_position(centre.x, centre.y, logo->width, logo->height, out_w, out_h);
            RgbaPixels image = projected(*logo, sx, sy);
            const Corner corner = project_corner(at, sx, sy, c, image.width, image.height);
            pieces.push_back({std::move(image), corner.x, corner.y});
        }
    }
    return pieces;
}

std::optional<VImage> build_stamp_overlay(const VImage& image, const StampSettings& settings,
                                          const std::optional<Rect>& region,
                                          StampLogoCache& cache) {
    if (!settings.stamp_enabled) return std::nullopt;
    const std::vector<StampPiece> pieces =
        layout_stamp_pieces(settings, image.width(), image.height(), region, cache);
    // Callers get nothing instead of a full-size layer without content.
    if (pieces.empty()) return std::nullopt;
    return overlay_of(image.width(), image.height(), pieces);
}

std::optional<VImage> build_trim_preview_stamp_overlay(const VImage& source, const Rect& crop,
                                                       const StampSettings& settings,
                                                       int resize_long_edge,
                                                       StampLogoCache& cache) {
    if (!settings.stamp_enabled) return std::nullopt;
    const std::vector<StampPiece> pieces = layout_trim_preview_pieces(
        settings, source.width(), source.height(), crop, resize_long_edge, cache);
    if (pieces.empty()) return std::nullopt;
    return overlay_of(source.width(), source.height(), pieces);
}

std::optional<StampPatch> build_trim_preview_stamp_patch(int width, int height, const Rect& crop,
                                                         const StampSettings& settings,
                                                         int resize_long_edge,
                                                         StampLogoCache& cache) {
    if (!settings.stamp_enabled) return std::nullopt;
    const std::vector<StampPiece> pieces =
        layout_trim_preview_pieces(settings, width, height, crop, resize_long_edge, cache);
    // The bounds start inside out, left at the full width and right at 0, so the first visible
    // piece sets them. Without pieces they stay that way and the test below returns nothing.
    int left = width;
    int top = height;
    int right = 0;
    int bottom = 0;
    for (const StampPiece& piece : pieces) {
        // Each piece is cut to the source before it counts, so the patch does not reach beyond the
        // picture.
        left = std::min(left, std::max(0, piece.x));
        top = std::min(top, std::max(0, piece.y));
        right = std::max(right, std::min(width, piece.x + piece.image.width));
        bottom = std::max(bottom, std::min(height, piece.y + piece.image.height));
    }
    if (right <= left || bottom <= top) return std::nullopt;
    // The pieces keep their source coordinates; passing left and top makes overlay_of shift them
    // into the patch.
    return StampPatch{overlay_of(right - left, bottom - top, pieces, left, top), left, top};
}

VImage apply_stamp_to_image(const VImage& image, const StampSettings& settings,
                            StampLogoCache& cache) {
    if (!settings.stamp_enabled) return image;
    const std::vector<StampPiece> pieces =
        layout_stamp_pieces(settings, image.width(), image.height(), std::nullopt, cache);
    // Returned before the conversion to sRGB, so an image that gets no stamp keeps its own format
    // and colour space.
    if (pieces.empty()) return image;
    VImage out = normalise_to_srgb8(image);
    // Read after the conversion: with 4 bands the blending updates the image's alpha, with 3 it
    // takes the image as opaque.
    const int bands = out.bands();
    // Only the areas under the stamps are touched; the rest of the image flows through as is,
    // which is what compositing a mostly transparent full-size overlay would give.
    for (const StampPiece& piece : pieces) {
        const int left = std::max(0, piece.x);
        const int top = std::max(0, piece.y);
        const int right = std::min(out.width(), piece.x + piece.image.width);
        const int bottom = std::min(out.height(), piece.y + piece.image.height);
        // A piece entirely outside the image has no area to extract.
        if (right <= left || bottom <= top) continue;
        const int w = right - left;
        const int h = bottom - top;
        std::size_t size = 0;
        // The block belongs to this function at first, is blended in place and then passes to the
        // patch image, which frees it.
        auto* area =
            static_cast<std::uint8_t*>(out.extract_area(left, top, w, h).write_to_memory(&size));
        blend_piece(area, w, h, bands, piece, left, top);
        const VImage patch =
            as_srgb(VImage::new_from_memory_steal(area, size, w, h, bands, VIPS_FORMAT_UCHAR));
        // The next piece extracts its area from this new image, so an overlapping logo blends over
        // the text and not over the bare picture.
        out = out.insert(patch, left, top);
    }
    return out;
}

// Decides from the settings and the file's presence without rendering or decoding, so a logo file
// that exists but does not decode still answers true.
bool stamp_would_draw(const StampSettings& settings) {
    if (!settings.stamp_enabled) return false;
    if (settings.stamp_text_enabled && !trim_stamp_text(settings.stamp_text).empty()) return true;
    return settings.stamp_logo_enabled && !settings.stamp_logo_path.empty() &&
           safe_path_is_file(settings.stamp_logo_path);
}

StampHook stamp_hook_for(const StampSettings& settings) {
    if (!settings.stamp_enabled) return {};
    // Later changes to the caller's settings do not reach the hook. It renders with the shared
    // logo cache, the default argument.
    return [settings](const VImage& image) { return apply_stamp_to_image(image, settings); };
}

}  // namespace pictorelle
