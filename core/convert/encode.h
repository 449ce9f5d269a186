#pragma once

// Lossy WebP encoding with optional ICC, XMP and EXIF chunks. Includes libvips.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vips/vips8>

namespace pictorelle {

struct WebpShape;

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

// The source's RGB ICC profile, XMP packet and EXIF data, with every orientation and thumbnail
// left out (see exif_for_output and xmp_for_output). Any failure reading them gives none of the
// three.
WebpMetadata source_metadata_for_webp(const std::string& path);

// EXIF data (with or without the "Exif\0\0" prefix) re-serialised as a TIFF-header block for an
// output of width x height pixels: no Orientation tag, no thumbnail directory (IFD1) and no
// thumbnail; the main directory with the Exif, GPS and interoperability directories stays.
// PixelXDimension/PixelYDimension (and ImageWidth/ImageLength where present) are set to the size
// when it is given (> 0). Empty when the data cannot be parsed or holds no tag.
std::string exif_for_output(const std::string& exif, int width = 0, int height = 0);

// The XMP packet without tiff:Orientation and without the xmp:Thumbnails preview; when a size is
// given (> 0), the exif:PixelXDimension/PixelYDimension properties it holds are set to it.
std::string xmp_for_output(const std::string& xmp, int width = 0, int height = 0);

// Encoder settings for one source; metadata is read only when `keep_metadata` is set.
WebpSaveParams webp_save_params(const std::string& path, int quality, int method,
                                bool keep_metadata);

// The WebP file without its EXIF and XMP chunks: everything else, the image data and the ICC
// profile among it, stays byte for byte. A file without either chunk comes back unchanged.
// Throws std::runtime_error when the file is no WebP the mux library can read.
std::string webp_without_shooting_metadata(std::string webp);

// Told by the encoder how far it is with one image (0..100, rising); answering false abandons the
// image. Called on the encoding thread; it must not throw.
using EncodeProgress = std::function<bool(int percent)>;

// The image was abandoned on request before its encoding ended; nothing of it was made.
class EncodeAbandoned : public std::runtime_error {
  public:
    EncodeAbandoned() : std::runtime_error("encoding abandoned") {}
};

// Lossy WebP of an 8-bit RGB or RGBA image, plus the metadata chunks of `params`, whose EXIF and
// XMP are given the encoded image's pixel size. `progress`, when given, is asked before the
// encoding starts and then as it goes; a false answer throws EncodeAbandoned. The encoder does not
// report while it packs an alpha plane, so that part cannot be cut short.
// Throws std::runtime_error on failure.
// `shape`, when given, receives the size and the alpha use of what was encoded.
std::string encode_webp(const vips::VImage& image, const WebpSaveParams& params,
                        WebpShape* shape = nullptr, const EncodeProgress& progress = {});

}  // namespace pictorelle
