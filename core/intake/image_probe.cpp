#include "core/intake/image_probe.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/common/constants.h"
#include "core/intake/image_loader.h"
#include "core/intake/integrity.h"
#include "core/intake/paths.h"
#include "core/intake/source_facts.h"
#include "core/intake/source_file.h"

namespace pictorelle {

namespace {

std::int64_t read_le32(const unsigned char* p) {
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                                     (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24));
}

// Width and height as a BMP header states them (the old 12-byte core header or any later info
// header; a negative height marks a top-down bitmap).
std::optional<std::pair<std::int64_t, std::int64_t>> bmp_header_size(
    const std::vector<unsigned char>& head) {
    if (head.size() < 26) return std::nullopt;
    const std::int64_t header_size = read_le32(head.data() + 14);
    std::int64_t width = 0, height = 0;
    auto le16 = [&](std::size_t at) { return head[at] | (head[at + 1] << 8); };
    int planes = 0, bits = 0;
    if (header_size == 12) {
        width = le16(18);
        height = le16(20);
        planes = le16(22);
        bits = le16(24);
    } else if (header_size >= 40 && header_size <= 124 && head.size() >= 30) {
        width = read_le32(head.data() + 18);
        height = std::abs(read_le32(head.data() + 22));
        planes = le16(26);
        bits = le16(28);
    }
    // Anything else is not a bitmap header; ImageMagick gets to refuse it.
    const bool known_depth =
        bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (planes != 1 || !known_depth) return std::nullopt;
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
    return std::make_pair(width, height);
}

// The EXIF block as libexif parses it, but keeping tags that sit in a directory the standard does
// not assign them to: libvips' own field list drops those, and writers do put DateTimeOriginal
// into IFD0.
class ExifBlock {
  public:
    explicit ExifBlock(const vips::VImage& image) {
        if (image.get_typeof(VIPS_META_EXIF_NAME) == 0) return;
        std::size_t length = 0;
        const void* bytes = image.get_blob(VIPS_META_EXIF_NAME, &length);
        if (!bytes || length == 0) return;
        data_ = exif_data_new();
        if (!data_) return;
        exif_data_unset_option(data_, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
        exif_data_unset_option(data_, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
        const auto* start = static_cast<const unsigned char*>(bytes);
        // PNG eXIf chunks, and the EXIF chunks that cwebp and exiftool write into WebP, hold the
        // bare TIFF structure; libexif only takes it behind the "Exif\0\0" marker of JPEG.
        std::string marked;
        if (length >= 4 &&
            (std::memcmp(start, "II*\0", 4) == 0 || std::memcmp(start, "MM\0*", 4) == 0)) {
            marked.assign("Exif\0\0", 6);
            marked.append(static_cast<const char*>(bytes), length);
            start = reinterpret_cast<const unsigned char*>(marked.data());
            length = marked.size();
        }
        exif_data_load_data(data_, start, static_cast<unsigned int>(length));
    }
    ~ExifBlock() {
        if (data_) exif_data_unref(data_);
    }
    ExifBlock(const ExifBlock&) = delete;
    ExifBlock& operator=(const ExifBlock&) = delete;

    // The text of an ASCII tag, up to its terminating NUL; nothing when absent.
    std::optional<std::string> text(ExifIfd ifd, ExifTag tag) const {
        if (!data_) return std::nullopt;
        ExifEntry* entry = exif_content_get_entry(data_->ifd[ifd], tag);
        if (!entry || !entry->data || entry->format != EXIF_FORMAT_ASCII) return std::nullopt;
        const auto* chars = reinterpret_cast<const char*>(entry->data);
        return std::string(chars, strnlen(chars, entry->size));
    }

  private:
    ExifData* data_ = nullptr;
};

// "%Y:%m:%d %H:%M:%S" as local time; nothing when the text is not exactly that.
std::optional<double> parse_exif_datetime(const std::string& text) {
    int year, month, day, hour, minute, second, consumed = -1;
    if (std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                    &second, &consumed) != 6 ||
        consumed != static_cast<int>(text.size())) {
        return std::nullopt;
    }
    // Cameras without a set clock write "0000:00:00 00:00:00": not a date. Neither is a day the
    // month does not have, which mktime would quietly roll over into the next month.
    static constexpr int DAYS_IN_MONTH[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60 ||
        hour < 0 || minute < 0 || second < 0) {
        return std::nullopt;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > DAYS_IN_MONTH[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<double>(t);
}

SourceFacts facts_of(const vips::VImage& image, ImageFormat format, std::uint64_t file_size) {
    SourceFacts facts;
    facts.format = format;
    facts.width = image.width();
    facts.height = image.height();
    facts.file_size = file_size;
    const void* icc = nullptr;
    std::size_t icc_length = 0;
    if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
        icc = image.get_blob(VIPS_META_ICC_NAME, &icc_length);
    }
    const auto* icc_bytes = static_cast<const unsigned char*>(icc);
    const VipsInterpretation interpretation = image.interpretation();
    facts.colour = classify_colour(
        icc_bytes, icc_length, interpretation == VIPS_INTERPRETATION_CMYK,
        interpretation == VIPS_INTERPRETATION_B_W || interpretation == VIPS_INTERPRETATION_GREY16);
    if (facts.colour == ColourProfile::Other) {
        facts.profile_description = icc_profile_description(icc_bytes, icc_length);
    }
    // Only an animation counts its pages: the images of a HEIF file are not frames of one.
    if (format == ImageFormat::Webp && image.get_typeof(VIPS_META_N_PAGES) != 0) {
        facts.frames = std::max(1, image.get_int(VIPS_META_N_PAGES));
    }
    return facts;
}

}  // namespace

ImageInspection inspect_image_file(const std::string& path) {
    ImageInspection result;
    result.file_size = safe_file_size(path);
    try {
        // ImageMagick's resource policy turns down big bitmaps at the header (16K pixels a side
        // on Debian), which would call a merely large BMP unreadable. One that the size limits
        // refuse anyway is judged by its own header, without handing it to ImageMagick.
        const SourceFile file(path);
        result.file_size = file.size();
        const std::vector<unsigned char> head = read_head(file, 256);
        if (starts_with(head, 0, "BM")) {
            if (const auto size = bmp_header_size(head)) {
                if (size->first * size->second >= LARGE_IMAGE_PIXELS_WARNING ||
                    result.file_size >= static_cast<std::uint64_t>(LARGE_IMAGE_FILESIZE_WARNING)) {
                    result.readable = true;
                    result.size = std::make_pair(static_cast<int>(size->first),
                                                 static_cast<int>(size->second));
                    result.facts.format = ImageFormat::Bmp;
                    result.facts.width = result.size->first;
                    result.facts.height = result.size->second;
                    result.facts.file_size = result.file_size;
                    return result;
                }
            }
        }
        const vips::VImage image = open_image(file, LoadMode::Header);
        const int width = image.width();
        const int height = image.height();
        if (width <= 0 || height <= 0) return result;
        // The header alone passes a file cut anywhere after it. The structure walk finds that
        // now, not as a blank preview and a failed estimate later; an image the size limits
        // refuse anyway is not read in full for it.
        const bool refused_anyway =
            static_cast<std::int64_t>(width) * height >= LARGE_IMAGE_PIXELS_WARNING ||
            result.file_size >= static_cast<std::uint64_t>(LARGE_IMAGE_FILESIZE_WARNING);
        if (!refused_anyway &&
            !structure_problem(file.read_all(), sniff_image_format(file)).empty()) {
            return result;
        }
        result.readable = true;
        result.size = std::make_pair(width, height);
        result.facts = facts_of(image, sniff_image_format(file), result.file_size);
    } catch (...) {
        // Unreadable is an answer, not an error.
    }
    return result;
}

double file_mtime_ts(const std::string& path) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(fs_path(path), error);
    if (error) return 0.0;
    const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
    return std::chrono::duration<double>(since_epoch).count();
}

double exif_datetime_ts(const std::string& path) {
    const double mtime = file_mtime_ts(path);
    try {
        const ExifBlock exif(open_image(path, LoadMode::Header));
        // DateTimeOriginal belongs in the Exif sub-directory, but some writers put it in IFD0;
        // either beats DateTime, which editors rewrite on every save.
        const std::pair<ExifIfd, ExifTag> lookups[] = {
            {EXIF_IFD_0, EXIF_TAG_DATE_TIME_ORIGINAL},
            {EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL},
            {EXIF_IFD_0, EXIF_TAG_DATE_TIME},
        };
        for (const auto& [ifd, tag] : lookups) {
            if (const auto value = exif.text(ifd, tag)) {
                return parse_exif_datetime(*value).value_or(mtime);
            }
        }
    } catch (...) {
    }
    return mtime;
}

}  // namespace pictorelle
