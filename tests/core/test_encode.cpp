/*
 * Checks the WebP encoder and the EXIF, XMP and colour profile handling around it, mostly on
 * pictures generated at run time. Helpers give JPEGs their camera tags by running exiftool through
 * the shell, so that tool must be installed on the machine. Tests send such a file through
 * preparation and encoding, or through the whole batch, and read the result back with libwebp,
 * libexif, libvips or exiftool. Others hand XMP and EXIF blocks straight to the rewriting
 * functions, or watch how the encoder treats alpha, progress reports, a refused image and one that
 * is too large.
 */
#include <gtest/gtest.h>
#include <libexif/exif-data.h>
#include <webp/decode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/convert/batch.h"
#include "core/convert/encode.h"
#include "core/convert/prepare.h"
#include "fixtures.h"

namespace pictorelle {
namespace {

using testing::TempDir;
using testing::test_card;
using vips::VImage;

// The fourccs of the top-level chunks of a RIFF WebP file.
std::set<std::string> chunk_names(const std::string& webp) {
    std::set<std::string> names;
    EXPECT_EQ(webp.substr(0, 4), "RIFF");
    EXPECT_EQ(webp.substr(8, 4), "WEBP");
    // The RIFF header takes 12 bytes, so the first chunk starts there. The loop goes on while a
    // full 8-byte chunk header (fourcc and length) still fits.
    std::size_t at = 12;
    while (at + 8 <= webp.size()) {
        auto b = [&](std::size_t i) {
            // The step through unsigned char matters: where char is signed, a byte of 0x80 or more
            // would widen to a negative number and set all the upper bits of the length.
            return static_cast<std::uint32_t>(static_cast<unsigned char>(webp[at + 4 + i]));
        };
        std::uint32_t size = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
        names.insert(webp.substr(at, 4));
        // RIFF pads odd payloads to an even length without counting the pad byte. A payload of 5
        // bytes moves on by 8 + 5 + 1 = 14, one of 6 bytes by 8 + 6 = 14 as well.
        at += 8 + size + (size & 1);
    }
    // The walk must land exactly on the end. A length that points past the data, or a few stray
    // bytes after the last chunk, shows up here.
    EXPECT_EQ(at, webp.size());
    return names;
}

// Gives the payload of one chunk, or an empty string when the file cannot be parsed or has no such
// chunk. The fourcc needs all four characters, so XMP is asked for with its trailing space.
std::string chunk(const std::string& webp, const char* fourcc) {
    WebPData data{reinterpret_cast<const uint8_t*>(webp.data()), webp.size()};
    // The 0 tells libwebp not to copy the input, so the mux points into `webp`, which has to
    // outlive it.
    std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxCreate(&data, 0), &WebPMuxDelete);
    if (!mux) return {};
    WebPData out;
    if (WebPMuxGetChunk(mux.get(), fourcc, &out) != WEBP_MUX_OK) return {};
    // The payload still belongs to the mux or its input, so it is copied into a string before the
    // mux is deleted on return.
    return std::string(reinterpret_cast<const char*>(out.bytes), out.size);
}

// Drops the reference that parse_exif took, so an early return from a failed ASSERT does not leak
// the parsed data.
struct ExifFree {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};

// Parses a TIFF-header EXIF block as found in a WebP EXIF chunk.
std::unique_ptr<ExifData, ExifFree> parse_exif(const std::string& tiff) {
    // libexif expects the APP1 prefix that a WebP EXIF chunk lacks. The explicit length of 6 keeps
    // the two zero bytes, which would otherwise end the string after "Exif".
    std::string app1 = std::string("Exif\0\0", 6) + tiff;
    return std::unique_ptr<ExifData, ExifFree>(
        exif_data_new_from_data(reinterpret_cast<const unsigned char*>(app1.data()),
                                static_cast<unsigned int>(app1.size())));
}

// Looks in the one directory asked for, so a tag filed under the wrong IFD counts as absent. The
// entry is only borrowed from `data` and needs no release.
bool has_tag(ExifData* data, ExifIfd ifd, ExifTag tag) {
    return exif_content_get_entry(data->ifd[ifd], tag) != nullptr;
}

// libvips neither copies the buffer nor decodes all of it at once, so the string must stay alive
// for as long as pixels are read from the returned image.
VImage decode(const std::string& webp) {
    return VImage::new_from_buffer(webp.data(), webp.size(), "");
}

// The bytes belong to the image, hence the copy. An absent field makes get_blob throw, which fails
// the test.
std::string blob(const VImage& image, const char* name) {
    std::size_t size = 0;
    const void* data = image.get_blob(name, &size);
    return std::string(static_cast<const char*>(data), size);
}

// A camera-like JPEG: stored sideways with orientation 6, maker, GPS position and an XMP title,
// and the Display P3 profile.
std::string camera_jpeg(const TempDir& temp) {
    const std::string path = temp.path("camera.jpg");
    // "embedded" is false so that the conversion starts from the named sRGB profile. The saved
    // JPEG then holds P3 numbers together with the P3 profile.
    VImage p3 = test_card(300, 200).icc_transform(
        "p3", VImage::option()->set("input_profile", "srgb")->set("embedded", false));
    p3.jpegsave(path.c_str(), VImage::option()->set("Q", 95));
    // The # after Orientation makes exiftool take 6 as the raw number rather than as a
    // description. Orientation 6 asks for a quarter turn clockwise, so the stored 300 x 200 is
    // seen as 200 x 300.
    const std::string command =
        "exiftool -q -overwrite_original -Orientation#=6 -Make=Testcam -Model=T1 "
        "-DateTimeOriginal='2021:05:06 07:08:09' -GPSLatitude=35.5 -GPSLatitudeRef=N "
        "-GPSLongitude=139.5 -GPSLongitudeRef=E -XMP-dc:Title=Harbour '" +
        path + "'";
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
}

TEST(EncodeWebp, MetadataOffWritesNoMetadataChunks) {
    TempDir temp;
    const std::string source = camera_jpeg(temp);
    PrepSettings settings;
    VImage image = prepare_image_for_output(source, settings);
    std::string webp = encode_webp(image, webp_save_params(source, 85, 6, false));
    auto names = chunk_names(webp);
    EXPECT_FALSE(names.count("EXIF"));
    EXPECT_FALSE(names.count("XMP "));
    EXPECT_FALSE(names.count("ICCP"));
    VImage back = decode(webp);
    EXPECT_EQ(back.width(), 200);  // upright
    EXPECT_EQ(back.height(), 300);
    EXPECT_EQ(back.bands(), 3);
    // get_int throws on an absent field, so its type is looked up first. No orientation at all
    // counts as 1, upright.
    EXPECT_EQ(back.get_typeof("orientation") ? back.get_int("orientation") : 1, 1);
    // Profile dropped, so the pixels were moved to sRGB: close to the sRGB card.
    VImage card = test_card(300, 200).rot(VIPS_ANGLE_D90);
    // The mean absolute difference over all pixels and bands. It cannot be zero, since the picture
    // went through two lossy encodings, JPEG and then WebP.
    EXPECT_LT((back.cast(VIPS_FORMAT_FLOAT) - card.cast(VIPS_FORMAT_FLOAT)).abs().avg(), 4.0);
}

TEST(EncodeWebp, MetadataOnCarriesProfileXmpAndExifWithoutOrientation) {
    TempDir temp;
    const std::string source = camera_jpeg(temp);
    PrepSettings settings;
    settings.keep_metadata = true;
    VImage image = prepare_image_for_output(source, settings);
    std::string webp = encode_webp(image, webp_save_params(source, 85, 6, true));
    auto names = chunk_names(webp);
    // VP8X is the extended header that a WebP file needs before it may carry metadata chunks.
    EXPECT_TRUE(names.count("VP8X"));
    EXPECT_TRUE(names.count("EXIF"));
    EXPECT_TRUE(names.count("XMP "));
    EXPECT_TRUE(names.count("ICCP"));

    VImage original = VImage::new_from_file(source.c_str());
    // The profile has to arrive byte for byte, unlike the EXIF block, which is rewritten.
    EXPECT_EQ(chunk(webp, "ICCP"), blob(original, "icc-profile-data"));
    EXPECT_NE(chunk(webp, "XMP ").find("Harbour"), std::string::npos);

    std::string exif = chunk(webp, "EXIF");
    ASSERT_GE(exif.size(), 8u);
    // A TIFF header starts with its byte order, II or MM, followed by the number 42 in that order.
    // Either order is accepted, but an "Exif" prefix in front of it is not.
    EXPECT_TRUE(exif.compare(0, 4, std::string("II*\0", 4)) == 0 ||
                exif.compare(0, 4, std::string("MM\0*", 4)) == 0);
    auto data = parse_exif(exif);
    ASSERT_TRUE(data);
    EXPECT_FALSE(has_tag(data.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION));
    EXPECT_TRUE(has_tag(data.get(), EXIF_IFD_0, EXIF_TAG_MAKE));
    EXPECT_TRUE(has_tag(data.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL));
    // libexif defines the GPS tags outside its ExifTag enum, because their numbers overlap with
    // other tags, hence the cast.
    EXPECT_TRUE(has_tag(data.get(), EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE)));

    // Pixels kept as they were (P3 numbers), upright.
    VImage back = decode(webp);
    EXPECT_EQ(back.width(), 200);
    EXPECT_EQ(back.height(), 300);
}

// Every tag exiftool finds, one "[Group] Name: value" line each, all directories and duplicates.
std::string exiftool_tags(const std::string& path) {
    // -n prints raw values, which is why callers can compare an orientation with "6". Error output
    // is merged in, so that a failing test shows what exiftool complained about.
    const std::string command = "exiftool -a -G1 -s -n '" + path + "' 2>&1";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

// The value exiftool gives for `group` and `tag` ("" when absent).
std::string exiftool_value(const std::string& tags, const std::string& group,
                           const std::string& tag) {
    // For "[IFD0]   Make   : Testcam" the search finds the group, skips the padding to the tag
    // name, cuts at the next colon, trims the name to "Make" and returns "Testcam". Names are
    // compared whole, and the first match wins.
    const std::string head = "[" + group + "]";
    std::size_t at = 0;
    while ((at = tags.find(head, at)) != std::string::npos) {
        std::size_t end = tags.find('\n', at);
        std::string line = tags.substr(at, end - at);
        // Moving on to the line end keeps the next search from finding the same line again. After
        // a last line without a newline this is npos, which ends the loop.
        at = end;
        std::size_t name = line.find_first_not_of(' ', head.size());
        // Only the first colon after the name separates it from the value, so a date such as
        // 2021:05:06 comes back in one piece.
        std::size_t colon = line.find(':', name);
        if (name == std::string::npos || colon == std::string::npos) continue;
        std::string key = line.substr(name, colon - name);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        if (key == tag) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return {};
}

// A camera photo as phones and cameras write it: sideways with orientation 6, a JPEG thumbnail
// in IFD1, Exif pixel dimensions, GPS, and an XMP packet that repeats the orientation and the
// size and carries its own preview.
std::string camera_jpeg_with_thumbnail(const TempDir& temp) {
    const std::string path = temp.path("camera-thumb.jpg");
    test_card(600, 400).jpegsave(path.c_str(), VImage::option()->set("Q", 90));
    const std::string thumb = temp.path("thumb.jpg");
    test_card(160, 120).jpegsave(thumb.c_str());
    // "<=" makes exiftool fill a tag from a file. Those arguments are quoted, as the shell would
    // otherwise read "<" as a redirection.
    const std::string command =
        "exiftool -q -overwrite_original -Orientation#=6 -Make=Testcam -Model=T1 "
        "-DateTimeOriginal='2021:05:06 07:08:09' -GPSLatitude=35.5 -GPSLatitudeRef=N "
        "-ExifIFD:ExifImageWidth=600 -ExifIFD:ExifImageHeight=400 "
        "-XMP-tiff:Orientation#=6 -XMP-exif:ExifImageWidth=600 -XMP-exif:ExifImageHeight=400 "
        "'-XMP-xmp:ThumbnailImage<=" +
        thumb + "' '-ThumbnailImage<=" + thumb + "' '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::string before = exiftool_tags(path);
    // These checks prove that the source really holds a thumbnail directory, both previews and the
    // XMP orientation. Without them, the later tests for their absence could pass on a source that
    // never had them.
    EXPECT_NE(before.find("[IFD1]"), std::string::npos) << before;
    EXPECT_NE(exiftool_value(before, "IFD1", "ThumbnailImage"), "") << before;
    EXPECT_EQ(exiftool_value(before, "XMP-tiff", "Orientation"), "6") << before;
    EXPECT_NE(exiftool_value(before, "XMP-xmp", "ThumbnailImage"), "") << before;
    return path;
}

TEST(EncodeWebp, KeptMetadataHasNoThumbnailNoOrientationAndTheOutputSize) {
    TempDir temp;
    const std::string source = camera_jpeg_with_thumbnail(temp);
    const std::string out = temp.path("out");
    std::filesystem::create_directory(out);
    PrepSettings settings;
    settings.keep_metadata = true;
    settings.crop = Rect{10, 20, 300, 500};  // in the upright 400 x 600 picture
    settings.resize_long_edge = 400;
    BatchResult result =
        run_batch({source}, {"crop", out, 85, 4}, [&](const std::string&) { return settings; });
    // An ASSERT, since the next step reads the first written file.
    ASSERT_EQ(result.written.size(), 1u);

    const std::string tags = exiftool_tags(result.written[0]);
    EXPECT_EQ(tags.find("[IFD1]"), std::string::npos) << tags;
    EXPECT_EQ(tags.find("Thumbnail"), std::string::npos) << tags;
    // The search covers the whole listing, so an orientation left in either EXIF or XMP fails
    // here.
    EXPECT_EQ(tags.find("Orientation"), std::string::npos) << tags;
    // 300 x 500 fitted to 400: 240 x 400.
    EXPECT_EQ(exiftool_value(tags, "RIFF", "ImageWidth"), "240") << tags;
    // EXIF and XMP each keep their own copy of the pixel size. Both must give the size after
    // cropping and resizing, not the 600 x 400 of the source.
    EXPECT_EQ(exiftool_value(tags, "ExifIFD", "ExifImageWidth"), "240") << tags;
    EXPECT_EQ(exiftool_value(tags, "ExifIFD", "ExifImageHeight"), "400") << tags;
    EXPECT_EQ(exiftool_value(tags, "XMP-exif", "ExifImageWidth"), "240") << tags;
    EXPECT_EQ(exiftool_value(tags, "XMP-exif", "ExifImageHeight"), "400") << tags;
    // The rest of the shooting data stays.
    EXPECT_EQ(exiftool_value(tags, "IFD0", "Make"), "Testcam") << tags;
    EXPECT_EQ(exiftool_value(tags, "ExifIFD", "DateTimeOriginal"), "2021:05:06 07:08:09") << tags;
    EXPECT_NE(exiftool_value(tags, "GPS", "GPSLatitude"), "") << tags;
}

TEST(XmpForOutput, AttributeAndElementFormsAndOtherPrefixes) {
    // The packet holds the orientation once as an attribute and once as an element, uses both
    // kinds of quotes, and binds the exif namespace to the unusual prefix E. The size tags can
    // therefore be recognised only by their namespace.
    const std::string packet =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description "
        "xmlns:tiff='http://ns.adobe.com/tiff/1.0/' xmlns:E=\"http://ns.adobe.com/exif/1.0/\" "
        "tiff:Orientation=\"6\" tiff:OrientationNote='x' E:PixelXDimension='4000'>"
        "<E:PixelYDimension>3000</E:PixelYDimension><tiff:Orientation>8</tiff:Orientation>"
        "<tiff:Make>M</tiff:Make></rdf:Description></rdf:RDF></x:xmpmeta>";
    const std::string out = xmp_for_output(packet, 120, 90);
    // The "=" is part of the search text, because the bare name would also match
    // tiff:OrientationNote, which has to survive.
    EXPECT_EQ(out.find("tiff:Orientation="), std::string::npos) << out;
    EXPECT_EQ(out.find("<tiff:Orientation>"), std::string::npos) << out;
    EXPECT_NE(out.find("tiff:OrientationNote='x'"), std::string::npos) << out;
    // Only the value changes from 4000 to 120, while the prefix and the single quotes stay as they
    // were.
    EXPECT_NE(out.find("E:PixelXDimension='120'"), std::string::npos) << out;
    EXPECT_NE(out.find("<E:PixelYDimension>90</E:PixelYDimension>"), std::string::npos) << out;
    EXPECT_NE(out.find("<tiff:Make>M</tiff:Make>"), std::string::npos) << out;
    EXPECT_EQ(xmp_for_output("no xml at all"), "no xml at all");
}

TEST(SourceMetadata, HeicExifKeepsItsTagsButNotTheOrientation) {
    TempDir temp;
    const std::string path = temp.path("phone.heic");
    testing::write_image(path, 60, 40);
    const std::string command =
        "exiftool -q -overwrite_original -Orientation#=6 -Make=Phonecam -GPSLatitude=35.5 "
        "-GPSLatitudeRef=N '" +
        path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto metadata = source_metadata_for_webp(path);
    // `exif` is optional and is dereferenced next, so an empty one must end the test here.
    ASSERT_TRUE(metadata.exif);
    auto data = parse_exif(*metadata.exif);
    ASSERT_TRUE(data);
    EXPECT_FALSE(has_tag(data.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION));
    EXPECT_TRUE(has_tag(data.get(), EXIF_IFD_0, EXIF_TAG_MAKE));
    EXPECT_TRUE(has_tag(data.get(), EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE)));
}

TEST(SourceMetadata, UnreadableSourceGivesNothingAndCmykProfileStaysBehind) {
    TempDir temp;
    // A source that cannot be read gives empty fields instead of an exception.
    auto none = source_metadata_for_webp(temp.path("missing.jpg"));
    EXPECT_FALSE(none.icc || none.xmp || none.exif);

    const std::string cmyk = temp.path("cmyk.jpg");
    test_card(32, 32)
        .icc_export(VImage::option()->set("output_profile", "cmyk"))
        .jpegsave(cmyk.c_str());
    // Makes sure the JPEG does carry a profile. Otherwise the last check would pass without
    // testing anything.
    ASSERT_NE(VImage::new_from_file(cmyk.c_str()).get_typeof("icc-profile-data"), 0u);
    // The written pixels are sRGB RGB; a CMYK profile would misdescribe them.
    EXPECT_FALSE(source_metadata_for_webp(cmyk).icc);
}

TEST(ExifForOutput, BothBlockFormsAndJunk) {
    TempDir temp;
    const std::string path = temp.path("o.jpg");
    // The copy gives the test a header of its own to set fields on. jpegsave then writes both
    // fields into the file's EXIF block.
    VImage card = test_card(16, 16).copy();
    card.set("orientation", 3);
    card.set("exif-ifd0-Make", "Maker");
    card.jpegsave(path.c_str());
    std::string app1 = blob(VImage::new_from_file(path.c_str()), "exif-data");
    ASSERT_EQ(app1.substr(0, 6), std::string("Exif\0\0", 6));

    std::string from_app1 = exif_for_output(app1);
    // Cutting 6 bytes removes the "Exif" prefix and leaves the bare TIFF form. Both forms must
    // give identical output.
    std::string from_tiff = exif_for_output(app1.substr(6));
    ASSERT_FALSE(from_app1.empty());
    EXPECT_EQ(from_app1, from_tiff);
    auto data = parse_exif(from_app1);
    EXPECT_FALSE(has_tag(data.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION));
    EXPECT_TRUE(has_tag(data.get(), EXIF_IFD_0, EXIF_TAG_MAKE));

    EXPECT_EQ(exif_for_output(""), "");
    EXPECT_EQ(exif_for_output("garbage that is not exif"), "");
}

TEST(EncodeWebp, AlphaKeptAndQualityAndMethodMatter) {
    ensure_vips_started();
    VImage rgba = test_card(64, 64, 4);
    std::string webp = encode_webp(rgba, {85, 6, {}});
    VImage back = decode(webp);
    ASSERT_EQ(back.bands(), 4);
    // Averaging band 3 alone shows that the alpha values survived, not merely that a fourth band
    // exists.
    EXPECT_NEAR(back.extract_band(3).avg(), 200.0, 1.0);

    // The noise adds fine detail, so the quality setting has something to save on. Sums outside 0
    // to 255 are clipped by the cast to 8 bits.
    VImage photo = test_card(256, 256) + VImage::gaussnoise(256, 256) * 0.5;
    std::string low = encode_webp(photo.cast(VIPS_FORMAT_UCHAR), {10, 4, {}});
    std::string high = encode_webp(photo.cast(VIPS_FORMAT_UCHAR), {95, 4, {}});
    EXPECT_LT(low.size(), high.size());
    // The same image and settings encode to the same bytes: estimate and file agree.
    EXPECT_EQ(encode_webp(photo.cast(VIPS_FORMAT_UCHAR), {95, 4, {}}), high);
}

// The encoder tells how far it is, rising, and stops at once when told to: the caller gets no
// bytes, only the abandonment.
TEST(EncodeWebp, ProgressRisesAndAFalseAnswerAbandonsTheImage) {
    const VImage card = test_card(640, 480);
    WebpSaveParams params;
    std::vector<int> seen;
    const std::string whole = encode_webp(card, params, nullptr, [&](int percent) {
        seen.push_back(percent);
        return true;
    });
    EXPECT_EQ(whole, encode_webp(card, params));  // watching changes nothing
    // With fewer than three reports the check for rising order would say next to nothing.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GT(seen.back(), 50);

    // A limit of 0 refuses the very first report, while 30 refuses once encoding is under way.
    for (const int stop_at : {0, 1, 30}) {
        SCOPED_TRACE(stop_at);
        int asked_after_no = 0;
        bool said_no = false;
        EXPECT_THROW(encode_webp(card, params, nullptr,
                                 [&](int percent) {
                                     if (said_no) ++asked_after_no;
                                     // The refusal sticks: after one report at or above the limit,
                                     // each later answer would be no as well, and the counter
                                     // above would reveal that the encoder had asked again.
                                     said_no = said_no || percent >= stop_at;
                                     return !said_no;
                                 }),
                     EncodeAbandoned);
        EXPECT_EQ(asked_after_no, 0);
    }
}

TEST(EncodeWebp, TooLargeImageFailsWithMessage) {
    ensure_vips_started();
    // WebP allows at most 16383 pixels per side, so a width of 17000 must fail however small the
    // picture is. Adding 1 changes the pixel format, hence the cast back to 8 bits.
    VImage wide =
        (VImage::black(17000, 2, VImage::option()->set("bands", 3)) + 1).cast(VIPS_FORMAT_UCHAR);
    EXPECT_THROW(encode_webp(wide, {85, 0, {}}), std::runtime_error);
}

}  // namespace
}  // namespace pictorelle

namespace pictorelle {
namespace {

// A block whose Exif directory libexif will not take a new pixel-size tag into (found by
// fuzzing): the refused entry must not be touched after it is released.
TEST(ExifForOutput, RefusedDimensionTagIsNotUsedAfterRelease) {
    const unsigned char bytes[] = {
        0x49, 0x49, 0x2a, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x32, 0x01, 0x02, 0x00,
        0x14, 0x00, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x69, 0x87, 0x04, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x3a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x32, 0x30, 0x31, 0x39,
        0x3a, 0x31, 0x32, 0x3a, 0x33, 0x31, 0x20, 0x32, 0x33, 0x3a, 0x35, 0x39, 0x7f, 0x80,
        0x45, 0x00, 0x10, 0x61, 0x00, 0x00, 0x02, 0x00, 0x14, 0x00, 0x00, 0x00, 0x4c, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x30, 0x30, 0x30, 0x3a, 0x30, 0x30, 0x3a,
        0x30, 0x30, 0x20, 0x30, 0x30, 0x3a, 0x30, 0x30, 0x3a, 0x30, 0x30, 0x00};
    // The length is passed explicitly, because the block contains zero bytes that would otherwise
    // cut the string short.
    const std::string block(reinterpret_cast<const char*>(bytes), sizeof bytes);
    // Passing 64 and 48 asks for the pixel size to be updated, which is what leads to the refused
    // tag.
    const std::string out = exif_for_output(block, 64, 48);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.compare(0, 4, std::string("II*\0", 4)), 0);
    // Parsing the result again gives a block of the same kind: nothing was corrupted.
    EXPECT_FALSE(exif_for_output(out, 64, 48).empty());
}

}  // namespace
}  // namespace pictorelle
