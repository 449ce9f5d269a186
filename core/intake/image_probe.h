#pragma once

// Light-weight image facts for the intake: no libvips types in this header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pictorelle {

class SourceFile;

// The decoders the product allows, chosen by file content, never by name.
enum class ImageFormat { Unknown, Jpeg, Png, Webp, Heif, Bmp };

// Format from the file's first bytes; Unknown for anything outside the allow-list or unreadable.
// "JPEG", "PNG", "WebP", "HEIF" or "BMP"; empty for Unknown.
std::string_view image_format_name(ImageFormat format);

ImageFormat sniff_image_format(const std::string& path);
ImageFormat sniff_image_format(const SourceFile& file);

// The first `count` bytes of `file`, fewer when the file is shorter.
std::vector<unsigned char> read_head(const SourceFile& file, std::size_t count);
// Whether `head` holds `bytes` at offset `at`.
bool starts_with(const std::vector<unsigned char>& head, std::size_t at, std::string_view bytes);

enum class ColourProfile { None, Srgb, DisplayP3, AdobeRgb, Cmyk, Grey, Other };

// What the list tells of a source before any run, read with its header.
struct SourceFacts {
    ImageFormat format = ImageFormat::Unknown;
    int width = 0;
    int height = 0;
    std::uint64_t file_size = 0;
    ColourProfile colour = ColourProfile::None;
    std::string profile_description;  // the embedded profile's own name, when it has one
    int frames = 1;                   // an animation's frame count; only the first is converted
    bool operator==(const SourceFacts&) const = default;
};

struct ImageInspection {
    bool readable = false;
    std::optional<std::pair<int, int>> size;  // width, height
    std::uint64_t file_size = 0;
    SourceFacts facts;  // filled in for a readable image
};

// Opens the header with the allowed loader, and walks the structure of the whole file
// (structure_problem) unless its size already refuses it; never throws.
ImageInspection inspect_image_file(const std::string& path);

// Date key in seconds: EXIF DateTimeOriginal (IFD0, then the Exif sub-directory), then DateTime,
// parsed as local time; the file's modification time otherwise (0 when that cannot be read).
double exif_datetime_ts(const std::string& path);

// Modification time in seconds since the epoch; 0 when it cannot be read.
double file_mtime_ts(const std::string& path);

}  // namespace pictorelle
