/*
 * Renders text and logo stamps with installed fonts and generated images, then checks the
 * resulting pixels by exact value or by the box of visible alpha. Settings come from a helper or
 * are filled in by hand, and after a text or logo flag changes, recompute_stamp_switches runs
 * before they are used. They then pass through the text or logo renderer, the overlay builder, the
 * preview builders or the compositor, and small alpha helpers reduce the result to numbers. The
 * environment, the font configuration and the shared logo cache are process-wide state, so the
 * test that swaps the font configuration restores it before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/convert/prepare.h"
#include "core/stamp/fonts.h"
#include "core/stamp/render.h"
#include "fixtures.h"

using namespace pictorelle;
using pictorelle::testing::TempDir;
using pictorelle::testing::test_card;
using vips::VImage;

namespace {

// The default position is the centre of the last cell in a six by six grid: column 5 and row 5
// give (5 + 0.5) / 6 = 11/12 on both axes. Tests that rely on the stamp sitting at the bottom
// right depend on this default.
StampSettings text_stamp(const std::string& text, NormalizedPosition at = {11.0 / 12, 11.0 / 12}) {
    StampSettings s;
    s.stamp_text_enabled = true;
    recompute_stamp_switches(s);
    s.stamp_text = text;
    s.stamp_text_position = at;
    return s;
}

// Solid-colour RGBA logo written as PNG.
std::string write_logo(const TempDir& temp, const std::string& name, int w, int h,
                       int alpha = 255) {
    // Adding the constants to a black image gives a floating-point image, so it is cast back to 8
    // bits before saving. The sRGB tag makes the fourth band count as alpha in the PNG.
    VImage logo = (VImage::black(w, h, VImage::option()->set("bands", 4)) +
                   std::vector<double>{230, 20, 20, static_cast<double>(alpha)})
                      .cast(VIPS_FORMAT_UCHAR)
                      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const std::string path = temp.path(name);
    logo.pngsave(path.c_str());
    return path;
}

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // right/bottom exclusive
    bool empty = true;
};

// Bounding box of pixels with non-zero alpha.
Box alpha_box(const VImage& rgba) {
    // The box starts inverted, with left and top at the image size and right and bottom at -1, so
    // the first visible pixel sets all four sides through min and max. One pixel at (10, 5) gives
    // 10, 5, 11, 6. With no visible pixel the inverted values remain, so callers that may meet a
    // blank image must test empty first.
    const RgbaPixels px = rgba_pixels_of(rgba);
    Box b{px.width, px.height, -1, -1, true};
    for (int y = 0; y < px.height; ++y) {
        for (int x = 0; x < px.width; ++x) {
            if (px.data[(static_cast<std::size_t>(y) * px.width + x) * 4 + 3] == 0) continue;
            b.left = std::min(b.left, x);
            b.top = std::min(b.top, y);
            b.right = std::max(b.right, x + 1);
            b.bottom = std::max(b.bottom, y + 1);
            b.empty = false;
        }
    }
    return b;
}

// Alpha is every fourth byte starting at index 3. A buffer without pixels gives 0.
int max_alpha(const RgbaPixels& px) {
    int m = 0;
    for (std::size_t i = 3; i < px.data.size(); i += 4) m = std::max<int>(m, px.data[i]);
    return m;
}

// Counts exact matches, so partly covered pixels along glyph edges are not counted unless they
// happen to hold the value. That is why callers compare against a modest lower bound instead of an
// exact area.
int count_alpha(const RgbaPixels& px, int value) {
    int n = 0;
    for (std::size_t i = 3; i < px.data.size(); i += 4) n += px.data[i] == value;
    return n;
}

}  // namespace

TEST(StampFonts, TableKeysResolveToInstalledJapaneseFaces) {
    // This machine has the Noto CJK and IPA fonts the install script brings.
    const auto options = available_stamp_font_options();
    ASSERT_FALSE(options.empty());
    std::vector<std::string> keys;
    for (const auto& [label, key] : options) keys.push_back(key);
    EXPECT_NE(std::find(keys.begin(), keys.end(), "msgothic"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "msmincho"), keys.end());
    // "meiryo" and "yugothic" fall to the same look-alike face: only the first is offered.
    const auto meiryo = resolve_stamp_font_candidate("meiryo");
    const auto yugothic = resolve_stamp_font_candidate("yugothic");
    // Both results are dereferenced below, so a missing candidate has to end the test here.
    ASSERT_TRUE(meiryo && yugothic);
    if (*meiryo == *yugothic) {
        EXPECT_EQ(std::count(keys.begin(), keys.end(), "yugothic"), 0);
    }
    EXPECT_EQ(preferred_stamp_font_key(), keys.front());
    // An unknown key gets the same candidate list as "yugothic", which makes that key the common
    // default for bad input.
    EXPECT_EQ(stamp_font_candidates("nonsense"), stamp_font_candidates("yugothic"));
    // The Windows folder rule.
    setenv("WINDIR", "D:\\Win\\", 1);
    // WINDIR ends in a backslash here, and the result must still have a single separator before
    // Fonts.
    EXPECT_EQ(windows_fonts_dir(), "D:\\Win\\Fonts");
    unsetenv("WINDIR");
    EXPECT_EQ(windows_fonts_dir(), "C:\\Windows\\Fonts");
}

TEST(StampText, JapaneseLatinDigitsAndSymbolsAllHaveGlyphs) {
    const std::string text = "札幌 2026 ©「ｒ」";
    for (const char* key : {"meiryo", "yugothic", "msgothic", "msmincho"}) {
        // Each key must load a real face. Without one, the glyph check would concern the built-in
        // font and say nothing about the key.
        const StampFontChoice font = load_stamp_font(40, key);
        ASSERT_TRUE(font.face) << key;
        EXPECT_TRUE(missing_glyphs(text, font).empty()) << key;
        const RenderedText r =
            render_stamp_text(text, font, {{255, 255, 255}, 255, {0, 0, 0}, 255, 2});
        // Nine glyphs of about 40 pixels: clearly more than a few boxes wide.
        EXPECT_GT(r.ink.width(), 200) << key;
        EXPECT_GT(r.ink.height(), 30) << key;
    }
}

// Image height is not compared on its own: with equal widths and four bytes per pixel, equal data
// implies equal height. The ink rectangle is compared too, because identical pixels could still be
// reported at another offset.
bool same_pixels(const RenderedText& a, const RenderedText& b) {
    return a.ink == b.ink && a.image.width == b.image.width && a.image.data == b.image.data;
}

TEST(StampText, CharactersTheFontLacksDrawFromAnInstalledFontThatHasThem) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows fonts folder has no font registry to ask";
#endif
    const StampTextStyle style{{255, 255, 255}, 255, {0, 0, 0}, 255, 2};
    const StampFontChoice font = load_stamp_font(40, "msgothic");
    ASSERT_TRUE(font.face);
    // Armenian, Hebrew and an emoji: the IPA font has none of them, DejaVu Sans has all three.
    std::vector<RenderedText> drawn;
    for (const char* text : {"Ա", "א", "😀"}) {
        SCOPED_TRACE(text);
        // Yields the first character the chosen font lacks, or a zero character when it lacks
        // none. The zero serves as the signal to skip.
        const char32_t c = [&] {
            const auto missing = missing_glyphs(text, font);
            return missing.empty() ? U'\0' : missing.front();
        }();
        // A skip inside the loop leaves the whole test, not just this round. The comparisons after
        // the loop can therefore index drawn[0] to drawn[2] without checking its size.
        if (c == U'\0') GTEST_SKIP() << "the chosen font has the character";
        const std::optional<FontFace> fallback = fallback_font_for(c);
        if (!fallback) GTEST_SKIP() << "no installed font has the character";
        const RenderedText r = render_stamp_text(text, font, style);
        EXPECT_TRUE(r.image.has_ink());
        // Exactly the fallback font's glyph, not the chosen font's box.
        EXPECT_TRUE(same_pixels(r, render_stamp_text(text, {fallback, 40}, style)));
        drawn.push_back(r);
    }
    // Boxes would all look alike.
    EXPECT_FALSE(same_pixels(drawn[0], drawn[1]));
    EXPECT_FALSE(same_pixels(drawn[1], drawn[2]));
    // Within a line the fallback glyph takes its place after the font's own glyphs.
    const RenderedText mixed = render_stamp_text("札幌Ա", font, style);
    const RenderedText own = render_stamp_text("札幌", font, style);
    // A fallback glyph drawn on top of the earlier ones would leave the width nearly unchanged.
    // Half of its own ink width is asked for, which leaves room for differences in spacing and
    // side bearings.
    EXPECT_GT(mixed.ink.width(), own.ink.width() + drawn[0].ink.width() / 2);
}

TEST(StampText, ControlCharactersAreLeftOut) {
    const StampTextStyle style{{255, 255, 255}, 255, {0, 0, 0}, 255, 2};
    // A font choice without a face selects the built-in font, and it has to carry that font's own
    // pixel size.
    const StampFontChoice builtin{std::nullopt, builtin_font_pixel_size()};
    for (const StampFontChoice& font : {load_stamp_font(40, "msgothic"), builtin}) {
        SCOPED_TRACE(font.face ? font.face->path : "built-in font");
        const RenderedText plain = render_stamp_text("AB", font, style);
        // The literals are split after the hex escapes because such an escape takes in every hex
        // digit that follows: "\x1BB" would be read as one number. The list also covers controls
        // encoded in several UTF-8 bytes and controls at both ends of the text.
        for (const char* text : {"A\tB", "A\nB",
                                 "A\x01\x1B"
                                 "B",
                                 "A\x7F"
                                 "B",
                                 "A\u0085B", "A\u2028B", "\rAB\x1F"}) {
            EXPECT_TRUE(same_pixels(render_stamp_text(text, font, style), plain))
                << ::testing::PrintToString(std::string(text));
        }
    }
}

// The region spans x from 50 to 350 and y from 40 to 240. A stamp asked for at an extreme corner
// must be pushed inward until its visible ink, not some padded image box, meets the region's edge
// exactly.
TEST(StampText, InkTouchesTheClampedEdgeAndNothingLeavesTheRegion) {
    const VImage image = test_card(400, 300);
    const Rect region{50, 40, 300, 200};
    struct Corner {
        NormalizedPosition at;
        bool right, bottom;
    };
    const Corner corners[] = {{{0.0, 0.0}, false, false},
                              {{1.0, 0.0}, true, false},
                              {{0.0, 1.0}, false, true},
                              {{1.0, 1.0}, true, true}};
    for (const Corner& c : corners) {
        SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y));
        StampSettings s = text_stamp("Pictorelle 札幌", c.at);
        const auto overlay = build_stamp_overlay(image, s, region);
        ASSERT_TRUE(overlay);
        // The overlay has the size of the whole image even when a region is given, so its
        // coordinates need no shift before they are compared with the region.
        EXPECT_EQ(overlay->width(), 400);
        EXPECT_EQ(overlay->bands(), 4);
        const Box b = alpha_box(*overlay);
        ASSERT_FALSE(b.empty);
        // One line checks either side: for a right-hand corner the exclusive right edge must be 50
        // + 300 = 350, otherwise the left edge must be 50. The next line does the same vertically
        // with 240 and 40.
        EXPECT_EQ(c.right ? b.right : b.left, c.right ? region.x + region.w : region.x);
        EXPECT_EQ(c.bottom ? b.bottom : b.top, c.bottom ? region.y + region.h : region.y);
        EXPECT_GE(b.left, region.x);
        EXPECT_GE(b.top, region.y);
        EXPECT_LE(b.right, region.x + region.w);
        EXPECT_LE(b.bottom, region.y + region.h);
    }
    // Corner cells of the grid on the whole image: the ink box centres on the cell centre when
    // it fits, and is pushed against the edge when it does not.
    StampSettings s = text_stamp("Ab", stamp_normalized_position_from_index(35));
    const Box b = alpha_box(*build_stamp_overlay(image, s));
    // The cell centre lies at about (366.67, 275). An ink box 60 pixels high would start at 275 -
    // 30 = 245 and end at 305, so the limit 300 - 60 = 240 wins; one 20 pixels high fits and
    // starts at 265.
    const double cx = 400 * 11.0 / 12, cy = 300 * 11.0 / 12;
    EXPECT_EQ(b.left, round_half_even(cx - (b.right - b.left) / 2.0));
    EXPECT_EQ(b.top,
              std::min(round_half_even(cy - (b.bottom - b.top) / 2.0), 300 - (b.bottom - b.top)));
}

// At 50 percent the fill is 127.5 rounded to 128, while the outline does not go below 170 so that
// the text stays readable. The strongest alpha is therefore the outline's until the fill passes
// 170.
TEST(StampText, OpacityGivesFillAndOutlineAlphas) {
    StampSettings s = text_stamp("札幌 HELLO");
    s.stamp_opacity = 50;
    auto half = render_text_stamp(s, 1000, 600);
    ASSERT_TRUE(half);
    EXPECT_EQ(max_alpha(half->image), 170);
    EXPECT_GT(count_alpha(half->image, 128), 20);  // glyph bodies
    EXPECT_GT(count_alpha(half->image, 170), 20);  // outlines
    s.stamp_opacity = 100;
    auto full = render_text_stamp(s, 1000, 600);
    EXPECT_GT(count_alpha(full->image, 255), 40);
    // Opacity read from a damaged store is limited to 10..100.
    s.stamp_opacity = -5;
    // An opacity of -5 counts as 10, where the fill is only 26, so the maximum seen here is again
    // the outline's floor of 170.
    EXPECT_EQ(max_alpha(render_text_stamp(s, 1000, 600)->image), 170);
    s.stamp_opacity = 900;
    EXPECT_EQ(max_alpha(render_text_stamp(s, 1000, 600)->image), 255);

    // Orange draws with a black outline, red with a white one.
    s.stamp_text_color = "orange";
    // The opacity is still 900 from the step above and counts as 100, so the outline is fully
    // opaque and the test for alpha 255 below can find it.
    const RgbaPixels orange = render_text_stamp(s, 1000, 600)->image;
    bool black_seen = false;
    for (std::size_t i = 0; i < orange.data.size(); i += 4) {
        // Blue is left out because it cannot tell the two colours apart: orange is (251, 133, 0),
        // so its blue is zero just like that of black. Red and green decide.
        black_seen |= orange.data[i + 3] == 255 && orange.data[i] == 0 && orange.data[i + 1] == 0;
    }
    EXPECT_TRUE(black_seen);
}

// The patch a view lays over a large source holds exactly what the source-sized overlay holds,
// and nothing of that overlay lies outside it.
TEST(StampTrimPreview, PatchIsTheOverlayCutToItsStamps) {
    TempDir temp;
    StampLogoCache cache;
    StampSettings text_only = text_stamp("札幌 2026");
    StampSettings both = text_stamp("札幌 2026", {0.1, 0.1});
    both.stamp_logo_enabled = true;
    recompute_stamp_switches(both);
    both.stamp_logo_path = write_logo(temp, "logo.png", 100, 50);
    both.stamp_logo_position = {0.9, 0.9};
    struct Case {
        const char* name;
        StampSettings settings;
        Rect crop;
        // Set where the patch must stay small. With two stamps far apart, one rectangle around
        // both covers much of the source, so no size limit applies.
        bool small;  // a single stamp needs only a small part of the source
    };
    // A 4000 by 3000 crop prepared for a long edge of 1200 is scaled by 10/3 between output and
    // source. The third case uses a crop away from the origin, so a patch offset measured from the
    // crop instead of the source would show up.
    for (const Case& c : {Case{"text in a corner", text_only, {0, 0, 4000, 3000}, true},
                          Case{"text and logo far apart", both, {0, 0, 4000, 3000}, false},
                          Case{"inside a crop", both, {1000, 500, 2000, 1500}, false}}) {
        SCOPED_TRACE(c.name);
        const auto overlay =
            build_trim_preview_stamp_overlay(test_card(4000, 3000), c.crop, c.settings, 1200, cache);
        const auto patch =
            build_trim_preview_stamp_patch(4000, 3000, c.crop, c.settings, 1200, cache);
        ASSERT_TRUE(overlay && patch);
        const VImage& p = patch->image;
        ASSERT_EQ(p.bands(), 4);
        if (c.small) {
            // One twentieth of the source is 600000 pixels.
            EXPECT_LT(p.width() * p.height(), 4000 * 3000 / 20);
        }
        // The patch offset is in source coordinates, so the same rectangle can be cut straight out
        // of the full overlay. A maximum absolute difference of zero means that every band of
        // every pixel agrees.
        const VImage same_place = overlay->extract_area(patch->x, patch->y, p.width(), p.height());
        EXPECT_EQ((same_place - p).abs().max(), 0.0);
        const Box b = alpha_box(*overlay);
        // The overlay's visible box has to lie within the patch. Equality inside the patch alone
        // would not notice a stamp that the patch had cut off.
        EXPECT_GE(b.left, patch->x);
        EXPECT_GE(b.top, patch->y);
        EXPECT_LE(b.right, patch->x + p.width());
        EXPECT_LE(b.bottom, patch->y + p.height());
    }

    StampSettings off = text_only;
    off.stamp_text_enabled = false;
    recompute_stamp_switches(off);
    // With no stamp to draw the result is empty instead of a blank patch, so callers must test it
    // before use.
    EXPECT_FALSE(build_trim_preview_stamp_patch(4000, 3000, {0, 0, 4000, 3000}, off, 1200, cache));
}

TEST(StampLogo, SizeOpacityAndLayering) {
    TempDir temp;
    StampLogoCache cache;
    StampSettings s;
    s.stamp_logo_enabled = true;
    recompute_stamp_switches(s);
    s.stamp_logo_path = write_logo(temp, "logo.png", 100, 50);
    s.logo_size_key = "large";
    auto big = render_logo_stamp(s, 4000, 3000, cache);
    ASSERT_TRUE(big);
    // Large takes 20 percent of the longer side: 4000 gives 800, and the 100 by 50 logo keeps its
    // 2:1 shape, hence 400.
    EXPECT_EQ(big->width, 800);
    EXPECT_EQ(big->height, 400);
    s.logo_size_key = "small";
    auto small = render_logo_stamp(s, 200, 100, cache);
    // Small takes 10 percent, which is 20 for a longer side of 200, and the minimum of 48 replaces
    // it. The height follows the logo's shape as 24.
    EXPECT_EQ(small->width, 48);
    EXPECT_EQ(small->height, 24);
    s.stamp_opacity = 50;
    auto faded = render_logo_stamp(s, 200, 100, cache);
    // This is the alpha byte of pixel (20, 10) in an image 48 pixels wide. Logo alpha drops the
    // fraction while text fill rounds it, so at 50 percent the logo has 127 and the text 128.
    EXPECT_EQ(faded->data[(10 * 48 + 20) * 4 + 3], 127);  // 127.5 truncated

    // Text and logo on one point: the logo covers the text.
    s.stamp_opacity = 100;
    // The text flag is switched on after the earlier recompute, so the switches have to be brought
    // up to date again.
    s.stamp_text_enabled = true;
    recompute_stamp_switches(s);
    s.stamp_text = "TEXT";
    s.stamp_text_position = s.stamp_logo_position = {0.5, 0.5};
    const VImage image = test_card(400, 300);
    const RgbaPixels over = rgba_pixels_of(*build_stamp_overlay(image, s, std::nullopt, cache));
    // Points at pixel (200, 150), the middle of the 400 by 300 overlay. Both stamps are centred
    // there, so finding the logo's 230 and 20 shows that it was laid on last.
    const std::uint8_t* centre = &over.data[(150 * 400 + 200) * 4];
    EXPECT_EQ(centre[0], 230);
    EXPECT_EQ(centre[1], 20);
    EXPECT_EQ(centre[3], 255);
}

TEST(StampCompositing, ModeIsKeptAndNothingDrawnLeavesTheImage) {
    StampSettings s = text_stamp("2026");
    const VImage rgb = test_card(300, 200, 3);
    const VImage rgba = test_card(300, 200, 4);
    const VImage out_rgb = apply_stamp_to_image(rgb, s);
    const VImage out_rgba = apply_stamp_to_image(rgba, s);
    EXPECT_EQ(out_rgb.bands(), 3);
    EXPECT_EQ(out_rgba.bands(), 4);
    EXPECT_GT((out_rgb - rgb).abs().max(), 0.0);
    // The overlay composited by the library gives the same pixels.
    const VImage overlay = *build_stamp_overlay(rgb, s);
    // The image gets an opaque alpha band so that the library can composite the overlay over it,
    // and the band is dropped again to match the three-band result. The allowed difference of one
    // level covers rounding.
    const VImage reference = rgb.bandjoin_const({255})
                                 .composite2(overlay, VIPS_BLEND_MODE_OVER)
                                 .extract_band(0, VImage::option()->set("n", 3));
    EXPECT_LE((out_rgb.cast(VIPS_FORMAT_FLOAT) - reference).abs().max(), 1.0);

    // Blanks only, logo off: the very same image comes back.
    s.stamp_text = " \u3000 ";
    // Compares the underlying image pointers, not pixels: when nothing is drawn the input has to
    // come back as the same object, without a new processing step. The text mixes ordinary and
    // ideographic spaces, so trimming must know both.
    EXPECT_EQ(apply_stamp_to_image(rgb, s).get_image(), rgb.get_image());
    EXPECT_FALSE(build_stamp_overlay(rgb, s));
    s.stamp_text = "on";
    // The overall switch is turned off while the text flag stays on, and it alone must be enough
    // to suppress the overlay.
    s.stamp_enabled = false;
    EXPECT_FALSE(build_stamp_overlay(rgb, s));
}

TEST(StampTrimPreview, TextIsLaidOutOnTheOutputAndEnlargedByTenThirds) {
    StampSettings s = text_stamp("札幌 2026");
    StampLogoCache cache;
    const VImage output = test_card(1200, 900);
    // Lays out the text at the real output size to serve as the reference. The preview must
    // enlarge this result, not lay out the text afresh at 4000 by 3000, where font rounding could
    // give other proportions.
    const auto direct = layout_stamp_pieces(s, 1200, 900, std::nullopt, cache);
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(stamp_font_pixel_size(1200, 900, "medium"), 45);
    const auto projected =
        layout_trim_preview_pieces(s, 4000, 3000, {0, 0, 4000, 3000}, 1200, cache);
    ASSERT_EQ(projected.size(), 1u);
    const double k = 10.0 / 3.0;
    // Each side is scaled by itself and rounded: an output width of 300 becomes 1000, and 301
    // becomes 1003.33 and then 1003.
    EXPECT_EQ(projected[0].image.width, round_half_even(direct[0].image.width * k));
    EXPECT_EQ(projected[0].image.height, round_half_even(direct[0].image.height * k));
    // The position is scaled in the same way, then held back so that the enlarged piece still ends
    // within the source.
    EXPECT_EQ(projected[0].x,
              std::min(round_half_even(direct[0].x * k), 4000 - projected[0].image.width));
    EXPECT_EQ(projected[0].y,
              std::min(round_half_even(direct[0].y * k), 3000 - projected[0].image.height));

    // A crop inside a larger source: the stamp stays inside the crop.
    const Rect crop{1000, 500, 2000, 1500};
    const auto overlay =
        build_trim_preview_stamp_overlay(test_card(4000, 3000), crop, s, 1200, cache);
    ASSERT_TRUE(overlay);
    const Box b = alpha_box(*overlay);
    EXPECT_GE(b.left, crop.x);
    EXPECT_LE(b.right, crop.x + crop.w);
    EXPECT_LE(b.bottom, crop.y + crop.h);
    // The crop runs from y 500 to 2000, so three quarters down is 1625. The stamp's lower edge
    // must pass that line, which shows that the position was measured within the crop.
    EXPECT_GT(b.bottom, crop.y + crop.h * 3 / 4);
}

TEST(StampBadInput, LogosThatCannotBeUsedAreLeftOut) {
    TempDir temp;
    StampLogoCache cache;
    StampSettings s;
    s.stamp_logo_enabled = true;
    recompute_stamp_switches(s);
    const VImage image = test_card(200, 150);

    std::ofstream(temp.path("text.png")) << "not an image at all\n";
    std::ofstream(temp.path("svg.png")) << "<svg xmlns='http://www.w3.org/2000/svg'/>";
    const std::string huge = temp.path("huge.png");
    // A valid PNG of 40 million pixels, which compresses well because it is uniform. It is left
    // out although it could be decoded, unlike the other entries, which are absent or not PNG
    // data.
    VImage::black(8000, 5000).cast(VIPS_FORMAT_UCHAR).pngsave(huge.c_str());
    for (const std::string& path :
         {temp.path("missing.png"), temp.path("text.png"), temp.path("svg.png"), huge}) {
        SCOPED_TRACE(path);
        s.stamp_logo_path = path;
        EXPECT_FALSE(build_stamp_overlay(image, s, std::nullopt, cache));
        EXPECT_EQ(apply_stamp_to_image(image, s, cache).get_image(), image.get_image());
        // A failed load must not be remembered, or the cache would name a file for which it holds
        // no usable logo.
        EXPECT_EQ(cache.cached_path(), "");
    }

    // Deleted after choosing: gone from the next render, and the cache lets go of it.
    s.stamp_logo_path = write_logo(temp, "logo.png", 40, 40);
    EXPECT_TRUE(build_stamp_overlay(image, s, std::nullopt, cache));
    EXPECT_EQ(cache.cached_path(), s.stamp_logo_path);
    // Removing the file while its logo is cached shows that a render looks at the file again and
    // does not rely on the cached copy alone.
    std::filesystem::remove(s.stamp_logo_path);
    EXPECT_FALSE(build_stamp_overlay(image, s, std::nullopt, cache));
    EXPECT_EQ(cache.cached_path(), "");
}

TEST(StampBadInput, OddTextsNeverFail) {
    const VImage small = test_card(200, 150);
    // 32 of the widest glyphs: far wider than the image, placed at the left edge and cut.
    std::string wide;
    for (int i = 0; i < 40; ++i) wide += "Ｗ";
    StampSettings s = text_stamp(wide, {0.5, 0.5});
    const auto overlay = build_stamp_overlay(small, s);
    ASSERT_TRUE(overlay);
    const Box b = alpha_box(*overlay);
    // The text is wider than the 200 pixels available, so centring at 0.5 would put its start left
    // of the image. It is moved to 0 instead, and the overflow is cut at the right edge.
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.right, 200);
    // Combining marks alone, emoji and broken UTF-8 draw something or nothing, never fail.
    for (const char* text : {"\u0301\u0308\u0323", "😀🎉", "\xE6\xBC", "\xFF\xFE"}) {
        s.stamp_text = text;
        EXPECT_NO_THROW({
            const VImage out = apply_stamp_to_image(small, s);
            EXPECT_EQ(out.width(), 200);
        }) << text;
    }
}

TEST(StampFonts, EmptyFontRegistryFallsBackToTheBuiltInFont) {
    TempDir temp;
    const std::string conf = temp.path("empty.conf");
    std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
    const char* before = std::getenv("FONTCONFIG_FILE");
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    // From here on the pointer only tells whether the variable was set at all.
    const std::string saved = before ? before : "";
    setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    reload_font_configuration();

    EXPECT_TRUE(available_stamp_font_options().empty());
    EXPECT_EQ(preferred_stamp_font_key(), "yugothic");
    // The size of 45 is not kept: without a face the choice reports the built-in font's own size.
    const StampFontChoice font = load_stamp_font(45, "meiryo");
    EXPECT_FALSE(font.face);
    EXPECT_EQ(font.pixel_size, builtin_font_pixel_size());
    StampSettings s = text_stamp("Pictorelle 2026 札幌");
    const auto overlay = build_stamp_overlay(test_card(400, 300), s);
    ASSERT_TRUE(overlay);
    const Box b = alpha_box(*overlay);
    EXPECT_EQ(b.right, 400);  // cell 35 pushes it against the right edge
    EXPECT_GT(b.right - b.left, 100);

    // An unset variable is removed again rather than set to an empty string. The reload that
    // follows is needed as well, because tests running later in this process would otherwise still
    // see no fonts.
    if (before) {
        setenv("FONTCONFIG_FILE", saved.c_str(), 1);
    } else {
        unsetenv("FONTCONFIG_FILE");
    }
    reload_font_configuration();
    EXPECT_FALSE(available_stamp_font_options().empty());
}

TEST(StampThreads, SeveralThreadsRenderTheSameStampsAlike) {
    TempDir temp;
    StampSettings s = text_stamp("札幌 2026 ©");
    s.stamp_logo_enabled = true;
    recompute_stamp_switches(s);
    s.stamp_logo_path = write_logo(temp, "logo.png", 64, 32, 200);
    const VImage image = test_card(800, 600);
    const RgbaPixels reference = rgba_pixels_of(*build_stamp_overlay(image, s));
    // Empties the shared logo cache after the reference render, so the threads do not start with a
    // logo already loaded and have to fill the cache concurrently.
    shared_stamp_logo_cache().clear();
    // Sized before any thread starts, so the vector does not reallocate while threads write to it,
    // and each thread has a slot of its own.
    std::vector<RgbaPixels> results(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop changes it while earlier threads are
        // still running.
        threads.emplace_back([&, i] {
            StampSettings mine = s;
            // Even slots use "yugothic", which must match the reference made with the default font
            // key. Odd slots use another face, so that two fonts are in use at the same time.
            mine.stamp_font_key = i % 2 ? "msmincho" : "yugothic";
            results[i] = rgba_pixels_of(*build_stamp_overlay(image, mine));
        });
    }
    // Joining comes before any comparison, since the results are complete and free to read only
    // then.
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < results.size(); i += 2) {
        EXPECT_EQ(results[i].data, reference.data) << i;
    }
    // Guards against a false pass: if the font key were ignored, every thread would match the
    // reference.
    EXPECT_NE(results[1].data, reference.data);
}

TEST(StampPreparation, PreparedOutputCarriesTheStamp) {
    TempDir temp;
    const std::string photo = pictorelle::testing::write_image(temp.path("p.jpg"), 1600, 1200);
    PrepSettings prep;
    prep.resize_long_edge = 800;
    const VImage plain = prepare_image_for_output(photo, prep);
    StampSettings s = text_stamp("札幌 2026 ©");
    EXPECT_TRUE(stamp_would_draw(s));
    // The hook is attached after the plain version was prepared, so the two outputs differ by the
    // stamp alone.
    prep.stamp = stamp_hook_for(s);
    const VImage stamped = prepare_image_for_output(photo, prep);
    EXPECT_EQ(stamped.width(), 800);
    EXPECT_EQ(stamped.bands(), 3);
    // Only the bottom-right area changed.
    const VImage diff = (stamped.cast(VIPS_FORMAT_FLOAT) - plain).abs();
    // The 1600 by 1200 photo becomes 800 by 600, and the stamp centres near (733, 550). This area
    // reaches the lower right corner, while the next check wants the top left quarter unchanged to
    // the last level.
    EXPECT_GT(diff.extract_area(560, 440, 240, 160).max(), 50.0);
    EXPECT_EQ(diff.extract_area(0, 0, 400, 300).max(), 0.0);
    s.stamp_text_enabled = false;
    recompute_stamp_switches(s);
    EXPECT_FALSE(stamp_hook_for(s));
}
