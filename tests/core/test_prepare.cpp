/*
 * Checks the way from a source file to the pixels that get written: decoding, turning upright,
 * colour conversion, cropping, fitting to a long edge and stamping. Small steps such as
 * fitted_size and clamp_crop_rect are tested with exact numbers, while load_source_image and the
 * two output builders run on files made on the spot, including damaged JPEGs and hand-built ICC
 * profiles. Expected pixels mostly come from the same generated card, compared by mean difference
 * with a tolerance suited to the codec's loss. The HEIC orientation cases also need the exiftool
 * command on the machine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/convert/prepare.h"
#include "fixtures.h"

namespace pictorelle {
namespace {

using testing::TempDir;
using testing::test_card;
using testing::write_image;
using vips::VImage;

// Mean absolute difference per band value of two images of the same size.
double mean_difference(const VImage& a, const VImage& b) {
    // The absolute value comes before the average, so errors of opposite sign cannot cancel. The
    // average runs over pixels and bands together: an error of 3 in just one of three bands reads
    // as 1.
    return (a.cast(VIPS_FORMAT_FLOAT) - b.cast(VIPS_FORMAT_FLOAT)).abs().avg();
}

// The pointer from get_blob belongs to the image, so the bytes are copied out with their length.
// The result stays valid when the image was only a temporary, and zero bytes inside a profile do
// not cut it short.
std::string blob(const VImage& image, const char* name) {
    std::size_t size = 0;
    const void* data = image.get_blob(name, &size);
    return std::string(static_cast<const char*>(data), size);
}

// The longer edge becomes the limit and the other follows in proportion: 3001 x 2001 at 1000 gives
// 2001 * 1000 / 3001 = 666.8, so 667. A limit of 0 turns fitting off, and a picture already within
// the limit is not enlarged, as 800 x 600 at 1200 shows.
TEST(FitLongEdge, ExactSizes) {
    ensure_vips_started();
    struct Case {
        int w, h, limit, want_w, want_h;
    };
    const std::vector<Case> cases = {
        {4000, 3000, 1200, 1200, 900},  {800, 600, 1200, 800, 600},
        {1200, 1200, 1200, 1200, 1200}, {5000, 3, 1200, 1200, 1},
        {4000, 3000, 0, 4000, 3000},    {3000, 4000, 400, 300, 400},
        {2000, 5, 1000, 1000, 2},  // 2.5 goes to the even 2
        {2000, 7, 1000, 1000, 4},  // 3.5 goes to the even 4
        {3001, 2001, 1000, 1000, 667},  {1201, 1199, 1200, 1200, 1198},
    };
    for (const auto& c : cases) {
        VImage in = VImage::black(c.w, c.h, VImage::option()->set("bands", 3)) + 100;
        VImage out = fit_long_edge(in.cast(VIPS_FORMAT_UCHAR), c.limit, true);
        EXPECT_EQ(out.width(), c.want_w) << c.w << "x" << c.h << "@" << c.limit;
        EXPECT_EQ(out.height(), c.want_h) << c.w << "x" << c.h << "@" << c.limit;
        // The size computed without pixels has to match the size of the resized image, because
        // other code can then rely on the numbers alone.
        EXPECT_EQ(fitted_size(c.w, c.h, c.limit), std::make_pair(c.want_w, c.want_h));
        EXPECT_EQ(out.format(), VIPS_FORMAT_UCHAR);
        EXPECT_NEAR(out.avg(), 100.0, 0.5);  // a flat image stays flat: no ringing, no shift
    }
}

// The 200 columns shrink to 50, so the boundary between the halves falls at output column 25 and
// the loop looks at both sides of it. Averaging colour without weighting it by alpha would mix the
// hidden black into the white there.
TEST(FitLongEdge, TransparentPixelsDoNotBleedIntoEdges) {
    ensure_vips_started();
    // Left half opaque white, right half fully transparent black.
    VImage white = VImage::black(100, 100, VImage::option()->set("bands", 4)) + 255;
    VImage clear = VImage::black(100, 100, VImage::option()->set("bands", 4));
    VImage in = white.join(clear, VIPS_DIRECTION_HORIZONTAL).cast(VIPS_FORMAT_UCHAR);
    VImage out = fit_long_edge(in, 50, true);
    ASSERT_EQ(out.width(), 50);
    // Where alpha is partly there, the colour must still be white, not greyed by the black.
    for (int x = 20; x < 30; ++x) {
        std::vector<double> px = out.getpoint(x, 10);
        // Pixels with very little alpha are skipped: dividing the colour back out of such small
        // 8-bit numbers is too coarse to judge.
        if (px[3] > 20) {
            EXPECT_GE(px[0], 240) << "x=" << x << " alpha=" << px[3];
        }
    }
}

TEST(FitLongEdge, AlphaImagesAreRoundedNotTruncated) {
    ensure_vips_started();
    VImage noisy =
        (test_card(401, 299) + VImage::gaussnoise(401, 299) * 0.6).cast(VIPS_FORMAT_UCHAR);
    // A constant alpha of 255 sends the picture through the handling for transparent images
    // without changing what the colours should be, so a plain resize of the three colour bands can
    // serve as the reference.
    VImage opaque = noisy.bandjoin_const({255}).copy(
        VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // The height is 299 * 150 / 401 = 111.8, so 112. The two scales therefore differ slightly, 150
    // / 401 against 112 / 299, and the reference has to use both or it would not line up with the
    // output.
    const auto [w, h] = fitted_size(401, 299, 150);
    // The same Lanczos step in floating point: what 8-bit output should round to.
    VImage reference =
        noisy.cast(VIPS_FORMAT_DOUBLE)
            .resize(static_cast<double>(w) / 401, VImage::option()
                                                      ->set("vscale", static_cast<double>(h) / 299)
                                                      ->set("kernel", VIPS_KERNEL_LANCZOS3));
    VImage out = fit_long_edge(opaque, 150);
    ASSERT_EQ(out.width(), w);
    ASSERT_EQ(out.format(), VIPS_FORMAT_UCHAR);
    VImage colour = out.extract_band(0, VImage::option()->set("n", 3)).cast(VIPS_FORMAT_DOUBLE);
    // Truncation shows as a bias of about -0.5 on every channel.
    VImage expected = reference.round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
    // A signed mean is used on purpose, since mean_difference would hide the direction. Rounding
    // errors cancel out near 0, while truncation would land around -0.5, far outside the 0.1
    // allowed.
    EXPECT_NEAR((colour - expected.cast(VIPS_FORMAT_DOUBLE)).avg(), 0.0, 0.1);
}

// A negative corner moves the rectangle in without shrinking it: -5,-5 with 10 x 10 becomes 0,0
// with 10 x 10. An overhang on the far side is cut instead: from x = 95 only 5 of 50 columns
// remain. Where the 2 x 2 minimum would stick out, the corner moves back, so 99,99 becomes 98,98.
TEST(ClampCropRect, Table) {
    struct Case {
        Rect in;
        int w, h;
        Rect want;
    };
    const std::vector<Case> cases = {
        {{10, 20, 30, 40}, 100, 100, {10, 20, 30, 40}},
        {{-5, -5, 10, 10}, 100, 100, {0, 0, 10, 10}},
        {{95, 90, 50, 50}, 100, 100, {95, 90, 5, 10}},
        {{10, 10, 0, 1}, 100, 100, {10, 10, 2, 2}},  // at least 2 x 2
        {{99, 99, 1, 1}, 100, 100, {98, 98, 2, 2}},  // the minimum stays inside
        {{500, 500, 10, 10}, 100, 100, {98, 98, 2, 2}},
        {{0, 0, 10, 10}, 1, 1, {0, 0, 1, 1}},  // an image smaller than the minimum
    };
    for (const auto& c : cases) {
        Rect r = clamp_crop_rect(c.in, c.w, c.h);
        EXPECT_EQ(r, c.want) << c.in.x << "," << c.in.y << " " << c.in.w << "x" << c.in.h;
        EXPECT_LE(r.x + r.w, c.w);
        EXPECT_LE(r.y + r.h, c.h);
    }
}

TEST(LoadSourceImage, ExifOrientationAndUserRotation) {
    TempDir temp;
    // Stored landscape 300 x 200, to be shown turned a quarter clockwise (orientation 6).
    VImage stored = test_card(300, 200);
    VImage tagged = stored.copy();
    tagged.set("orientation", 6);
    const std::string path = temp.path("sideways.jpg");
    tagged.jpegsave(path.c_str(), VImage::option()->set("Q", 95));

    VImage upright = load_source_image(path, 0);
    EXPECT_EQ(upright.width(), 200);
    EXPECT_EQ(upright.height(), 300);
    // The reference is turned by hand from the untagged card, so both the size and the direction
    // of the turn are checked. The allowance of 3 covers the JPEG loss.
    EXPECT_LT(mean_difference(upright, stored.rot(VIPS_ANGLE_D90)), 3.0);
    // The tag has to go once the pixels are upright, or a program that honours it would turn the
    // picture again.
    EXPECT_EQ(upright.get_typeof("orientation"), 0u);

    // The user's turn is added to the EXIF one: 90 + 90 = 180 degrees, which brings back the
    // landscape size.
    VImage turned = load_source_image(path, 90);
    EXPECT_EQ(turned.width(), 300);
    EXPECT_EQ(turned.height(), 200);
    EXPECT_LT(mean_difference(turned, stored.rot(VIPS_ANGLE_D180)), 3.0);

    // -90 + 720 = 630 degrees, which is 270 after whole turns are taken off. With the 90 from EXIF
    // that makes a full circle, so the stored picture comes back. Negative angles and angles above
    // 360 are both accepted.
    VImage turned_back = load_source_image(path, -90 + 360 * 2);
    EXPECT_LT(mean_difference(turned_back, stored), 3.0);
}

// HEIF readers apply the container's irot/imir turns; an EXIF Orientation inside the file only
// restates them (phones write both), so it must not turn the picture a second time.
TEST(LoadSourceImage, HeicExifOrientationIsNotAppliedAgain) {
    TempDir temp;
    const std::string path = write_image(temp.path("phone.heic"), 300, 200);
    // The "#" makes exiftool take 6 as the raw tag value instead of a description.
    const std::string tag = "exiftool -q -overwrite_original -Orientation#=6 '" + path + "'";
    ASSERT_EQ(std::system(tag.c_str()), 0);
    // Reads the tag back and demands a line that is exactly 6. Without this check the test would
    // pass for the wrong reason if the tag had not been written.
    const std::string check = "exiftool -s3 -n -Orientation '" + path + "' | grep -qx 6";
    ASSERT_EQ(std::system(check.c_str()), 0) << "the fixture carries no EXIF orientation";

    // Applying the tag would give 200 x 300, so the unchanged size already shows that it was left
    // alone. The pixel comparison then catches a half turn, which would keep the size.
    VImage loaded = load_source_image(path, 0);
    EXPECT_EQ(loaded.width(), 300);
    EXPECT_EQ(loaded.height(), 200);
    EXPECT_LT(mean_difference(loaded, test_card(300, 200)), 6.0);
    // The user's own turn still applies.
    EXPECT_EQ(load_source_image(path, 90).height(), 300);
}

// The header alone tells the working image's size: EXIF turns (not a HEIC's restated one), then
// the user's quarter turns.
TEST(WorkingImageSize, EqualsTheDecodedWorkingImage) {
    TempDir temp;
    VImage sideways = test_card(300, 200);
    sideways.set("orientation", 6);
    const std::string tagged = temp.path("sideways.jpg");
    sideways.jpegsave(tagged.c_str(), VImage::option()->set("Q", 90));
    // Orientation 7 is a mirrored quarter turn, so 120 x 90 has to be reported as 90 x 120. It
    // covers the swap of width and height for a tag that is not a pure rotation.
    VImage mirrored = test_card(120, 90);
    mirrored.set("orientation", 7);
    const std::string transverse = temp.path("transverse.jpg");
    mirrored.jpegsave(transverse.c_str());
    const std::string heic = write_image(temp.path("phone.heic"), 300, 200);
    const std::string tag = "exiftool -q -overwrite_original -Orientation#=6 '" + heic + "'";
    ASSERT_EQ(std::system(tag.c_str()), 0);
    const std::vector<std::string> paths = {tagged, transverse, heic,
                                            write_image(temp.path("plain.png"), 64, 40),
                                            write_image(temp.path("plain.webp"), 33, 70)};
    for (const std::string& path : paths) {
        // -90 stands next to 270 because both mean the same turn and must give the same size.
        for (int rotation : {0, 90, 180, 270, -90}) {
            SCOPED_TRACE(path + " turned " + std::to_string(rotation));
            const VImage working = load_source_image(path, rotation);
            // The expectation is the decoded image itself, not fixed numbers, so the two functions
            // cannot drift apart when the orientation rules change.
            EXPECT_EQ(working_image_size(path, rotation),
                      std::make_pair(working.width(), working.height()));
        }
    }
    // A missing file and a file that is no picture both end in SourceLoadError, the same type that
    // load_source_image throws.
    EXPECT_THROW(working_image_size(temp.path("gone.jpg"), 0), SourceLoadError);
    EXPECT_THROW(working_image_size(testing::write_bytes(temp.path("junk.jpg"), "not an image"), 0),
                 SourceLoadError);
}

// A height of 24 shows that the frames are not stacked, as libvips does when it loads several
// pages, which would give 48. The second frame being a negative makes a wrong choice of frame
// stand out in the mean difference.
TEST(LoadSourceImage, AnimatedSourceGivesItsFirstFrame) {
    TempDir temp;
    // Frame 1 is the card, frame 2 its negative.
    const std::string path = testing::write_animated_webp(temp, "anim.webp", 32, 24);
    VImage loaded = load_source_image(path, 0);
    ASSERT_EQ(loaded.width(), 32);
    ASSERT_EQ(loaded.height(), 24);
    EXPECT_LT(mean_difference(loaded, test_card(32, 24)), 8.0);
}

TEST(LoadSourceImage, ModesBecomeEightBitRgbOrRgba) {
    TempDir temp;
    ensure_vips_started();
    VImage card = test_card(64, 48);

    const std::string grey = temp.path("grey.jpg");
    card.colourspace(VIPS_INTERPRETATION_B_W).jpegsave(grey.c_str());

    const std::string rgba = temp.path("rgba.png");
    test_card(64, 48, 4).pngsave(rgba.c_str());

    // Multiplying by 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535 and 100
    // becomes 25700. Scaling back down therefore has to return the card almost exactly.
    const std::string deep = temp.path("deep.png");
    (card.cast(VIPS_FORMAT_USHORT) * 257)
        .cast(VIPS_FORMAT_USHORT)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))
        .pngsave(deep.c_str(), VImage::option()->set("bitdepth", 16));

    // The conversion to CMYK uses the profile built into libvips. Its range of colours is smaller
    // and JPEG adds loss, which is why the later comparison allows 20.
    const std::string cmyk = temp.path("cmyk.jpg");
    card.icc_export(VImage::option()->set("output_profile", "cmyk")).jpegsave(cmyk.c_str());

    // Makes a two-band picture, grey plus a constant alpha of 128. Loading has to widen the grey
    // to three bands and carry the alpha over as the fourth.
    const std::string grey_alpha = temp.path("grey_alpha.png");
    card.extract_band(0)
        .bandjoin_const({128})
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W))
        .pngsave(grey_alpha.c_str());

    struct Case {
        std::string path;
        int bands;
    };
    // One grey band becomes three, four CMYK bands also become three, and a fourth band remains
    // only where it is alpha. Code behind the loader can thus take a fourth band for transparency.
    for (const Case& c :
         std::vector<Case>{{grey, 3}, {rgba, 4}, {deep, 3}, {cmyk, 3}, {grey_alpha, 4}}) {
        VImage img = load_source_image(c.path, 0);
        EXPECT_EQ(img.bands(), c.bands) << c.path;
        EXPECT_EQ(img.format(), VIPS_FORMAT_UCHAR) << c.path;
        EXPECT_EQ(img.width(), 64) << c.path;
    }
    // The 16-bit values are scaled, not clipped: the same picture as the 8-bit card.
    EXPECT_LT(mean_difference(load_source_image(deep, 0), card), 0.6);
    // CMYK comes back near the colours it was made from.
    EXPECT_LT(mean_difference(load_source_image(cmyk, 0), card), 20.0);
    EXPECT_NEAR(load_source_image(grey_alpha, 0).extract_band(3).avg(), 128.0, 0.01);
}

TEST(LoadSourceImage, PaletteWithTransparentEntryKeepsAlpha) {
    TempDir temp;
    ensure_vips_started();
    // Opaque red left half, fully transparent right half, written as a palette PNG.
    VImage red = VImage::black(16, 16, VImage::option()->set("bands", 4))
                     .linear({0, 0, 0, 0}, {255, 0, 0, 255});
    VImage clear = VImage::black(16, 16, VImage::option()->set("bands", 4));
    VImage image = red.join(clear, VIPS_DIRECTION_HORIZONTAL)
                       .cast(VIPS_FORMAT_UCHAR)
                       .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const std::string path = temp.path("palette.png");
    image.pngsave(path.c_str(), VImage::option()->set("palette", true));
    const std::string bytes = testing::read_bytes(path);
    // Both chunks must be in the file: PLTE holds the palette and tRNS its transparency. Otherwise
    // the encoder chose another PNG form and the test would not touch the palette case.
    ASSERT_NE(bytes.find("PLTE"), std::string::npos);
    ASSERT_NE(bytes.find("tRNS"), std::string::npos);

    VImage loaded = load_source_image(path, 0);
    ASSERT_EQ(loaded.bands(), 4);
    // Column 4 lies in the red half, columns 0 to 15, and column 24 in the transparent one.
    EXPECT_EQ(loaded.getpoint(4, 4)[3], 255);
    EXPECT_EQ(loaded.getpoint(4, 4)[0], 255);
    EXPECT_EQ(loaded.getpoint(24, 4)[3], 0);
}

TEST(LoadSourceImage, UnreadableSourcesFailWithFileName) {
    TempDir temp;
    const std::string good = write_image(temp.path("good.jpg"), 400, 300);
    const std::string broken = temp.path("broken.jpg");
    // Keeps only the first 2000 bytes, so the file begins as a proper JPEG and then breaks off.
    // Such a file must be refused, not shown with a part missing.
    testing::write_bytes(broken, testing::read_bytes(good).substr(0, 2000));
    const std::string text = testing::write_bytes(temp.path("text.png"), "not an image at all");

    for (const std::string& path : {broken, text, temp.path("missing.jpg")}) {
        try {
            load_source_image(path, 0);
            ADD_FAILURE() << "no error for " << path;
        } catch (const SourceLoadError& e) {
            // The message carries the bare file name without its folder, and the technical reason
            // stays apart in cause(), which must not be empty.
            EXPECT_EQ(std::string(e.what()),
                      "画像を読み込めません: " + std::filesystem::path(path).filename().string());
            EXPECT_FALSE(e.cause().empty());
        }
    }
}

// The byte offset just past the start-of-scan header, where the entropy-coded data begins.
std::size_t scan_data_start(const std::string& jpeg) {
    std::size_t sos = jpeg.find("\xFF\xDA");
    EXPECT_NE(sos, std::string::npos);
    // The casts keep bytes above 0x7F from turning negative, where char is signed, and spoiling
    // the sum.
    std::size_t length =
        static_cast<unsigned char>(jpeg[sos + 2]) << 8 | static_cast<unsigned char>(jpeg[sos + 3]);
    return sos + 2 + length;
}

// Damage has to be told from harmless oddities. libjpeg only warns in both cases and begins both
// warnings with "Corrupt JPEG data", so neither the mere presence of a warning nor that prefix is
// enough to refuse a file.
TEST(LoadSourceImage, DamagedScanDataFailsWhileBenignCameraQuirksPass) {
    TempDir temp;
    ensure_vips_started();
    // Detail all over, so that every part of the scan carries data. The noise is seeded: with
    // some noise the decoder runs through the gap and ends with only stray bytes before EOI.
    VImage noisy =
        (test_card(640, 480) + VImage::gaussnoise(640, 480, VImage::option()->set("seed", 7)) * 0.3)
            .cast(VIPS_FORMAT_UCHAR);
    const std::string good = temp.path("good.jpg");
    noisy.jpegsave(good.c_str(), VImage::option()->set("Q", 90));
    const std::string bytes = testing::read_bytes(good);
    const std::size_t data = scan_data_start(bytes);
    // Measured from the start of the scan data, not of the file, so the cut cannot fall into the
    // tables before it.
    const std::size_t middle = data + (bytes.size() - data) / 2;
    const std::string eoi = "\xFF\xD9";

    std::string huge = bytes;  // a small picture whose frame header claims 6300 x 6300
    std::size_t sof = huge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // In the frame header the height sits at offsets 5 and 6 from the marker and the width at 7
    // and 8, high byte first. 6300 is 24 * 256 + 156, so the bytes are 24 and 156. The scan then
    // runs out long before the claimed area is filled.
    huge[sof + 5] = huge[sof + 7] = static_cast<char>(6300 >> 8);
    huge[sof + 6] = huge[sof + 8] = static_cast<char>(6300 & 0xFF);

    const std::size_t dht = bytes.find("\xFF\xC4");
    const std::size_t sos = bytes.find("\xFF\xDA");
    struct Case {
        std::string name;
        std::string bytes;
        bool loads;
    };
    // The gap case needs more than 4000 bytes after the middle, or substr would throw; the noise
    // and the quality of 90 keep the file large. The zero bytes are given with an explicit length
    // because a string built from the bare literal would end at the first zero and insert nothing.
    const std::vector<Case> cases = {
        {"gap.jpg", bytes.substr(0, middle) + bytes.substr(middle + 4000), false},
        {"cut-with-eoi.jpg", bytes.substr(0, data + (bytes.size() - data) / 3) + eoi, false},
        {"claims-6300.jpg", huge, false},
        // What cameras and editors really write: stray bytes before a marker.
        {"junk-before-dht.jpg", bytes.substr(0, dht) + std::string("\0\0", 2) + bytes.substr(dht),
         true},
        {"junk-before-sos.jpg", bytes.substr(0, sos) + std::string("\0", 1) + bytes.substr(sos),
         true},
        {"junk-before-eoi.jpg", bytes.substr(0, bytes.size() - 2) + "pad" + eoi, true},
    };
    for (const Case& c : cases) {
        const std::string path = testing::write_bytes(temp.path(c.name), c.bytes);
        if (c.loads) {
            VImage loaded = load_source_image(path, 0);
            ASSERT_EQ(loaded.width(), 640) << c.name;
            // Loading is not enough: the stray bytes must leave the pixels as they are in the
            // undamaged file.
            EXPECT_LT(mean_difference(loaded, load_source_image(good, 0)), 0.01) << c.name;
        } else {
            try {
                load_source_image(path, 0);
                ADD_FAILURE() << "damaged " << c.name << " was accepted";
            } catch (const SourceLoadError& e) {
                EXPECT_EQ(std::string(e.what()), "画像を読み込めません: " + c.name);
                EXPECT_NE(e.cause().find("Corrupt JPEG data"), std::string::npos) << e.cause();
            }
        }
    }
}

TEST(LoadSourceImage, WideGamutProfileMovesToSrgbUnlessKept) {
    TempDir temp;
    ensure_vips_started();
    VImage card = test_card(32, 32);
    // The card's colours expressed in Display P3 numbers, with the P3 profile attached.
    VImage p3 = card.icc_transform(
        "p3", VImage::option()->set("input_profile", "srgb")->set("embedded", false));
    const std::string path = temp.path("p3.png");
    p3.pngsave(path.c_str());
    ASSERT_EQ(icc_colour_space(blob(VImage::new_from_file(path.c_str()), "icc-profile-data")),
              "RGB ");
    // Without a clear difference here, the converted and the kept result could not be told apart
    // and both checks below would pass with either behaviour.
    ASSERT_GT(mean_difference(p3, card), 3.0);  // the numbers really differ from sRGB ones

    // The last argument decides what happens to the numbers: false converts them to sRGB, true
    // leaves them as stored. PNG is lossless, so the kept ones may differ by only 0.01, while the
    // converted ones get room for two roundings to 8 bits.
    VImage moved = load_source_image(path, 0, false);
    EXPECT_LT(mean_difference(moved, card), 1.5);
    VImage kept = load_source_image(path, 0, true);
    EXPECT_LT(mean_difference(kept, p3), 0.01);
}

// A minimal ICC v2 display profile with a pure power curve of `gamma`: matrix and curves with
// the sRGB primaries for RGB, a single curve for grey.
std::string icc_profile(bool rgb, double gamma, const std::string& description) {
    auto be32 = [](std::string& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
    };
    // ICC stores such numbers as signed 16.16 fixed point: 1.0 becomes 65536 and 0.9642 becomes
    // 63190. Going through a signed integer first keeps negative values well defined.
    auto fixed = [&](std::string& out, double v) {
        be32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 65536))));
    };
    auto xyz = [&](double x, double y, double z) {
        std::string t = "XYZ ";
        be32(t, 0);
        fixed(t, x);
        fixed(t, y);
        fixed(t, z);
        return t;
    };
    // The stored length counts the closing zero, hence the + 1. The 78 zero bytes after the text
    // are the empty Unicode and script versions of the description, which the v2 layout requires
    // even when unused.
    std::string desc = "desc";
    be32(desc, 0);
    be32(desc, static_cast<std::uint32_t>(description.size() + 1));
    desc += description;
    desc.push_back('\0');
    desc += std::string(4 + 4 + 2 + 1 + 67, '\0');
    // A count of 1 means that the curve is a single exponent in 8.8 fixed point: a gamma of 1.0 is
    // stored as 256, the bytes 1 and 0. The two zeros at the end fill the tag up to 16 bytes.
    std::string curve = "curv";
    be32(curve, 0);
    be32(curve, 1);
    const auto g = static_cast<std::uint16_t>(std::lround(gamma * 256));
    curve.push_back(static_cast<char>(g >> 8));
    curve.push_back(static_cast<char>(g & 0xFF));
    curve += std::string(2, '\0');

    std::vector<std::pair<std::string, std::string>> tags = {{"desc", desc},
                                                             {"wtpt", xyz(0.9642, 1.0, 0.8249)}};
    if (rgb) {
        tags.insert(tags.end(), {{"rXYZ", xyz(0.4361, 0.2225, 0.0139)},
                                 {"gXYZ", xyz(0.3851, 0.7169, 0.0971)},
                                 {"bXYZ", xyz(0.1431, 0.0606, 0.7141)},
                                 {"rTRC", curve},
                                 {"gTRC", curve},
                                 {"bTRC", curve}});
    } else {
        tags.emplace_back("kTRC", curve);
    }
    std::string table;
    std::string data;
    // The data starts after the header, the 4-byte tag count and 12 bytes for each tag. RGB has 8
    // tags, so its data begins at 128 + 4 + 96 = 228; grey has 3 and begins at 168.
    std::uint32_t offset = 128 + 4 + 12 * static_cast<std::uint32_t>(tags.size());
    be32(table, static_cast<std::uint32_t>(tags.size()));
    // Each tag is padded to a multiple of four before its offset and size are noted, so that the
    // next one starts aligned. The description "sRGB linear" takes 102 bytes and grows to 104. The
    // offset must be written before the bytes are appended, while data.size() still marks the
    // start of this tag.
    for (auto& [name, bytes] : tags) {
        while (bytes.size() % 4) bytes.push_back('\0');
        table += name;
        be32(table, offset + static_cast<std::uint32_t>(data.size()));
        be32(table, static_cast<std::uint32_t>(bytes.size()));
        data += bytes;
    }
    // The pieces have to add up to exactly 128 bytes, because the offsets in the table count on
    // it. The total size comes first and is known only now that table and data are finished.
    std::string header;
    be32(header, static_cast<std::uint32_t>(128 + table.size() + data.size()));
    be32(header, 0);
    be32(header, 0x02100000);
    header += "mntr";
    header += rgb ? "RGB " : "GRAY";
    header += "XYZ ";
    header += std::string(12, '\0');
    header += "acsp";
    header += std::string(4 + 4 + 4 + 4 + 8 + 4, '\0');
    // Drops the 8 bytes of type name and reserved space, leaving the 12 bytes of the three numbers
    // that the header wants for its white point.
    header += xyz(0.9642, 1.0, 0.8249).substr(8);
    header += std::string(4 + 16 + 28, '\0');
    return header + table + data;
}

// Has the form of a libvips callback, and releases with g_free what with_profile allocated with
// g_memdup2; the two must stay paired.
int free_blob(void* data, void*) {
    g_free(data);
    return 0;
}

// A VImage passed by value still shares the image beneath it, so a real copy is made before
// metadata is set. The same rgb picture is used for two cases with different profiles, and without
// the copy the second would replace the first. The image takes over the duplicated bytes and frees
// them through free_blob.
VImage with_profile(VImage image, const std::string& profile) {
    image = image.copy();
    void* copy = g_memdup2(profile.data(), profile.size());
    image.set(VIPS_META_ICC_NAME, free_blob, copy, profile.size());
    return image;
}

TEST(BuildBaseImage, EveryEmbeddedProfileGoesToSrgbWhenTheOutputCarriesNone) {
    TempDir temp;
    ensure_vips_started();
    // 64 in linear light is 137 in sRGB numbers.
    const double linear_64 = 255.0 * (1.055 * std::pow(64.0 / 255.0, 1 / 2.4) - 0.055);
    VImage flat = (VImage::black(80, 60) + 64).cast(VIPS_FORMAT_UCHAR);
    VImage grey = flat.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    VImage rgb = VImage::bandjoin({flat, flat, flat})
                     .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // A wide-gamut colour: Display P3 numbers and their sRGB equivalent through the engine.
    VImage p3_numbers =
        (VImage::black(80, 60, VImage::option()->set("bands", 3)) +
         std::vector<double>{200, 120, 60})
            .cast(VIPS_FORMAT_UCHAR)
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // The small card is exported to P3 only to obtain the profile's bytes; its pixels are not
    // used. They are then attached to numbers that are already meant as P3, so no conversion takes
    // place.
    VImage p3 = with_profile(
        p3_numbers, blob(test_card(4, 4).icc_export(VImage::option()->set("output_profile", "p3")),
                         VIPS_META_ICC_NAME));
    std::vector<double> p3_in_srgb =
        p3_numbers.icc_transform("srgb", VImage::option()->set("input_profile", "p3"))
            .getpoint(5, 5);

    struct Case {
        std::string name;
        VImage image;
        std::vector<double> expected;  // with the metadata option off
        bool kept_with_metadata;       // the profile travels with the file instead
    };
    // The two linear RGB cases differ in nothing but the description text. Their equal results
    // show that a profile with "sRGB" in its name is not mistaken for plain sRGB. The grey profile
    // is converted even when metadata is kept, because it cannot describe a three-band output.
    const std::vector<Case> cases = {
        {"linear-rgb.png",
         with_profile(rgb, icc_profile(true, 1.0, "sRGB linear")),
         {linear_64, linear_64, linear_64},
         true},
        {"esrgb.png",
         with_profile(rgb, icc_profile(true, 1.0, "esRGB")),
         {linear_64, linear_64, linear_64},
         true},
        {"linear-grey.png",
         with_profile(grey, icc_profile(false, 1.0, "Linear Grey")),
         {linear_64, linear_64, linear_64},
         false},
        {"p3.png", p3, p3_in_srgb, true},
    };
    for (const Case& c : cases) {
        const std::string path = temp.path(c.name);
        c.image.pngsave(path.c_str());
        // If the profile had not reached the file, there would be nothing to convert and the
        // results below would say nothing.
        ASSERT_NE(VImage::new_from_file(path.c_str()).get_typeof(VIPS_META_ICC_NAME), 0u) << c.name;
        std::vector<double> source = VImage::new_from_file(path.c_str()).getpoint(5, 5);

        PrepSettings settings;
        settings.resize_long_edge = 40;
        // The same file is built with both settings. The picture is one flat colour, so shrinking
        // 80 x 60 to 40 x 30 cannot change it, and any difference in the pixel comes from the
        // colour handling.
        for (bool keep : {false, true}) {
            settings.keep_metadata = keep;
            VImage out = build_base_image_for_output(path, settings);
            ASSERT_EQ(out.width(), 40) << c.name;
            ASSERT_EQ(out.bands(), 3) << c.name;
            std::vector<double> px = out.getpoint(20, 15);
            for (int band = 0; band < 3; ++band) {
                // A kept profile means that the stored numbers pass through unchanged. A grey file
                // has just one stored number, so index 0 then serves all three output bands.
                double want = keep && c.kept_with_metadata
                                  ? source[static_cast<std::size_t>(source.size() == 1 ? 0 : band)]
                                  : c.expected[static_cast<std::size_t>(band)];
                EXPECT_NEAR(px[static_cast<std::size_t>(band)], want, 2.5)
                    << c.name << " band " << band << (keep ? " kept" : " dropped");
            }
        }
    }
}

TEST(IccProfile, ColourSpace) {
    ensure_vips_started();
    VImage card = test_card(4, 4);
    std::string srgb =
        blob(card.icc_export(VImage::option()->set("output_profile", "srgb")), "icc-profile-data");
    std::string p3 =
        blob(card.icc_export(VImage::option()->set("output_profile", "p3")), "icc-profile-data");
    std::string cmyk =
        blob(card.icc_export(VImage::option()->set("output_profile", "cmyk")), "icc-profile-data");
    // The field is always four characters long, so "RGB " includes its padding space. Data too
    // short to hold a header gives an empty string, not an error.
    EXPECT_EQ(icc_colour_space(p3), "RGB ");
    EXPECT_EQ(icc_colour_space(srgb), "RGB ");
    EXPECT_EQ(icc_colour_space(cmyk), "CMYK");
    EXPECT_EQ(icc_colour_space("short"), "");
}

TEST(BuildBaseImage, CropFirstThenFit) {
    TempDir temp;
    const std::string path = write_image(temp.path("big.png"), 3000, 2000);
    PrepSettings settings;
    // The crop is given in pixels of the full-size picture. Fitting first would leave a picture
    // only 400 wide, and a rectangle starting at column 500 would lie outside it. In the right
    // order 2000 x 1000 shrinks to 400 x 200.
    settings.crop = Rect{500, 400, 2000, 1000};
    settings.resize_long_edge = 400;
    VImage out = build_base_image_for_output(path, settings);
    EXPECT_EQ(out.width(), 400);
    EXPECT_EQ(out.height(), 200);
    // The cut-out's own content: the card's red ramp starts at column 500 of 3000.
    VImage expected = test_card(3000, 2000).extract_area(500, 400, 2000, 1000).resize(0.2);
    EXPECT_LT(mean_difference(out, expected), 2.0);

    // A limit of 0 switches off the fitting but not the crop, so the width is that of the
    // rectangle, not the 3000 of the file.
    settings.resize_long_edge = 0;
    EXPECT_EQ(build_base_image_for_output(path, settings).width(), 2000);
}

TEST(PrepareImageForOutput, StampGetsFittedImageAndFrozenOutputWins) {
    TempDir temp;
    const std::string path = write_image(temp.path("photo.jpg"), 1600, 1200);
    PrepSettings settings;
    settings.resize_long_edge = 800;
    int stamp_calls = 0;
    // The stamp sees the picture after fitting, 800 x 600 instead of 1600 x 1200, so marks can be
    // sized for the final output. The counter lives outside the lambda and shows how often it was
    // called.
    settings.stamp = [&](const VImage& image) {
        ++stamp_calls;
        EXPECT_EQ(image.width(), 800);
        EXPECT_EQ(image.height(), 600);
        // A stamp may hand back any mode; the result is still 8-bit RGB(A).
        return image.cast(VIPS_FORMAT_USHORT) * 256;
    };
    VImage out = prepare_image_for_output(path, settings);
    EXPECT_EQ(stamp_calls, 1);
    EXPECT_EQ(out.format(), VIPS_FORMAT_UCHAR);
    EXPECT_EQ(out.bands(), 3);

    // The frozen image differs from the photo in both size and band count, so it cannot be
    // confused with a fresh result. It comes back pixel for pixel at 50 x 40, neither fitted to
    // 800 nor stamped: the call count stays at 1 although the stamp is still set.
    auto frozen = std::make_shared<VImage>(test_card(50, 40, 4));
    settings.frozen_output = frozen;
    VImage copy = prepare_image_for_output(path, settings);
    EXPECT_EQ(stamp_calls, 1);
    EXPECT_EQ(copy.width(), 50);
    EXPECT_EQ(copy.bands(), 4);
    EXPECT_EQ(mean_difference(copy, *frozen), 0.0);
}

TEST(EnsureRgba, AddsOpaqueAlphaOnlyWhenMissing) {
    ensure_vips_started();
    VImage rgb = ensure_rgba(test_card(8, 8));
    EXPECT_EQ(rgb.bands(), 4);
    // A minimum of 255 proves that the added band is opaque throughout, not just on average. The
    // four-band card's alpha peaks at 200, so a maximum of 200 shows that existing transparency
    // was not overwritten.
    EXPECT_EQ(rgb.extract_band(3).min(), 255);
    VImage rgba = ensure_rgba(test_card(8, 8, 4));
    EXPECT_EQ(rgba.extract_band(3).max(), 200);
}

}  // namespace
}  // namespace pictorelle
