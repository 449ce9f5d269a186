/*
 * Checks how image files are recognised by their content, measured, decoded and dated. Tests write
 * a file, either properly encoded or put together from raw bytes, and pass its path to the quick
 * inspection, the full load or the date lookup; several compare the first two on the same file.
 * Failure is reported differently by each: inspection returns a result marked unreadable,
 * open_image throws ImageLoadError, and the date falls back to the file time and then to zero.
 * Some date tests run exiftool and cwebp, which must be installed.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "core/intake/image_loader.h"
#include "core/intake/image_probe.h"
#include "fixtures.h"

namespace pictorelle {
namespace {

using testing::MetadataFields;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;
using testing::write_image;

class ImageProbe : public ::testing::Test {
  protected:
    TempDir temp;
};

TEST_F(ImageProbe, EveryAllowedFormatIsReadWithItsSize) {
    const struct {
        const char* name;
        ImageFormat format;
    } cases[] = {
        {"a.jpg", ImageFormat::Jpeg},  {"b.png", ImageFormat::Png}, {"c.webp", ImageFormat::Webp},
        {"d.heic", ImageFormat::Heif}, {"e.bmp", ImageFormat::Bmp},
    };
    for (const auto& c : cases) {
        // Width and height are unequal and odd, so swapped sides or rounding to even numbers would
        // show.
        const std::string path = write_image(temp.path(c.name), 37, 21);
        EXPECT_EQ(sniff_image_format(path), c.format) << c.name;
        const ImageInspection found = inspect_image_file(path);
        EXPECT_TRUE(found.readable) << c.name;
        ASSERT_TRUE(found.size.has_value()) << c.name;
        EXPECT_EQ(*found.size, std::make_pair(37, 21)) << c.name;
        EXPECT_EQ(found.file_size, std::filesystem::file_size(path)) << c.name;

        // The quick inspection and the full decode must agree on the size.
        const vips::VImage full = open_image(path, LoadMode::Full);
        EXPECT_EQ(full.width(), 37) << c.name;
        EXPECT_EQ(full.height(), 21) << c.name;
    }
}

TEST_F(ImageProbe, FormatComesFromContentNotName) {
    // A PNG named .jpg is still decoded, as the PNG it is.
    const std::string misnamed = temp.path("png-inside.jpg");
    // The format is passed separately, so the extension in the path has no say in what is written.
    testing::save_image(testing::test_card(12, 8), misnamed, "png");
    EXPECT_EQ(sniff_image_format(misnamed), ImageFormat::Png);
    EXPECT_TRUE(inspect_image_file(misnamed).readable);
}

TEST_F(ImageProbe, AnimatedWebpGivesItsFirstFrame) {
    const std::string path = testing::write_animated_webp(temp, "anim.webp", 24, 16);
    const ImageInspection found = inspect_image_file(path);
    ASSERT_TRUE(found.readable);
    EXPECT_EQ(*found.size, std::make_pair(24, 16));
    const vips::VImage full = open_image(path, LoadMode::Full);
    // libvips stacks the frames of an animation into one tall image when it loads them together,
    // so a height above 16 would mean that more than the first frame was read.
    EXPECT_EQ(full.height(), 16);
}

TEST_F(ImageProbe, ContentOutsideTheAllowListIsRefused) {
    // The AVIF entry states its length of 28 because it contains zero bytes. Its literal is split
    // after \x1C since the "f" of "ftyp" is a hex digit and would otherwise be taken into the
    // escape.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"svg.jpg",
         "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
         "height=\"10\"><rect width=\"10\" height=\"10\"/></svg>"},
        {"text.png", "just some text, not an image\n"},
        {"pdf.jpg", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n"},
        {"empty.jpg", ""},
        {"gif.png", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"},
        // AVIF: an HEIF container whose only coding brand is AV1.
        {"avif.heic", std::string("\0\0\0\x1C"
                                  "ftypavif\0\0\0\0mif1miafavif",
                                  28)},
        {"bm-text.bmp", "BM but not a bitmap at all"},
        {"magic-only.jpg", "\xFF\xD8\xFF"},
    };
    for (const auto& c : cases) {
        const std::string path = write_bytes(temp.path(c.name), c.bytes);
        const ImageInspection found = inspect_image_file(path);
        EXPECT_FALSE(found.readable) << c.name;
        EXPECT_FALSE(found.size.has_value()) << c.name;
        // The file size is reported even when the content is refused.
        EXPECT_EQ(found.file_size, c.bytes.size()) << c.name;
        EXPECT_THROW(open_image(path, LoadMode::Full), ImageLoadError) << c.name;
    }
    EXPECT_EQ(sniff_image_format(temp.path("svg.jpg")), ImageFormat::Unknown);
    EXPECT_EQ(sniff_image_format(temp.path("avif.heic")), ImageFormat::Unknown);
}

TEST_F(ImageProbe, HeifBrandsDecideTheFormat) {
    // Builds just the leading box of such a file. Its size is 16 bytes for the size field, the
    // type, the major brand and four zero bytes, plus the compatible brands: "mif1heic" gives 24.
    // The size goes into a single byte, so the whole box must stay below 256 bytes.
    auto ftyp = [](const std::string& major, const std::string& compatible) {
        std::string box = std::string("\0\0\0", 3) + char(16 + compatible.size()) + "ftyp" + major +
                          std::string(4, '\0') + compatible;
        return box;
    };
    // A major brand of "avif" does not settle the matter, since "heic" among the compatible brands
    // still makes the file Heif. A container with nothing but the generic "mif1" is accepted too,
    // while one that names AV1 brands without "heic" is not.
    const struct {
        const char* name;
        std::string bytes;
        ImageFormat format;
    } cases[] = {
        {"heic", ftyp("heic", "mif1heic"), ImageFormat::Heif},
        {"mif1", ftyp("mif1", "mif1heic"), ImageFormat::Heif},
        {"generic", ftyp("mif1", "mif1"), ImageFormat::Heif},
        {"avif-with-heic", ftyp("avif", "mif1avifheic"), ImageFormat::Heif},
        {"avif", ftyp("avif", "mif1miafavif"), ImageFormat::Unknown},
        {"avis", ftyp("avis", "msf1avis"), ImageFormat::Unknown},
        {"mp4", ftyp("isom", "isomiso2mp41"), ImageFormat::Unknown},
    };
    for (const auto& c : cases) {
        // These files have no image data behind the box, so detection is all that can be tested on
        // them.
        EXPECT_EQ(sniff_image_format(write_bytes(temp.path(c.name), c.bytes)), c.format) << c.name;
    }
}

TEST_F(ImageProbe, TruncatedDataFailsAFullLoad) {
    for (const char* name : {"cut.jpg", "cut.png", "cut.webp", "cut.heic", "cut.bmp"}) {
        const std::string path = write_image(temp.path(name), 300, 200);
        const std::string bytes = read_bytes(path);
        // Keeps two thirds of the bytes, 600 of 900 for example, so the start of the file survives
        // and the end is lost. The load must throw and not return a partly filled picture.
        write_bytes(path, bytes.substr(0, bytes.size() * 2 / 3));
        // The header may still be intact; the pixels are not.
        EXPECT_THROW(open_image(path, LoadMode::Full), ImageLoadError) << name;
    }
}

TEST_F(ImageProbe, LoadErrorsNameTheFile) {
    const std::string path = write_bytes(temp.path("broken.jpg"), "\xFF\xD8\xFF\xE0 broken");
    try {
        open_image(path, LoadMode::Full);
        // Reached if nothing was thrown; without it the test would pass silently, as the checks
        // sit in the handler.
        FAIL() << "no exception";
    } catch (const ImageLoadError& error) {
        EXPECT_NE(std::string(error.what()).find("broken.jpg"), std::string::npos);
        EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << "one log line";
    }
    // One failure's text must not leak into the next one.
    const std::string other = write_bytes(temp.path("other.png"), "\x89PNG\r\n\x1A\n???");
    try {
        open_image(other, LoadMode::Full);
        FAIL() << "no exception";
    } catch (const ImageLoadError& error) {
        // libvips gathers its messages in one buffer until it is cleared, so text left over from
        // the first failure would turn up here. The order of the two loads therefore matters.
        EXPECT_EQ(std::string(error.what()).find("broken.jpg"), std::string::npos);
    }
}

TEST_F(ImageProbe, OddPathsAreTakenLiterally) {
    // libvips' generic loader would read "[...]" as load options; the path must reach the file.
    // A coder name before a colon must not steer ImageMagick either.
    for (const char* name :
         {"x[shrink=2].jpg", "写真 (1).png", "a:b.webp", "txt:c.bmp", "d[1].bmp"}) {
        const std::string path = write_image(temp.path(name), 20, 10);
        const ImageInspection found = inspect_image_file(path);
        ASSERT_TRUE(found.readable) << name;
        // If the brackets in "x[shrink=2].jpg" were taken as an option, the size would come out as
        // 10x5.
        EXPECT_EQ(*found.size, std::make_pair(20, 10)) << name;
    }
}

// Turns a calendar date into seconds since the epoch in the machine's own time zone, so the
// expected values hold wherever the tests run. tm counts years from 1900 and months from 0, hence
// the two subtractions.
double local_ts(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies; 0 would shift
    // summer dates by an hour in zones that have it.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

TEST_F(ImageProbe, DateKeyPrefersOriginalThenDateTimeThenMtime) {
    // Lies in 2017, away from both EXIF dates, so the result reveals which of the three sources
    // was used.
    const double mtime = 1'500'000'000.0;
    const double original = local_ts(2019, 7, 1, 12, 30, 45);
    const double modified = local_ts(2020, 1, 2, 3, 4, 5);
    // Text that is no valid date counts as absent, so an all-zero date, a plain word and a 30
    // February all end at the file time. The leap-day pair shows that the year is taken into
    // account: 29 February passes in 2020 and fails in 2021.
    const struct {
        const char* name;
        MetadataFields fields;
        double expected;
    } cases[] = {
        {"sub-ifd-original.jpg", {{"exif-ifd2-DateTimeOriginal", "2019:07:01 12:30:45"}}, original},
        {"both.jpg",
         {{"exif-ifd2-DateTimeOriginal", "2019:07:01 12:30:45"},
          {"exif-ifd0-DateTime", "2020:01:02 03:04:05"}},
         original},
        {"datetime-only.jpg", {{"exif-ifd0-DateTime", "2020:01:02 03:04:05"}}, modified},
        {"heic-original.heic", {{"exif-ifd2-DateTimeOriginal", "2019:07:01 12:30:45"}}, original},
        {"webp-datetime.webp", {{"exif-ifd0-DateTime", "2020:01:02 03:04:05"}}, modified},
        {"no-dates.jpg", {}, mtime},
        {"no-exif.png", {}, mtime},
        {"unset-clock.jpg", {{"exif-ifd2-DateTimeOriginal", "0000:00:00 00:00:00"}}, mtime},
        {"garbage.jpg", {{"exif-ifd0-DateTime", "yesterday"}}, mtime},
        // A day the month does not have is no date (it must not roll over into March).
        {"impossible.jpg", {{"exif-ifd2-DateTimeOriginal", "2020:02:30 10:00:00"}}, mtime},
        {"not-leap.jpg", {{"exif-ifd2-DateTimeOriginal", "2021:02:29 10:00:00"}}, mtime},
        {"leap-day.jpg",
         {{"exif-ifd2-DateTimeOriginal", "2020:02:29 10:00:00"}},
         local_ts(2020, 2, 29, 10, 0, 0)},
    };
    for (const auto& c : cases) {
        const std::string path = write_image(temp.path(c.name), 16, 16, c.fields);
        // Has to follow the writing of the image, which sets the file time to the present.
        testing::set_mtime(path, mtime);
        EXPECT_DOUBLE_EQ(exif_datetime_ts(path), c.expected) << c.name;
    }
}

TEST_F(ImageProbe, DateTimeOriginalInIfd0IsFound) {
    // libvips will not write DateTimeOriginal into IFD0 (nor list it from there): use exiftool,
    // as some camera software does exactly this.
    const std::string path =
        write_image(temp.path("ifd0.jpg"), 16, 16, {{"exif-ifd0-DateTime", "2020:01:02 03:04:05"}});
    const std::string command =
        "exiftool -q -overwrite_original '-IFD0:DateTimeOriginal=2018:03:04 "
        "05:06:07' '" +
        path + "' >/dev/null 2>&1";
    // A missing exiftool fails the test here and does not skip it.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The file also holds a DateTime of 2020, so getting 2018 shows that the original date was
    // found in IFD0 and preferred.
    EXPECT_DOUBLE_EQ(exif_datetime_ts(path), local_ts(2018, 3, 4, 5, 6, 7));
}

TEST_F(ImageProbe, ExifWithoutTheJpegMarkerIsRead) {
    // exiftool (like cwebp) stores a PNG eXIf chunk and a WebP EXIF chunk as the bare TIFF
    // structure, without the "Exif\0\0" marker that JPEG files have.
    const std::string png = write_image(temp.path("bare.png"), 16, 16);
    const std::string webp = temp.path("bare.webp");
    ASSERT_EQ(std::system(("cwebp -quiet '" + png + "' -o '" + webp + "'").c_str()), 0);
    const struct {
        std::string path;
        const char* chunk;
        std::size_t header;  // from the chunk type to its data
    } cases[] = {{png, "eXIf", 4}, {webp, "EXIF", 8}};
    // In PNG the data follows the 4-byte chunk type directly, as the length stands before it. In
    // WebP a 4-byte size comes in between, which makes 8.
    for (const auto& c : cases) {
        const std::string command =
            "exiftool -q -overwrite_original '-EXIF:DateTimeOriginal=2018:03:04 05:06:07' '" +
            c.path + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::string bytes = read_bytes(c.path);
        const std::size_t at = bytes.find(c.chunk);
        ASSERT_NE(at, std::string::npos) << c.path;
        const std::string start = bytes.substr(at + c.header, 4);
        // Confirms that the data really starts with a bare TIFF header in either byte order. If
        // the tool wrote the JPEG marker, the date check below would prove nothing about this
        // case.
        ASSERT_TRUE(start == std::string("MM\0*", 4) || start == std::string("II*\0", 4)) << c.path;
        // Set after exiftool has rewritten the file, and to a time other than the EXIF date, so
        // that a fallback to the file time would be noticed.
        testing::set_mtime(c.path, 1'500'000'000.0);
        EXPECT_DOUBLE_EQ(exif_datetime_ts(c.path), local_ts(2018, 3, 4, 5, 6, 7)) << c.path;
    }
}

TEST_F(ImageProbe, DateKeyOfUnreadableOrMissingFiles) {
    const std::string text = write_bytes(temp.path("text.jpg"), "plain text");
    // The half second shows that fractions of the file time survive; a double holds .5 exactly.
    testing::set_mtime(text, 1'234'567'890.5);
    EXPECT_DOUBLE_EQ(exif_datetime_ts(text), 1'234'567'890.5);
    EXPECT_DOUBLE_EQ(file_mtime_ts(text), 1'234'567'890.5);
    // A missing file gives 0.0 from both functions and no exception.
    EXPECT_EQ(exif_datetime_ts(temp.path("missing.jpg")), 0.0);
    EXPECT_EQ(file_mtime_ts(temp.path("missing.jpg")), 0.0);
}

}  // namespace
}  // namespace pictorelle
