#pragma once

// Lossy WebP encoding with optional ICC, XMP and EXIF chunks. Includes libvips.

#include <optional>
#include <string>
#include <vips/vips8>

namespace pictorelle {

inline constexpr int WEBP_METHOD_FILE = 6;
inline constexpr int WEBP_METHOD_ESTIMATE = 4;

struct WebpMetadata {
    std::optional<std::string> icc;   // ICC profile
    std::optional<std::string> xmp;   // XMP packet
    std::optional<std::string> exif;  // TIFF-header EXIF block (no "Exif\0\0" prefix)
};

struct WebpSaveParams {
    int quality = 85;  // 1..100
    int method = WEBP_METHOD_FILE;
    WebpMetadata metadata;  // all empty unless metadata is kept
};

// The source's RGB ICC profile, XMP packet and EXIF data without the Orientation tag (other
// directories kept). Any failure reading them gives none of the three.
WebpMetadata source_metadata_for_webp(const std::string& path);

// EXIF data (with or without the "Exif\0\0" prefix) re-serialised without the Orientation tag
// in the main directory, as a TIFF-header block. Empty when it cannot be parsed or holds no tag.
std::string exif_without_orientation(const std::string& exif);

// Encoder settings for one source; metadata is read only when `keep_metadata` is set.
WebpSaveParams webp_save_params(const std::string& path, int quality, int method,
                                bool keep_metadata);

// Lossy WebP of an 8-bit RGB or RGBA image, plus the metadata chunks of `params`.
// Throws std::runtime_error on failure.
std::string encode_webp(const vips::VImage& image, const WebpSaveParams& params);

}  // namespace pictorelle
