/*
 * Decodes a logo file into an 8-bit RGBA image held in memory and keeps the latest one with its
 * path under a mutex. A load first checks that the file exists, then answers from the cache or
 * decodes anew; a failed decode leaves path and image both empty. A separate header check applies
 * the same size limit without touching the cache.
 */
#include "core/stamp/logo_cache.h"

#include "core/common/constants.h"
#include "core/convert/prepare.h"
#include "core/intake/image_loader.h"
#include "core/intake/paths.h"

namespace pictorelle {

namespace {

bool header_fits(const vips::VImage& header) {
    // Multiplied in 64 bits, as large sides could overflow an int.
    const long long pixels = static_cast<long long>(header.width()) * header.height();
    return pixels > 0 && pixels < LARGE_IMAGE_PIXELS_WARNING;
}

std::optional<vips::VImage> decode_logo(const std::string& path) {
    try {
        // Judged from the header, so an oversized file is turned down before its pixels are
        // decoded.
        if (!header_fits(open_image(path, LoadMode::Header))) return std::nullopt;
        vips::VImage image = apply_exif_orientation(open_image(path, LoadMode::Full));
        image = ensure_rgba(normalise_to_srgb8(image, false));
        // Fully in memory, so any thread can read it while the file changes on disk.
        return image.copy_memory();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<vips::VImage> StampLogoCache::load(const std::string& path) {
    // Held through the decode, so a second thread asking for the same path waits and then finds it
    // cached.
    std::lock_guard lock(_mutex);
    if (path.empty() || !safe_path_is_file(path)) {
        _path.clear();
        _image.reset();
        return std::nullopt;
    }
    if (_image && _path == path) return _image;
    ensure_vips_started();
    _image = decode_logo(path);
    if (_image) {
        _path = path;
    } else {
        _path.clear();
    }
    return _image;
}

void StampLogoCache::clear() {
    std::lock_guard lock(_mutex);
    _path.clear();
    _image.reset();
}

std::string StampLogoCache::cached_path() const {
    std::lock_guard lock(_mutex);
    return _path;
}

bool stamp_logo_usable(const std::string& path) {
    if (path.empty() || !safe_path_is_file(path)) return false;
    ensure_vips_started();
    try {
        return header_fits(open_image(path, LoadMode::Header));
    } catch (const std::exception&) {
        return false;
    }
}

StampLogoCache& shared_stamp_logo_cache() {
    static StampLogoCache cache;
    return cache;
}

}  // namespace pictorelle
