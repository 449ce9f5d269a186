// Recognising a format by its first bytes needs no image library, so it lives apart from the
// probing that does.

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/intake/image_probe.h"
#include "core/intake/source_file.h"

namespace pictorelle {

namespace {

// Brands of HEIF files coded with HEVC, the only HEIF flavour the product accepts.
constexpr std::array<std::string_view, 6> HEVC_BRANDS = {"heic", "heix", "hevc",
                                                         "hevx", "heim", "heis"};
// Generic HEIF brands: the coding is not named, the decoder decides.
constexpr std::array<std::string_view, 2> GENERIC_HEIF_BRANDS = {"mif1", "msf1"};
// AV1-coded HEIF is a different format (AVIF) that the product does not take.
constexpr std::array<std::string_view, 2> AVIF_BRANDS = {"avif", "avis"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view brand) {
    for (std::string_view item : list) {
        if (item == brand) return true;
    }
    return false;
}

std::uint32_t read_be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// An ISO base media file starting with a 'ftyp' box: HEIF when a brand names HEVC coding, or
// when it names generic HEIF and nothing marks it as AVIF.
bool is_heif_header(const std::vector<unsigned char>& head) {
    if (head.size() < 16 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return false;
    std::size_t box_size = read_be32(head.data());
    if (box_size < 16) return false;
    box_size = std::min(box_size, head.size());
    std::vector<std::string_view> brands;
    const auto* chars = reinterpret_cast<const char*>(head.data());
    brands.emplace_back(chars + 8, 4);  // major brand; bytes 12..15 are the minor version
    for (std::size_t at = 16; at + 4 <= box_size; at += 4) brands.emplace_back(chars + at, 4);
    bool hevc = false, generic = false, avif = false;
    for (std::string_view brand : brands) {
        hevc = hevc || contains(HEVC_BRANDS, brand);
        generic = generic || contains(GENERIC_HEIF_BRANDS, brand);
        avif = avif || contains(AVIF_BRANDS, brand);
    }
    return hevc || (generic && !avif);
}

}  // namespace

std::string_view image_format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Jpeg:
            return "JPEG";
        case ImageFormat::Png:
            return "PNG";
        case ImageFormat::Webp:
            return "WebP";
        case ImageFormat::Heif:
            return "HEIF";
        case ImageFormat::Bmp:
            return "BMP";
        case ImageFormat::Unknown:
            break;
    }
    return {};
}

std::vector<unsigned char> read_head(const SourceFile& file, std::size_t count) {
    std::vector<unsigned char> head(count);
    head.resize(file.read_at(0, head.data(), count));
    return head;
}

bool starts_with(const std::vector<unsigned char>& head, std::size_t at, std::string_view bytes) {
    return head.size() >= at + bytes.size() &&
           std::memcmp(head.data() + at, bytes.data(), bytes.size()) == 0;
}

ImageFormat sniff_image_format(const std::string& path) {
    try {
        return sniff_image_format(SourceFile(path));
    } catch (const std::exception&) {
        return ImageFormat::Unknown;
    }
}

ImageFormat sniff_image_format(const SourceFile& file) {
    std::vector<unsigned char> head;
    try {
        head = read_head(file, 256);
    } catch (const SourceOpenError&) {
        return ImageFormat::Unknown;
    }
    if (starts_with(head, 0, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
    if (starts_with(head, 0, "\x89PNG\r\n\x1A\n")) return ImageFormat::Png;
    if (starts_with(head, 0, "RIFF") && starts_with(head, 8, "WEBP")) return ImageFormat::Webp;
    if (starts_with(head, 0, "BM")) return ImageFormat::Bmp;
    if (is_heif_header(head)) return ImageFormat::Heif;
    return ImageFormat::Unknown;
}

}  // namespace pictorelle
