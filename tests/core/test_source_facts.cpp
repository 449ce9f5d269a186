/*
 * Checks what is learned about a source image from its file and how that is worded for the user.
 * Small images are written to a temporary folder with different formats, profiles and frame
 * counts, then inspected, and both the resulting facts and their text are compared. Further tests
 * follow the facts through adding files to a list, fix the wording of the expected output size,
 * and read profile names from ICC bytes built by hand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/intake/image_list.h"
#include "core/intake/image_probe.h"
#include "core/intake/source_facts.h"
#include "fixtures.h"

namespace pictorelle {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::test_card;

constexpr const char* GHOSTSCRIPT_ICC = "/usr/share/color/icc/ghostscript/";

// The test card with the profile file `name` attached as it is, pixels untouched.
vips::VImage with_profile_file(vips::VImage image, const std::string& name) {
    const std::string bytes = read_bytes(std::string(GHOSTSCRIPT_ICC) + name);
    // The parameter still shares its underlying image with the caller's card, so the profile goes
    // on a copy; otherwise later rows would inherit it.
    image = image.copy();
    // libvips takes its own copy of the bytes here, so the local string may go away while the
    // returned image lives on.
    vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, bytes.data(), bytes.size());
    return image;
}

TEST(SourceFacts, HeaderGivesFormatSizeColourAndFrames) {
    TempDir temp;
    // One file stands for the whole folder: its presence decides whether both rows marked
    // needs_ghostscript run.
    const bool have_ghostscript_profiles =
        std::filesystem::exists(std::string(GHOSTSCRIPT_ICC) + "a98.icc");
    const vips::VImage card = test_card(40, 30);
    const struct {
        const char* name;
        // Writes the sample and returns its path. The lambdas capture card and temp by reference,
        // so they must run while this test's locals exist.
        std::function<std::string(const std::string&)> write;
        ImageFormat format;
        ColourProfile colour;
        int frames;
        const char* colour_line;
        bool needs_ghostscript;
    } cases[] = {
        {"srgb.jpg",
         [&](const std::string& p) {
             // The card carries no profile of its own, so the input profile has to be named. The
             // transform then attaches the output profile, which is what the inspection finds.
             card.icc_transform("srgb", vips::VImage::option()->set("input_profile", "srgb"))
                 .jpegsave(p.c_str());
             return p;
         },
         ImageFormat::Jpeg, ColourProfile::Srgb, 1, "色: sRGB", false},
        {"untagged.jpg",
         [&](const std::string& p) {
             card.jpegsave(p.c_str());
             return p;
         },
         ImageFormat::Jpeg, ColourProfile::None, 1, "色: なし", false},
        {"p3.png",
         [&](const std::string& p) {
             card.icc_transform("p3", vips::VImage::option()->set("input_profile", "srgb"))
                 .pngsave(p.c_str());
             return p;
         },
         ImageFormat::Png, ColourProfile::DisplayP3, 1, "色: Display P3", false},
        {"adobe.png",
         [&](const std::string& p) {
             with_profile_file(card, "a98.icc").pngsave(p.c_str());
             return p;
         },
         ImageFormat::Png, ColourProfile::AdobeRgb, 1, "色: Adobe RGB", true},
        {"romm.png",
         [&](const std::string& p) {
             with_profile_file(card, "rommrgb.icc").pngsave(p.c_str());
             return p;
         },
         ImageFormat::Png, ColourProfile::Other, 1, "色: Artifex Software ROMMRGB ICC", true},
        {"grey.png",
         [&](const std::string& p) {
             // One band marked as B_W and saved without a profile: it must be reported as grey,
             // whereas the untagged colour JPEG is reported as having none.
             card.extract_band(0)
                 .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W))
                 .pngsave(p.c_str());
             return p;
         },
         ImageFormat::Png, ColourProfile::Grey, 1, "色: グレー", false},
        {"cmyk.jpg",
         [&](const std::string& p) {
             card.icc_transform("cmyk", vips::VImage::option()->set("input_profile", "srgb"))
                 .jpegsave(p.c_str());
             return p;
         },
         ImageFormat::Jpeg, ColourProfile::Cmyk, 1, "色: CMYK", false},
        {"cmyk-untagged.jpg",
         [&](const std::string& p) {
             vips::VImage cmyk =
                 card.icc_transform("cmyk", vips::VImage::option()->set("input_profile", "srgb"));
             // Drops the profile the transform attached, so CMYK has to be recognised from the
             // image itself.
             cmyk.remove(VIPS_META_ICC_NAME);
             cmyk.jpegsave(p.c_str());
             return p;
         },
         ImageFormat::Jpeg, ColourProfile::Cmyk, 1, "色: CMYK", false},
        {"anim.webp",
         [&](const std::string&) {
             return testing::write_animated_webp(temp, "anim.webp", 40, 30);
         },
         ImageFormat::Webp, ColourProfile::None, 2, "色: なし", false},
    };
    for (const auto& c : cases) {
        // Skipping comes before c.write, since writing these rows reads the profile files.
        if (c.needs_ghostscript && !have_ghostscript_profiles) continue;
        // The returned path is used because the animated row ignores the one it is given and names
        // its own file.
        const std::string path = c.write(temp.path(c.name));
        const ImageInspection found = inspect_image_file(path);
        // Stops here on an unreadable file, as the checks below would only compare meaningless
        // facts.
        ASSERT_TRUE(found.readable) << c.name;
        const SourceFacts& facts = found.facts;
        EXPECT_EQ(facts.format, c.format) << c.name;
        EXPECT_EQ(facts.width, 40) << c.name;
        // For the two-frame WebP this is the height of one frame, not 60 for both stacked.
        EXPECT_EQ(facts.height, 30) << c.name;
        EXPECT_EQ(facts.file_size, std::filesystem::file_size(path)) << c.name;
        EXPECT_EQ(facts.colour, c.colour) << c.name;
        EXPECT_EQ(facts.frames, c.frames) << c.name;

        const std::string text = source_facts_text(facts);
        EXPECT_NE(text.find("形式: " + std::string(image_format_name(c.format))), std::string::npos) << text;
        EXPECT_NE(text.find("サイズ: 40×30 px"), std::string::npos) << text;
        // A whole line, not the start of a longer one.
        EXPECT_NE(("\n" + text + "\n").find(std::string("\n") + c.colour_line + "\n"),
                  std::string::npos)
            << c.name << ": " << text;
        // Comparing two booleans tests both directions: the animation line must appear for two
        // frames and must be absent for the single-frame rows.
        EXPECT_EQ(text.find("アニメーション: 2 フレーム（最初のみ使用）") != std::string::npos,
                  c.frames == 2)
            << text;
        // No output size was passed, so no estimate may be shown.
        EXPECT_EQ(text.find("出力見込み"), std::string::npos) << text;
    }
}

TEST(SourceFacts, AddingKeepsTheFactsOfEachAddedImage) {
    TempDir temp;
    const std::string jpeg = testing::write_image(temp.path("a.jpg"), 20, 10);
    const std::string webp = testing::write_animated_webp(temp, "b.webp", 12, 8);
    // The missing file is left out without stopping the two good ones, so three paths give two
    // added entries.
    const AddFilesOutcome outcome = plan_add_files({}, {jpeg, webp, temp.path("missing.png")},
                                                   [](const std::string&) { return 0.0; });
    ASSERT_EQ(outcome.added, 2);
    ASSERT_EQ(outcome.facts.size(), 2u);
    // Facts are paired with the path as it stands in the resulting list, in the same order.
    EXPECT_EQ(outcome.facts[0].first, outcome.files[0]);
    EXPECT_EQ(outcome.facts[0].second.format, ImageFormat::Jpeg);
    EXPECT_EQ(outcome.facts[0].second.width, 20);
    EXPECT_EQ(outcome.facts[1].second.frames, 2);
    EXPECT_EQ(outcome.facts[1].second.height, 8);
}

TEST(SourceFacts, ExpectedOutputShowsItsReductionOrItsGrowth) {
    SourceFacts facts;
    facts.format = ImageFormat::Png;
    facts.width = 4000;
    facts.height = 3000;
    // A round 1000 KB makes the percentages below easy to follow. It is still under 1024 KB, so it
    // is shown in KB.
    facts.file_size = 1000 * 1024;
    facts.colour = ColourProfile::Srgb;
    EXPECT_EQ(source_facts_text(facts),
              "形式: PNG\nサイズ: 4000×3000 px\nファイル: 1000.0 KB\n色: sRGB");
    // 250 of 1000 KB leaves a quarter, hence a 75% reduction.
    EXPECT_EQ(source_facts_text(facts, 250 * 1024),
              "形式: PNG\nサイズ: 4000×3000 px\nファイル: 1000.0 KB\n色: sRGB\n"
              "出力見込み: 250.0 KB（75% 削減）");
    // 1200 KB is 1.17 MB, shown as 1.2 MB, and 1200 / 1000 is 20% growth, which has its own
    // wording instead of a negative reduction.
    EXPECT_EQ(source_facts_text(facts, 1200 * 1024),
              "形式: PNG\nサイズ: 4000×3000 px\nファイル: 1000.0 KB\n色: sRGB\n"
              "出力見込み: 1.2 MB（元より 20% 増えます）");
    // Nothing to compare with: no line rather than a wrong one.
    EXPECT_EQ(source_facts_text(facts, 0).find("出力見込み"), std::string::npos);
}

TEST(SourceFacts, ProfileDescriptionsOfBothVersionsAreRead) {
    // A v4 profile names itself in a multi-localised record; a damaged tag table names nothing.
    std::string icc(132, '\0');
    // Bytes 16 to 19 of the 128-byte ICC header hold the colour space signature.
    std::memcpy(icc.data() + 16, "RGB ", 4);
    const auto be32 = [](std::uint32_t v) {
        // ICC numbers are big-endian. The braced list keeps zero bytes, where building from a C
        // string would stop at the first one.
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    const std::u16string name = u"Display P3";
    std::string utf16;
    for (char16_t c : name) utf16 += std::string{static_cast<char>(c >> 8), static_cast<char>(c)};
    // One record of 12 bytes: language and country, text length in bytes, and text offset from the
    // start of "mluc". The 16 bytes before the record plus its 12 give the offset 28.
    std::string mluc = "mluc" + be32(0) + be32(1) + be32(12) + "enUS" +
                       be32(static_cast<std::uint32_t>(utf16.size())) + be32(28) + utf16;
    // The tag count follows the header at byte 128.
    icc.replace(128, 4, be32(1));
    // The single tag entry fills bytes 132 to 143, so its data starts at 144. The data is 48 bytes
    // long: 28 before the text and 20 for ten UTF-16 characters.
    icc += "desc" + be32(144) + be32(static_cast<std::uint32_t>(mluc.size()));
    icc += mluc;
    const auto* bytes = reinterpret_cast<const unsigned char*>(icc.data());
    EXPECT_EQ(icc_profile_description(bytes, icc.size()), "Display P3");
    EXPECT_EQ(classify_colour(bytes, icc.size(), false, false), ColourProfile::DisplayP3);
    // At 150 bytes the tag entry is whole but its data is cut after six bytes, so the length must
    // be checked before reading.
    EXPECT_EQ(icc_profile_description(bytes, 150), "");
    std::string broken = icc;
    // Overwrites the tag's offset field. Added to the size of 48 in 32 bits, 0xFFFFFFF0 wraps
    // round to 32, which would pass a simple end-of-data check.
    broken.replace(136, 4, be32(0xFFFFFFF0u));
    EXPECT_EQ(icc_profile_description(reinterpret_cast<const unsigned char*>(broken.data()),
                                      broken.size()),
              "");
}

}  // namespace
}  // namespace pictorelle
