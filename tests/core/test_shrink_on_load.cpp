// Reduced decoding of JPEG and WebP sources: when it is used, that it changes no output size, and
// that the pixels stay within a level of the full decode's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <vips/vips8>

#include "core/convert/prepare.h"
#include "core/intake/image_loader.h"
#include "core/intake/source_file.h"
#include "fixtures.h"

namespace pictorelle {
namespace {

using testing::TempDir;
using vips::VImage;

TEST(ShrinkOnLoad, FactorTable) {
    struct Case {
        int width, height, out_w, out_h, shrink;
    };
    const Case cases[] = {
        {4000, 3000, 1200, 900, 2},    // a quarter would be 1000 x 750, below the output
        {6000, 4000, 1200, 800, 2},    // a quarter is 1500 x 1000: not twice the output
        {9600, 7200, 1200, 900, 4},    // a quarter is exactly twice the output
        {9599, 7200, 1200, 900, 2},    // one pixel short of that
        {19200, 14400, 1200, 900, 8},  // an eighth is twice the output
        {2400, 1800, 1200, 900, 2},    // exactly half
        {2399, 1800, 1200, 900, 1},    // a hair more than half: no reduction
        {1200, 900, 1200, 900, 1},     // no resize at all
        {3000, 4000, 900, 1200, 2},    // portrait
        {100, 100, 0, 0, 1},           // nothing to decode for
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shrink_on_load_factor(c.width, c.height, c.out_w, c.out_h), c.shrink)
            << c.width << "x" << c.height << " -> " << c.out_w << "x" << c.out_h;
    }
}

double mean_abs_difference(const VImage& a, const VImage& b) {
    return (a.cast(VIPS_FORMAT_FLOAT) - b.cast(VIPS_FORMAT_FLOAT)).abs().avg();
}

// Detail at every scale, like foliage, gravel or fabric in a photograph, with sharp-edged
// shapes on top, in colour.
VImage photo_like(int width, int height) {
    std::vector<VImage> bands;
    for (int i = 0; i < 3; ++i) {
        VImage surface = VImage::fractsurf(width, height, 2.4);
        double lo = surface.min(), hi = surface.max();
        bands.push_back((surface - lo) * (255.0 / (hi - lo)));
    }
    VImage img = VImage::bandjoin(bands).cast(VIPS_FORMAT_UCHAR);
    for (int i = 0; i < 12; ++i) {
        const int x = (i * 331) % (width - width / 8), y = (i * 197) % (height - height / 8);
        img.draw_rect({static_cast<double>(40 * i % 256), 255.0 - 20 * i, 0.0}, x, y, width / 9,
                      height / 11, VImage::option()->set("fill", true));
    }
    return img.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

struct Source {
    std::string path;
    int rotation;
};

// A reduced decode and the full one, side by side over photo-like sources in both formats, with
// EXIF orientation and the user's turns, and over the system's real wallpapers when it has any.
TEST(ShrinkOnLoad, OutputStaysWithinOneLevelOfTheFullDecode) {
    TempDir temp;
    ensure_vips_started();
    std::vector<Source> sources;
    VImage card = photo_like(3000, 2000);
    const std::string jpeg = temp.path("photo.jpg");
    card.jpegsave(jpeg.c_str(), VImage::option()->set("Q", 92));
    sources.push_back({jpeg, 0});
    VImage turned = card.copy();
    turned.set(VIPS_META_ORIENTATION, 6);
    const std::string jpeg6 = temp.path("photo-orient6.jpg");
    turned.jpegsave(jpeg6.c_str(), VImage::option()->set("Q", 92));
    sources.push_back({jpeg6, 90});
    const std::string webp = temp.path("photo.webp");
    photo_like(2600, 1900).webpsave(webp.c_str(), VImage::option()->set("Q", 92));
    sources.push_back({webp, 270});
    std::error_code ec;
    int real = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/share/backgrounds", ec)) {
        if (real == 3 || entry.path().extension() != ".jpg") continue;
        sources.push_back({entry.path().string(), 0});
        ++real;
    }

    for (const Source& source : sources) {
        for (int edge : {1200, 800, 300}) {
            PrepSettings settings;
            settings.rotation = source.rotation;
            settings.resize_long_edge = edge;
            VImage full = build_base_image_for_output(source.path, settings, false);
            VImage shrunk = build_base_image_for_output(source.path, settings, true);
            ASSERT_EQ(shrunk.width(), full.width()) << source.path;
            ASSERT_EQ(shrunk.height(), full.height()) << source.path;
            ASSERT_EQ(shrunk.bands(), full.bands()) << source.path;
            const double mae = mean_abs_difference(shrunk, full);
            const double worst =
                (shrunk.cast(VIPS_FORMAT_FLOAT) - full.cast(VIPS_FORMAT_FLOAT)).abs().max();
            VImage head = open_image(source.path, LoadMode::Header);
            std::printf("shrink-on-load %s %dx%d -> %dx%d (x1/%d): mean %.3f, max %.0f\n",
                        std::filesystem::path(source.path).filename().c_str(), head.width(),
                        head.height(), full.width(), full.height(),
                        shrink_on_load_factor(std::max(head.width(), head.height()),
                                              std::min(head.width(), head.height()),
                                              std::max(full.width(), full.height()),
                                              std::min(full.width(), full.height())),
                        mae, worst);
            EXPECT_LE(mae, 1.0) << source.path << " at " << edge;
            if (edge < SHRINK_ON_LOAD_MIN_EDGE) {
                EXPECT_EQ(mae, 0.0) << source.path;
            }
        }
    }
}

TEST(ShrinkOnLoad, CropsDecodeAtFullSize) {
    TempDir temp;
    ensure_vips_started();
    const std::string path = temp.path("photo.jpg");
    photo_like(2400, 1600).jpegsave(path.c_str(), VImage::option()->set("Q", 90));
    PrepSettings settings;
    settings.resize_long_edge = 300;
    settings.crop = Rect{301, 207, 1203, 901};
    VImage a = build_base_image_for_output(path, settings, true);
    VImage b = build_base_image_for_output(path, settings, false);
    EXPECT_EQ(a.width(), 300);
    EXPECT_EQ(mean_abs_difference(a, b), 0.0);
}

// Damaged data fails the reduced decode just as it fails the full one.
TEST(ShrinkOnLoad, DamagedSourcesStillFail) {
    TempDir temp;
    ensure_vips_started();
    VImage noisy = photo_like(1600, 1200);
    const std::string good_jpeg = temp.path("good.jpg");
    noisy.jpegsave(good_jpeg.c_str(), VImage::option()->set("Q", 90));
    const std::string good_webp = temp.path("good.webp");
    noisy.webpsave(good_webp.c_str(), VImage::option()->set("Q", 90));
    const std::string jpeg = testing::read_bytes(good_jpeg);
    const std::string webp = testing::read_bytes(good_webp);
    const std::size_t sos = jpeg.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    const std::size_t middle = sos + (jpeg.size() - sos) / 2;
    struct Case {
        std::string name, bytes;
    };
    const std::vector<Case> cases = {
        {"gap.jpg", jpeg.substr(0, middle) + jpeg.substr(middle + 4000)},
        {"cut-with-eoi.jpg", jpeg.substr(0, sos + (jpeg.size() - sos) / 3) + "\xFF\xD9"},
        {"cut.webp", webp.substr(0, webp.size() * 2 / 3)},
    };
    PrepSettings settings;
    settings.resize_long_edge = 600;  // decoded at half
    ASSERT_EQ(shrink_on_load_factor(1600, 1200, 600, 450), 2);
    for (const Case& c : cases) {
        const std::string path = testing::write_bytes(temp.path(c.name), c.bytes);
        for (bool shrink : {false, true}) {
            try {
                build_base_image_for_output(path, settings, shrink);
                ADD_FAILURE() << "damaged " << c.name << " was accepted, shrink " << shrink;
            } catch (const SourceLoadError& e) {
                EXPECT_EQ(std::string(e.what()), "画像を読み込めません: " + c.name);
            }
        }
    }
}

// JPEG pixels come from the program's own checked decode; at every reduction they and the
// metadata must be exactly what libvips' loader gives, for colour, grey and Adobe CMYK files,
// progressive ones and sizes that do not divide evenly.
TEST(JpegDecode, EqualsTheLibraryLoaderAtEveryReduction) {
    TempDir temp;
    ensure_vips_started();
    const VImage card = testing::test_card(1003, 757);
    const std::string colour = temp.path("colour.jpg");
    card.copy().jpegsave(
        colour.c_str(),
        VImage::option()->set("Q", 90)->set("interlace", true)->set("profile", "srgb"));
    const std::string grey = temp.path("grey.jpg");
    card.colourspace(VIPS_INTERPRETATION_B_W).jpegsave(grey.c_str());
    const std::string cmyk = temp.path("cmyk.jpg");
    card.icc_transform("cmyk").jpegsave(cmyk.c_str());
    const std::string oriented = temp.path("oriented.jpg");
    testing::save_image(
        card, oriented, "jpg",
        {{"exif-ifd0-Orientation", "6"}, {"exif-ifd2-DateTimeOriginal", "2021:05:06 07:08:09"}});

    for (const std::string& path : {colour, grey, cmyk, oriented}) {
        for (int shrink : {1, 2, 4, 8}) {
            SCOPED_TRACE(path + " at 1/" + std::to_string(shrink));
            const VImage ours = open_image(SourceFile(path), LoadMode::Full, shrink);
            const VImage library =
                VImage::jpegload(path.c_str(), VImage::option()->set("shrink", shrink));
            ASSERT_EQ(ours.width(), library.width());
            ASSERT_EQ(ours.height(), library.height());
            ASSERT_EQ(ours.bands(), library.bands());
            EXPECT_EQ(ours.interpretation(), library.interpretation());
            EXPECT_EQ((ours - library).abs().max(), 0.0);
            EXPECT_DOUBLE_EQ(ours.xres(), library.xres());
            for (const char* blob : {VIPS_META_EXIF_NAME, VIPS_META_ICC_NAME}) {
                ASSERT_EQ(ours.get_typeof(blob), library.get_typeof(blob)) << blob;
                if (library.get_typeof(blob) == 0) continue;
                std::size_t a = 0, b = 0;
                const void* x = ours.get_blob(blob, &a);
                const void* y = library.get_blob(blob, &b);
                EXPECT_EQ(std::string(static_cast<const char*>(x), a),
                          std::string(static_cast<const char*>(y), b))
                    << blob;
            }
            EXPECT_EQ(ours.get_typeof(VIPS_META_ORIENTATION),
                      library.get_typeof(VIPS_META_ORIENTATION));
            if (library.get_typeof(VIPS_META_ORIENTATION) != 0) {
                EXPECT_EQ(ours.get_int(VIPS_META_ORIENTATION),
                          library.get_int(VIPS_META_ORIENTATION));
            }
        }
    }
}

}  // namespace
}  // namespace pictorelle
