/*
 * Checks the stamp rules that need no rendering: sizes, colours, alphas, text limits, grid cells
 * and presets. Pure functions are compared with tables of worked values, while moves and presets
 * change a settings object and its fields are read back. Saving a preset copies the current fields
 * into the settings' own preset store, and applying one writes them back after replacing values
 * that are not in the tables. Positions are fractions from 0 to 1, and each has a matching cell
 * index in a six by six grid counted row by row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/stamp/stamp_settings.h"

using namespace pictorelle;

TEST(StampNumbers, FontSizeOutlineAndLogoEdge) {
    struct Case {
        int w, h;
        const char* key;
        int font, outline;
    };
    // The font size is a share of the shorter side: medium takes 5 percent, so 600 gives 30 and
    // 900 gives 45, and xlarge takes 8 percent, so 3000 gives 240. The outline grows with the font
    // but stays at least 1 pixel wide, as the size of 16 shows.
    const Case fonts[] = {
        {1000, 600, "medium", 30, 1},       {200, 150, "small", 16, 1},  // 5.25 raised to 16
        {4000, 3000, "xlarge", 240, 13},    {1200, 900, "medium", 45, 2},
        {1000, 600, "no-such-size", 30, 1},  // counts as medium
        {1000, 1000, "large", 65, 3},
    };
    for (const Case& c : fonts) {
        SCOPED_TRACE(c.key);
        const int size = stamp_font_pixel_size(c.w, c.h, c.key);
        EXPECT_EQ(size, c.font);
        EXPECT_EQ(stamp_outline_width(size), c.outline);
    }
    EXPECT_EQ(stamp_logo_long_edge(4000, 3000, "large"), 800);
    EXPECT_EQ(stamp_logo_long_edge(200, 100, "small"), 48);  // 20 raised to 48
    // Logos go by the longer side, unlike text: 15 percent of 1000 is 150, and the side of 10
    // plays no part.
    EXPECT_EQ(stamp_logo_long_edge(1000, 10, "huge"), 150);  // counts as medium
}

TEST(StampNumbers, ColoursOutlinesAndAlphas) {
    EXPECT_EQ(pick_text_color("orange"), (Rgb{251, 133, 0}));
    // The noted 384 is the sum of the channels, 251 + 133 + 0. It gives a black outline while 299
    // gives a white one, so the limit lies between them.
    EXPECT_EQ(stamp_outline_color(pick_text_color("orange")), (Rgb{0, 0, 0}));     // 384
    EXPECT_EQ(stamp_outline_color(pick_text_color("red")), (Rgb{255, 255, 255}));  // 299
    EXPECT_EQ(pick_text_color("teal"), pick_text_color("white"));
    // The outline column of the colour table follows from the rule.
    const char* white_outlined[] = {"black",  "navy",       "brown", "red",
                                    "purple", "deep_green", "green", "burgundy"};
    // Walks the whole colour table, so a colour added later has to be listed above if its outline
    // comes out white.
    for (const auto& option : STAMP_TEXT_COLOR_OPTIONS) {
        const bool white = std::find_if(std::begin(white_outlined), std::end(white_outlined),
                                        [&](const char* k) { return option.key == k; }) !=
                           std::end(white_outlined);
        EXPECT_EQ(stamp_outline_color(pick_text_color(option.key)),
                  white ? (Rgb{255, 255, 255}) : (Rgb{0, 0, 0}))
            << option.key;
    }
    struct Alpha {
        int opacity, fill, outline;
    };
    // Opacity is first limited to 10..100, then the fill is that share of 255, rounded: 10 gives
    // 25.5 and becomes 26. The outline is the larger of the fill and 170, so at 80 both are 204.
    const Alpha alphas[] = {{50, 128, 170},  {100, 255, 255}, {10, 26, 170}, {0, 26, 170},
                            {250, 255, 255}, {-40, 26, 170},  {80, 204, 204}};
    for (const Alpha& a : alphas) {
        EXPECT_EQ(stamp_fill_alpha(a.opacity), a.fill) << a.opacity;
        EXPECT_EQ(stamp_outline_alpha(a.opacity), a.outline) << a.opacity;
    }
}

TEST(StampText, TrimmingAndLengthLimit) {
    EXPECT_EQ(trim_stamp_text("  \t札幌 2026 ©\u3000 "), "札幌 2026 ©");
    EXPECT_EQ(trim_stamp_text(" \u3000 "), "");
    EXPECT_EQ(limit_stamp_text(std::string(40, 'a')), std::string(32, 'a'));
    std::string wide;
    for (int i = 0; i < 40; ++i) wide += "漢";
    // The limit counts characters, not bytes: 32 characters of three bytes each make 96.
    EXPECT_EQ(limit_stamp_text(wide).size(), 32u * 3);
    EXPECT_EQ(limit_stamp_text("ab\xE6\xBC"), "ab");  // broken tail dropped
}

TEST(StampState, MovingAStampRecomputesCellsAndReportsChange) {
    StampSettings s;
    // The point (1/12, 1/12) is the centre of cell 0. The return value tells whether anything
    // changed, so repeating the same move below gives false.
    EXPECT_TRUE(move_stamp_position(s, "text", 1.0 / 12.0, 1.0 / 12.0));
    // Onto the logo's cell: both stay there.
    EXPECT_EQ(s.stamp_text_position_index, 0);
    EXPECT_EQ(s.stamp_logo_position_index, 0);
    EXPECT_FALSE(move_stamp_position(s, "text", 1.0 / 12.0, 1.0 / 12.0));
    EXPECT_TRUE(move_stamp_position(s, "logo", 2.0, 0.5));
    EXPECT_EQ(s.stamp_logo_position, (NormalizedPosition{1.0, 0.5}));
    // The x of 2.0 is limited to 1.0, which still belongs to the last column, 5. With y at 0.5 the
    // row is 3, so the index is 3 * 6 + 5 = 23.
    EXPECT_EQ(s.stamp_logo_position_index, 23);

    // Press and move both shift the stamp, and release commits it. An unknown event, or a release
    // without a target, does nothing.
    EXPECT_EQ(stamp_preview_action("press", "text"), StampPreviewAction::Move);
    EXPECT_EQ(stamp_preview_action("move", "logo"), StampPreviewAction::Move);
    EXPECT_EQ(stamp_preview_action("release", "logo"), StampPreviewAction::Commit);
    EXPECT_EQ(stamp_preview_action("release", ""), StampPreviewAction::None);
    EXPECT_EQ(stamp_preview_action("hover", "text"), StampPreviewAction::None);
}

TEST(StampState, PresetsCaptureAndRestoreWithTableChecks) {
    StampSettings s;
    s.stamp_text = "  札幌 ";
    s.stamp_opacity = 60;
    s.stamp_size_key = "large";
    s.stamp_text_color = "navy";
    s.stamp_font_key = "msmincho";
    move_stamp_position(s, "text", 0.3, 0.8);
    save_current_stamp_preset(s, "text");
    // The text is trimmed when it is saved, so the preset does not carry the surrounding blanks.
    EXPECT_EQ(s.stamp_presets.text.text, "札幌");
    EXPECT_EQ(s.stamp_presets.text.position_index, s.stamp_text_position_index);

    StampSettings other;
    // Only the presets are copied, so every value checked below must have come through
    // apply_stamp_preset.
    other.stamp_presets = s.stamp_presets;
    apply_stamp_preset(other, "text");
    EXPECT_EQ(other.stamp_text, "札幌");
    EXPECT_EQ(other.stamp_opacity, 60);
    EXPECT_EQ(other.stamp_size_key, "large");
    EXPECT_EQ(other.stamp_text_color, "navy");
    EXPECT_EQ(other.stamp_font_key, "msmincho");
    EXPECT_EQ(other.stamp_text_position, (NormalizedPosition{0.3, 0.8}));

    // Out-of-table values are replaced; a broken position falls back to its cell's centre.
    other.stamp_presets.text.text_size_key = "giant";
    other.stamp_presets.text.text_color = "teal";
    other.stamp_presets.text.font_key = "auto";
    // Only x is broken. Cell 15 is column 3 in row 2, and its centre is at x = 3.5 / 6 = 7/12.
    other.stamp_presets.text.position_x = std::nan("");
    other.stamp_presets.text.position_index = 15;
    apply_stamp_preset(other, "text");
    EXPECT_EQ(other.stamp_size_key, "medium");
    EXPECT_EQ(other.stamp_text_color, "white");
    EXPECT_EQ(other.stamp_font_key, "yugothic");
    EXPECT_DOUBLE_EQ(other.stamp_text_position.x, 7.0 / 12.0);

    // The built-in text preset puts the first switch-on at cell 15.
    StampSettings fresh;
    apply_stamp_preset(fresh, "text");
    EXPECT_EQ(fresh.stamp_text_position_index, 15);
    EXPECT_EQ(fresh.stamp_text_position, (NormalizedPosition{7.0 / 12.0, 5.0 / 12.0}));

    fresh.stamp_presets.logo.logo_size_key = "xlarge";  // a text size, not a logo size
    // Text and logo share one opacity field, so applying the logo preset also changes the opacity
    // of the text.
    fresh.stamp_presets.logo.opacity = 40;
    fresh.stamp_presets.logo.logo_path = "/logo.png";
    apply_stamp_preset(fresh, "logo");
    EXPECT_EQ(fresh.logo_size_key, "medium");
    EXPECT_EQ(fresh.stamp_opacity, 40);
    EXPECT_EQ(fresh.stamp_logo_path, "/logo.png");
    EXPECT_EQ(fresh.stamp_logo_position_index, 0);
}
