#include <gtest/gtest.h>

#include <string>

#include "core/intake/image_probe.h"
#include "core/intake/integrity.h"
#include "fixtures.h"

namespace pictorelle {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

struct Sample {
    const char* name;
    ImageFormat format;
};

constexpr Sample SAMPLES[] = {
    {"a.jpg", ImageFormat::Jpeg}, {"b.png", ImageFormat::Png},   {"c.webp", ImageFormat::Webp},
    {"d.bmp", ImageFormat::Bmp},  {"e.heic", ImageFormat::Heif},
};

// Noise compresses badly, so the image data is the bulk of each file and any cut lands in it.
vips::VImage noisy(int width, int height) {
    return (vips::VImage::gaussnoise(width, height) * 2)
        .bandjoin(vips::VImage::gaussnoise(width, height))
        .bandjoin(vips::VImage::gaussnoise(width, height))
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

TEST(Integrity, WholeFilesPassAndEveryCutFails) {
    TempDir temp;
    for (const Sample& s : SAMPLES) {
        const std::string path = temp.path(s.name);
        testing::save_image(noisy(96, 64), path, testing::format_of_suffix(path));
        const std::string whole = read_bytes(path);
        EXPECT_EQ(structure_problem(whole, s.format), "") << s.name;
        // Cuts from just after the header to one byte short of the end.
        for (double fraction : {0.2, 0.5, 0.9}) {
            const std::size_t length = static_cast<std::size_t>(whole.size() * fraction);
            EXPECT_NE(structure_problem(whole.substr(0, length), s.format), "")
                << s.name << " cut to " << length << " of " << whole.size();
        }
        EXPECT_NE(structure_problem(whole.substr(0, whole.size() - 1), s.format), "")
            << s.name << " one byte short";
    }
}

TEST(Integrity, DamageInsideTheDataIsFoundWhereTheContainerTellsIt) {
    TempDir temp;
    const std::string png = temp.path("p.png");
    testing::save_image(noisy(64, 48), png, "png");
    std::string flipped = read_bytes(png);
    flipped[flipped.size() / 2] ^= 0x10;  // inside IDAT: the chunk CRC no longer matches
    EXPECT_EQ(structure_problem(flipped, ImageFormat::Png), "PNG chunk CRC mismatch");

    const std::string webp = temp.path("w.webp");
    testing::save_image(noisy(64, 48), webp, "webp");
    std::string grown = read_bytes(webp);
    grown[4] = static_cast<char>(static_cast<unsigned char>(grown[4]) + 2);  // RIFF size
    EXPECT_NE(structure_problem(grown, ImageFormat::Webp), "");

    // Progressive scans and restart markers are ordinary JPEG structure.
    const std::string jpg = temp.path("j.jpg");
    noisy(64, 48).jpegsave(
        jpg.c_str(), vips::VImage::option()->set("interlace", true)->set("restart_interval", 2));
    EXPECT_EQ(structure_problem(read_bytes(jpg), ImageFormat::Jpeg), "");
    // Bytes after the end of the image (some cameras append data) are no damage.
    EXPECT_EQ(structure_problem(read_bytes(jpg) + "trailer", ImageFormat::Jpeg), "");
}

TEST(Integrity, CutFileIsUnreadableAtIntake) {
    TempDir temp;
    const std::string png = temp.path("cut.png");
    testing::save_image(noisy(300, 200), png, "png");
    EXPECT_TRUE(inspect_image_file(png).readable);
    testing::resize_file(png, std::filesystem::file_size(png) * 3 / 4);
    const ImageInspection cut = inspect_image_file(png);
    EXPECT_FALSE(cut.readable);
    EXPECT_FALSE(cut.size.has_value());
    EXPECT_EQ(cut.file_size, std::filesystem::file_size(png));
}

}  // namespace
}  // namespace pictorelle
