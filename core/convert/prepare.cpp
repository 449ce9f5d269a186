#include "core/convert/prepare.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/intake/image_loader.h"
#include "core/intake/paths.h"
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
    int width = image.width();
    int height = image.height();
    auto [w, h] = fitted_size(width, height, limit, no_upscale);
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

VImage build_base_image_for_output(const std::string& path, const PrepSettings& settings) {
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
