#include "core/convert/prepare.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/intake/image_loader.h"
#include "core/intake/image_probe.h"
#include "core/intake/paths.h"
#include "core/intake/source_file.h"
#include "core/preview/crop_geometry.h"

namespace pictorelle {

using vips::VImage;

namespace {

std::string blob_of(const VImage& image, const char* name) {
    if (image.get_typeof(name) == 0) return {};
    std::size_t size = 0;
    const void* data = image.get_blob(name, &size);
    if (!data || size == 0) return {};
    return std::string(static_cast<const char*>(data), size);
}

bool swaps_sides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

int quarter_turns(int rotation) {
    int r = ((rotation % 360) + 360) % 360;
    return r / 90;
}

}  // namespace

SourceLoadError::SourceLoadError(const std::string& file_name, std::string cause)
    : std::runtime_error("画像を読み込めません: " + file_name), cause_(std::move(cause)) {}

std::string icc_colour_space(const std::string& profile) {
    if (profile.size() < 20) return {};
    return profile.substr(16, 4);
}

VImage apply_exif_orientation(const VImage& image) {
    try {
        return image.autorot();
    } catch (const std::exception&) {
        return image;
    }
}

VImage normalise_to_srgb8(const VImage& image, bool keep_profile) {
    VImage img = image;
    std::string icc = blob_of(img, VIPS_META_ICC_NAME);
    const std::string space = icc_colour_space(icc);
    if (img.interpretation() == VIPS_INTERPRETATION_CMYK && img.bands() >= 4) {
        // CMYK cannot go into WebP: always through a profile to sRGB (the source's own when it
        // has a CMYK one, a generic one otherwise).
        img = img.icc_transform("srgb", VImage::option()
                                            ->set("embedded", space == "CMYK")
                                            ->set("input_profile", "cmyk")
                                            ->set("depth", 8));
        img.remove(VIPS_META_ICC_NAME);
    } else if ((space == "RGB " && !keep_profile) || space == "GRAY") {
        // A file without its profile is read as sRGB, and a grey profile never describes RGB
        // output: the numbers must be sRGB ones. The description of a profile says nothing
        // reliable ("esRGB" and linear "sRGB" profiles exist), so the colour engine does it for
        // every profile. One it rejects leaves the pixels as they are.
        try {
            img =
                img.icc_transform("srgb", VImage::option()->set("embedded", true)->set("depth", 8));
            img.remove(VIPS_META_ICC_NAME);
        } catch (const std::exception&) {
            vips_error_clear();
        }
    }

    if (img.format() == VIPS_FORMAT_USHORT) {
        img = img.linear(1.0 / 257.0, 0.5).cast(VIPS_FORMAT_UCHAR);
    } else if (img.format() != VIPS_FORMAT_UCHAR) {
        img = img.cast(VIPS_FORMAT_UCHAR);
    }

    int bands = img.bands();
    if (bands == 1) {
        img = VImage::bandjoin({img, img, img});
    } else if (bands == 2) {
        VImage grey = img.extract_band(0);
        img = VImage::bandjoin({grey, grey, grey, img.extract_band(1)});
    } else if (bands > 4) {
        img = img.extract_band(0, VImage::option()->set("n", 4));
    }
    return img.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

VImage ensure_rgba(const VImage& image) {
    VImage img = normalise_to_srgb8(image);
    if (img.bands() == 4) return img;
    return img.bandjoin_const({255});
}

namespace {

// Upright and turned: the steps after decoding, shared by the full and the shrunk decode.
VImage orient_and_turn(VImage img, const std::string& name, int rotation);

// Decoded, upright and turned, still in the source's own numbers (grey, 16-bit, profile).
VImage decode_working_image(const std::string& path, int rotation) {
    ensure_vips_started();
    std::string name = file_name_of(path);
    VImage img;
    try {
        // Full mode decodes everything now: a truncated file fails here, not as grey rows later.
        img = open_image(path, LoadMode::Full);
    } catch (const std::exception& e) {
        throw SourceLoadError(name, e.what());
    }
    return orient_and_turn(img, name, rotation);
}

VImage orient_and_turn(VImage img, const std::string& name, int rotation) {
    img = apply_exif_orientation(img);
    try {
        if (img.interpretation() == VIPS_INTERPRETATION_CMYK) img = normalise_to_srgb8(img);
        switch (quarter_turns(rotation)) {
            case 1:
                img = img.rot(VIPS_ANGLE_D90);
                break;
            case 2:
                img = img.rot(VIPS_ANGLE_D180);
                break;
            case 3:
                img = img.rot(VIPS_ANGLE_D270);
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        throw SourceLoadError(name, e.what());
    }
    return img;
}

}  // namespace

VImage load_source_image(const std::string& path, int rotation, bool keep_profile) {
    VImage img = decode_working_image(path, rotation);
    try {
        return normalise_to_srgb8(img, keep_profile);
    } catch (const std::exception& e) {
        throw SourceLoadError(file_name_of(path), e.what());
    }
}

std::pair<int, int> working_image_size(const std::string& path, int rotation) {
    ensure_vips_started();
    const std::string name = file_name_of(path);
    int width = 0, height = 0, orientation = 1;
    try {
        const VImage header = open_image(path, LoadMode::Header);
        width = header.width();
        height = header.height();
        if (header.get_typeof(VIPS_META_ORIENTATION) != 0) {
            orientation = header.get_int(VIPS_META_ORIENTATION);
        }
    } catch (const std::exception& e) {
        throw SourceLoadError(name, e.what());
    }
    // The same turns the decode takes: the EXIF orientation, then the user's quarter turns.
    const bool swapped = swaps_sides(orientation) != (quarter_turns(rotation) % 2 == 1);
    return swapped ? std::pair{height, width} : std::pair{width, height};
}

void verify_source_decodes(const std::string& path) {
    try {
        verify_image_decodes(path);
    } catch (const std::exception& e) {
        throw SourceLoadError(file_name_of(path), e.what());
    }
}

std::pair<int, int> fitted_size(int width, int height, int limit, bool no_upscale) {
    int edge = std::max(width, height);
    if (edge <= 0 || limit <= 0) return {width, height};
    if (no_upscale && edge <= limit) return {width, height};
    if (edge == limit) return {width, height};
    double scale = static_cast<double>(limit) / edge;
    // nearbyint under the default rounding mode: halves go to the even neighbour.
    int w = std::max(1, static_cast<int>(std::nearbyint(width * scale)));
    int h = std::max(1, static_cast<int>(std::nearbyint(height * scale)));
    if (no_upscale && w >= width && h >= height) return {width, height};
    return {w, h};
}

VImage fit_long_edge(const VImage& image, int limit, bool no_upscale) {
    auto [w, h] = fitted_size(image.width(), image.height(), limit, no_upscale);
    return resize_exact(image, w, h);
}

VImage resize_exact(const VImage& image, int w, int h) {
    int width = image.width();
    int height = image.height();
    if (w == width && h == height) return image;

    bool alpha = image.has_alpha();
    VipsBandFormat format = image.format();
    VImage img = alpha ? image.premultiply() : image;
    img = img.resize(static_cast<double>(w) / width,
                     VImage::option()
                         ->set("vscale", static_cast<double>(h) / height)
                         ->set("kernel", VIPS_KERNEL_LANCZOS3));
    if (alpha) img = img.unpremultiply();
    // Premultiplied resampling ends in floats; truncating them would darken every pixel by
    // half a level on average.
    if (img.format() != format) img = img.round(VIPS_OPERATION_ROUND_RINT).cast(format);
    // The scale factors are chosen for these exact sizes; never let a rounding step differ.
    if (img.width() != w || img.height() != h) {
        img = img.embed(0, 0, std::max(w, img.width()), std::max(h, img.height()),
                        VImage::option()->set("extend", VIPS_EXTEND_COPY))
                  .extract_area(0, 0, w, h);
    }
    return img;
}

Rect clamp_crop_rect(const Rect& rect, int width, int height) {
    // The preview's editor and the output share one clamp rule.
    return clamp_rect(rect, width, height);
}

int shrink_on_load_factor(int width, int height, int out_width, int out_height) {
    if (out_width <= 0 || out_height <= 0) return 1;
    if (2 * out_width > width || 2 * out_height > height) return 1;
    for (int shrink : {8, 4, 2}) {
        const int margin = shrink == 2 ? 1 : SHRINK_ON_LOAD_MARGIN;
        if (width / shrink >= margin * out_width && height / shrink >= margin * out_height) {
            return shrink;
        }
    }
    return 1;
}

namespace {

// The fitted base image through a reduced decode, or nothing when the source does not allow one
// (format, size, a crop). The output size comes from the full-size header, so it is exactly the
// size of the full decode's fit, whatever rounding the decoder applies to its smaller image.
std::optional<VImage> build_shrunk_base_image(const std::string& path,
                                              const PrepSettings& settings) {
    // A crop rectangle is in full-size pixels; mapped onto a reduced image its edges would land
    // between pixels, so cropped images always decode at full size.
    if (settings.crop || settings.resize_long_edge < SHRINK_ON_LOAD_MIN_EDGE) return std::nullopt;
    ensure_vips_started();
    const std::string name = file_name_of(path);
    std::optional<SourceFile> file;
    try {
        file.emplace(path);
    } catch (const std::exception& e) {
        throw SourceLoadError(name, e.what());
    }
    const ImageFormat format = sniff_image_format(*file);
    if (format != ImageFormat::Jpeg && format != ImageFormat::Webp) return std::nullopt;

    int width = 0, height = 0, orientation = 1;
    try {
        VImage header = open_image(*file, LoadMode::Header);
        width = header.width();
        height = header.height();
        if (header.get_typeof(VIPS_META_ORIENTATION) != 0) {
            orientation = header.get_int(VIPS_META_ORIENTATION);
        }
    } catch (const std::exception&) {
        // The full decode reports the trouble with its own words.
        vips_error_clear();
        return std::nullopt;
    }
    const bool swapped = swaps_sides(orientation) != (quarter_turns(settings.rotation) % 2 == 1);
    const int upright_w = swapped ? height : width;
    const int upright_h = swapped ? width : height;
    const auto [out_w, out_h] = fitted_size(upright_w, upright_h, settings.resize_long_edge);
    const int shrink =
        shrink_on_load_factor(width, height, swapped ? out_h : out_w, swapped ? out_w : out_h);
    if (shrink == 1) return std::nullopt;

    VImage img;
    try {
        img = open_image(*file, LoadMode::Full, shrink);
    } catch (const std::exception& e) {
        throw SourceLoadError(name, e.what());
    }
    img = orient_and_turn(img, name, settings.rotation);
    try {
        img = resize_exact(img, out_w, out_h);
        return normalise_to_srgb8(img, settings.keep_metadata);
    } catch (const std::exception& e) {
        throw SourceLoadError(name, e.what());
    }
}

}  // namespace

VImage build_base_image_for_output(const std::string& path, const PrepSettings& settings) {
    return build_base_image_for_output(path, settings, true);
}

VImage build_base_image_for_output(const std::string& path, const PrepSettings& settings,
                                   bool shrink_on_load) {
    if (shrink_on_load) {
        if (auto shrunk = build_shrunk_base_image(path, settings)) return *shrunk;
    }
    VImage img = decode_working_image(path, settings.rotation);
    if (settings.crop) {
        Rect r = clamp_crop_rect(*settings.crop, img.width(), img.height());
        img = img.extract_area(r.x, r.y, r.w, r.h);
    }
    if (settings.resize_long_edge > 0) img = fit_long_edge(img, settings.resize_long_edge);
    // Colours last: at output size the colour engine has the fewest pixels to do.
    return normalise_to_srgb8(img, settings.keep_metadata);
}

VImage prepare_image_for_output(const std::string& path, const PrepSettings& settings) {
    if (settings.frozen_output) return ensure_rgba(*settings.frozen_output);
    VImage img = build_base_image_for_output(path, settings);
    if (settings.stamp) img = settings.stamp(img);
    return normalise_to_srgb8(img);
}

}  // namespace pictorelle
