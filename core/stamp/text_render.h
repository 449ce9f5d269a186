#pragma once

// One line of stamp text: shaped with HarfBuzz, drawn with FreeType, outlined with FreeType's
// stroker. No image library types here.
//
// FreeType state is per thread: each thread that draws gets its own FT_Library, stroker and
// open faces (thread_local), so drawing needs no lock and several threads may draw at once.
// Font lookup goes through fontconfig under one lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/stamp/fonts.h"
#include "core/stamp/stamp_settings.h"

namespace pictorelle {

// Straight-alpha 8-bit RGBA pixels, rows packed.
struct RgbaPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> data;

    bool empty() const { return width <= 0 || height <= 0; }
    // True when any pixel has a non-zero alpha.
    bool has_ink() const;
};

// Which font a text stamp is drawn in.
struct StampFontChoice {
    std::optional<FontFace> face;  // empty: the built-in last-resort font
    int pixel_size = 0;            // the built-in font keeps its own size
};

// The key's face when it opens, else the first available font that opens, else the built-in
// font (whose own size then replaces `pixel_size`).
StampFontChoice load_stamp_font(int pixel_size, std::string_view font_key);

// Ink box of the text drawn with its origin (left end of the baseline) at (0, 0), outline
// included; y grows downwards.
struct InkBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left > 1 ? right - left : 1; }
    int height() const { return bottom - top > 1 ? bottom - top : 1; }
    bool operator==(const InkBox&) const = default;
};

struct StampTextStyle {
    Rgb fill;
    int fill_alpha = 255;
    Rgb outline;
    int outline_alpha = 255;
    int outline_width = 1;
};

struct RenderedText {
    InkBox ink;
    RgbaPixels image;  // ink.width() x ink.height(): the text drawn at (-ink.left, -ink.top)
};

// Draws `text` (UTF-8, one line) with the outline first and the fill on top. Characters the
// font lacks come from another installed font that has them (outlines only, so an emoji in a
// colour font draws in the stamp's colours) or are left out; control characters are left out.
RenderedText render_stamp_text(std::string_view text, const StampFontChoice& font,
                               const StampTextStyle& style);

// The characters of `text` the font itself has no glyph for.
std::vector<char32_t> missing_glyphs(std::string_view text, const StampFontChoice& font);

// Glyph cell of the built-in font, for tests and for callers that need its size.
int builtin_font_pixel_size();

}  // namespace pictorelle
