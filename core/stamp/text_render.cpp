#include "core/stamp/text_render.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "core/stamp/builtin_font.h"

namespace pictorelle {

namespace {

constexpr FT_Int32 GLYPH_LOAD_FLAGS = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
constexpr int BUILTIN_CELL_WIDTH = 8;
constexpr int BUILTIN_CELL_HEIGHT = 16;
constexpr int BUILTIN_BASELINE = 12;
// The chosen face and the fallbacks of one text stay open together.
constexpr std::size_t MAX_OPEN_FACES = 16;
#ifdef _WIN32
constexpr bool LEAVE_OUT_MISSING = false;
#else
// A character no installed font can draw is left out rather than drawn as the font's box.
constexpr bool LEAVE_OUT_MISSING = true;
#endif

// FreeType objects are not safe to share between threads; every thread keeps its own library,
// stroker and open faces, released when the thread ends.
class ThreadFreeType {
  public:
    ThreadFreeType() {
        if (FT_Init_FreeType(&_library) != 0) {
            _library = nullptr;
        } else if (FT_Stroker_New(_library, &_stroker) != 0) {
            _stroker = nullptr;
        }
    }
    ~ThreadFreeType() {
        close_faces();
        if (_stroker) FT_Stroker_Done(_stroker);
        if (_library) FT_Done_FreeType(_library);
    }
    ThreadFreeType(const ThreadFreeType&) = delete;
    ThreadFreeType& operator=(const ThreadFreeType&) = delete;

    FT_Stroker stroker() const { return _stroker; }

    // An open scalable face, or null when the file does not open as one. A face handed out
    // earlier may be closed by this call: use each one before asking for the next.
    FT_Face face(const FontFace& font) {
        if (!_library || !_stroker) return nullptr;
        const std::string id = font.path + ":" + std::to_string(font.face_index);
        if (auto it = _faces.find(id); it != _faces.end()) return it->second;
        FT_Face face = nullptr;
        if (FT_New_Face(_library, font.path.c_str(), font.face_index, &face) != 0) return nullptr;
        if (!FT_IS_SCALABLE(face)) {
            FT_Done_Face(face);
            return nullptr;
        }
        if (_faces.size() >= MAX_OPEN_FACES) close_faces();
        _faces.emplace(id, face);
        return face;
    }

  private:
    void close_faces() {
        for (auto& [id, face] : _faces) FT_Done_Face(face);
        _faces.clear();
    }

    FT_Library _library = nullptr;
    FT_Stroker _stroker = nullptr;
    std::map<std::string, FT_Face> _faces;
};

ThreadFreeType& thread_freetype() {
    thread_local ThreadFreeType state;
    return state;
}

bool opens(const FontFace& face) {
    return thread_freetype().face(face) != nullptr;
}

// A grey coverage map placed in text coordinates (origin on the baseline, y down).
struct Coverage {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> values;
};

Coverage coverage_of(const FT_BitmapGlyph glyph) {
    const FT_Bitmap& bm = glyph->bitmap;
    Coverage c;
    c.left = glyph->left;
    c.top = -glyph->top;
    c.width = static_cast<int>(bm.width);
    c.height = static_cast<int>(bm.rows);
    c.values.resize(static_cast<std::size_t>(c.width) * c.height);
    const int pitch = std::abs(bm.pitch);
    for (int y = 0; y < c.height; ++y) {
        const unsigned char* row =
            bm.pitch >= 0 ? bm.buffer + static_cast<std::ptrdiff_t>(y) * pitch
                          : bm.buffer + static_cast<std::ptrdiff_t>(c.height - 1 - y) * pitch;
        std::copy(row, row + c.width, c.values.begin() + static_cast<std::ptrdiff_t>(y) * c.width);
    }
    return c;
}

// Renders a glyph image into a coverage map; the glyph is consumed.
std::optional<Coverage> rasterise(FT_Glyph glyph, int pen_x, int pen_y) {
    if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0) {
        FT_Done_Glyph(glyph);
        return std::nullopt;
    }
    Coverage c = coverage_of(reinterpret_cast<FT_BitmapGlyph>(glyph));
    FT_Done_Glyph(glyph);
    if (c.width <= 0 || c.height <= 0) return std::nullopt;
    c.left += pen_x;
    c.top += pen_y;
    return c;
}

struct GlyphInk {
    std::vector<Coverage> outline;
    std::vector<Coverage> fill;
};

// Pen position in 26.6 fixed point, y up as in FreeType.
struct Pen {
    long x = 0;
    long y = 0;
};

// Shapes the bytes [start, end) of `text` (the rest is context) in `face` and rasterises them
// from `pen` on, which is left after the last glyph.
void shape_and_rasterise(std::string_view text, std::size_t start, std::size_t end, FT_Face face,
                         int pixel_size, int outline_width, Pen& pen, GlyphInk& ink) {
    ThreadFreeType& ft = thread_freetype();
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::max(1, pixel_size))) != 0) {
        return;
    }
    FT_Stroker_Set(ft.stroker(), static_cast<FT_Fixed>(outline_width) * 64,
                   FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);

    hb_font_t* font = hb_ft_font_create_referenced(face);
    hb_ft_font_set_load_flags(font, GLYPH_LOAD_FLAGS);
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()),
                       static_cast<unsigned int>(start), static_cast<int>(end - start));
    hb_buffer_set_language(buffer, hb_language_from_string("ja", -1));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);

    unsigned int count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    long& pen_x = pen.x;
    long& pen_y = pen.y;
    for (unsigned int i = 0; i < count; ++i) {
        // Glyph 0 is the font's box for what it cannot draw.
        if (LEAVE_OUT_MISSING && infos[i].codepoint == 0) continue;
        const long gx = pen_x + positions[i].x_offset;
        const long gy = pen_y + positions[i].y_offset;
        pen_x += positions[i].x_advance;
        pen_y += positions[i].y_advance;
        if (FT_Load_Glyph(face, infos[i].codepoint, GLYPH_LOAD_FLAGS) != 0) continue;
        if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) continue;
        FT_Glyph glyph = nullptr;
        if (FT_Get_Glyph(face->glyph, &glyph) != 0) continue;
        // Whole pixels go to the bitmap's placement, the fraction into the outline.
        FT_Vector fraction{gx & 63, gy & 63};
        FT_Glyph_Transform(glyph, nullptr, &fraction);
        const int px = static_cast<int>(gx >> 6);
        const int py = -static_cast<int>(gy >> 6);
        FT_Glyph stroked = nullptr;
        if (FT_Glyph_Copy(glyph, &stroked) == 0) {
            if (FT_Glyph_Stroke(&stroked, ft.stroker(), 1) == 0) {
                if (auto c = rasterise(stroked, px, py)) ink.outline.push_back(std::move(*c));
            } else {
                FT_Done_Glyph(stroked);
            }
        }
        if (auto c = rasterise(glyph, px, py)) ink.fill.push_back(std::move(*c));
    }
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
}

struct CodePoint {
    char32_t value = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
};

// UTF-8 as code points with their bytes; a broken sequence is one U+FFFD over the bytes it
// spans, so a byte that starts a new character is never swallowed.
std::vector<CodePoint> decode_utf8(std::string_view text) {
    std::vector<CodePoint> out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (c >= 0x80 && c < 0xC2) len = 1;
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        std::size_t k = 1;
        for (; k < len && i + k < text.size(); ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) break;
            cp = (cp << 6) | (next & 0x3F);
        }
        const bool broken = (len == 1 && c >= 0x80) || k < len;
        out.push_back({broken ? 0xFFFD : cp, i, k});
        i += k;
    }
    return out;
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (const CodePoint& cp : decode_utf8(text)) out.push_back(cp.value);
    return out;
}

// C0, DEL, C1 and the line and paragraph separators: a stamp is one line, and no font draws
// these as anything but a box.
bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

std::string without_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const CodePoint& cp : decode_utf8(text)) {
        if (!is_control(cp.value)) out.append(text.substr(cp.offset, cp.length));
    }
    return out;
}

bool has_glyph(const FontFace& font, char32_t c) {
    FT_Face face = thread_freetype().face(font);
    return face && FT_Get_Char_Index(face, c) != 0;
}

// Marks, joiners, variation selectors and skin-tone modifiers belong to the character before
// them and are shaped in its font, as is whatever follows a zero-width joiner.
bool joins_previous(char32_t c, char32_t previous) {
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
        case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
            return true;
        default:
            return (c >= 0x1F3FB && c <= 0x1F3FF) || previous == 0x200D;
    }
}

// Bytes [start, end) drawn in one face; no face: characters no installed font has, left out.
struct FontRun {
    std::optional<FontFace> face;
    std::size_t start = 0;
    std::size_t end = 0;
};

// Each character goes to the chosen face when it has the glyph, else to the registry's
// fallback for it, so text in any script draws instead of showing boxes.
std::vector<FontRun> font_runs(std::string_view text, const FontFace& chosen) {
    std::vector<FontRun> runs;
    if (!LEAVE_OUT_MISSING) {
        runs.push_back({chosen, 0, text.size()});
        return runs;
    }
    char32_t previous = 0;
    for (const CodePoint& cp : decode_utf8(text)) {
        std::optional<FontFace> face;
        if (!runs.empty() && joins_previous(cp.value, previous)) {
            face = runs.back().face;
        } else if (has_glyph(chosen, cp.value)) {
            face = chosen;
        } else if (auto fallback = fallback_font_for(cp.value);
                   fallback && has_glyph(*fallback, cp.value)) {
            face = std::move(fallback);
        }
        const std::size_t end = std::min(text.size(), cp.offset + cp.length);
        if (!runs.empty() && runs.back().face == face) {
            runs.back().end = end;
        } else {
            runs.push_back({std::move(face), cp.offset, end});
        }
        previous = cp.value;
    }
    return runs;
}

GlyphInk shape_in_fonts(std::string_view text, const FontFace& chosen, int pixel_size,
                        int outline_width) {
    GlyphInk ink;
    Pen pen;
    for (const FontRun& run : font_runs(text, chosen)) {
        if (!run.face) continue;
        if (FT_Face face = thread_freetype().face(*run.face)) {
            shape_and_rasterise(text, run.start, run.end, face, pixel_size, outline_width, pen,
                                ink);
        }
    }
    return ink;
}

// The built-in font: fixed 8 x 16 cells; characters it lacks show as an empty box.
GlyphInk builtin_rasterise(std::string_view text, int outline_width) {
    GlyphInk ink;
    const std::vector<char32_t> cps = code_points(text);
    const int r = std::clamp(outline_width, 0, 1);
    int pen = 0;
    for (char32_t cp : cps) {
        Coverage fill;
        fill.left = pen;
        fill.top = -BUILTIN_BASELINE;
        fill.width = BUILTIN_CELL_WIDTH;
        fill.height = BUILTIN_CELL_HEIGHT;
        fill.values.assign(BUILTIN_CELL_WIDTH * BUILTIN_CELL_HEIGHT, 0);
        for (int y = 0; y < BUILTIN_CELL_HEIGHT; ++y) {
            for (int x = 0; x < BUILTIN_CELL_WIDTH; ++x) {
                bool on;
                if (cp >= 0x20 && cp < 0x7F) {
                    on = BUILTIN_FONT_8X16[cp - 0x20][y] & (0x80 >> x);
                } else {
                    on = (y >= 3 && y <= 12 && x >= 1 && x <= 6) &&
                         (y == 3 || y == 12 || x == 1 || x == 6);
                }
                if (on) fill.values[static_cast<std::size_t>(y) * BUILTIN_CELL_WIDTH + x] = 255;
            }
        }
        Coverage outline;
        outline.left = fill.left - r;
        outline.top = fill.top - r;
        outline.width = fill.width + 2 * r;
        outline.height = fill.height + 2 * r;
        outline.values.assign(static_cast<std::size_t>(outline.width) * outline.height, 0);
        for (int y = 0; y < fill.height; ++y) {
            for (int x = 0; x < fill.width; ++x) {
                if (!fill.values[static_cast<std::size_t>(y) * fill.width + x]) continue;
                for (int dy = 0; dy <= 2 * r; ++dy) {
                    for (int dx = 0; dx <= 2 * r; ++dx) {
                        outline.values[static_cast<std::size_t>(y + dy) * outline.width + x + dx] =
                            255;
                    }
                }
            }
        }
        ink.fill.push_back(std::move(fill));
        ink.outline.push_back(std::move(outline));
        pen += BUILTIN_CELL_WIDTH;
    }
    return ink;
}

bool any_value(const Coverage& c) {
    return std::any_of(c.values.begin(), c.values.end(), [](std::uint8_t v) { return v != 0; });
}

InkBox ink_box_of(const GlyphInk& ink) {
    bool first = true;
    InkBox box;
    // The outline encloses the fill; a glyph without an outline still counts by its fill.
    for (const auto* layer : {&ink.outline, &ink.fill}) {
        for (const Coverage& c : *layer) {
            if (!any_value(c)) continue;
            if (first) {
                box = {c.left, c.top, c.left + c.width, c.top + c.height};
                first = false;
            } else {
                box.left = std::min(box.left, c.left);
                box.top = std::min(box.top, c.top);
                box.right = std::max(box.right, c.left + c.width);
                box.bottom = std::max(box.bottom, c.top + c.height);
            }
        }
    }
    return box;
}

void accumulate(std::vector<std::uint8_t>& plane, int width, int height, const InkBox& box,
                const Coverage& c) {
    for (int y = 0; y < c.height; ++y) {
        const int ty = c.top + y - box.top;
        if (ty < 0 || ty >= height) continue;
        for (int x = 0; x < c.width; ++x) {
            const int tx = c.left + x - box.left;
            if (tx < 0 || tx >= width) continue;
            std::uint8_t& v = plane[static_cast<std::size_t>(ty) * width + tx];
            v = std::max(v, c.values[static_cast<std::size_t>(y) * c.width + x]);
        }
    }
}

// Cut to the pixels that carry ink: glyph bitmaps may have empty borders, and the ink box is
// what gets placed against the region's edges.
RenderedText tightened(RenderedText text) {
    const RgbaPixels& img = text.image;
    int left = img.width, top = img.height, right = -1, bottom = -1;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            if (img.data[(static_cast<std::size_t>(y) * img.width + x) * 4 + 3] == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    RenderedText out;
    if (right < 0) {
        out.image.width = 1;
        out.image.height = 1;
        out.image.data.assign(4, 0);
        return out;
    }
    out.ink = {text.ink.left + left, text.ink.top + top, text.ink.left + right + 1,
               text.ink.top + bottom + 1};
    out.image.width = right - left + 1;
    out.image.height = bottom - top + 1;
    out.image.data.resize(static_cast<std::size_t>(out.image.width) * out.image.height * 4);
    for (int y = 0; y < out.image.height; ++y) {
        const auto* from = &img.data[(static_cast<std::size_t>(top + y) * img.width + left) * 4];
        std::copy(from, from + static_cast<std::ptrdiff_t>(out.image.width) * 4,
                  out.image.data.begin() + static_cast<std::ptrdiff_t>(y) * out.image.width * 4);
    }
    return out;
}

}  // namespace

bool RgbaPixels::has_ink() const {
    for (std::size_t i = 3; i < data.size(); i += 4) {
        if (data[i] != 0) return true;
    }
    return false;
}

int builtin_font_pixel_size() {
    return BUILTIN_CELL_HEIGHT;
}

StampFontChoice load_stamp_font(int pixel_size, std::string_view font_key) {
    if (const auto face = resolve_stamp_font_candidate(font_key); face && opens(*face)) {
        return {*face, pixel_size};
    }
    for (const auto& [label, key] : available_stamp_font_options()) {
        if (const auto face = resolve_stamp_font_candidate(key); face && opens(*face)) {
            return {*face, pixel_size};
        }
    }
    return {std::nullopt, builtin_font_pixel_size()};
}

RenderedText render_stamp_text(std::string_view given_text, const StampFontChoice& font,
                               const StampTextStyle& style) {
    const int outline_width = std::max(1, style.outline_width);
    const std::string text = without_control_characters(given_text);
    GlyphInk ink;
    if (font.face && thread_freetype().face(*font.face)) {
        ink = shape_in_fonts(text, *font.face, font.pixel_size, outline_width);
    } else {
        ink = builtin_rasterise(text, outline_width);
    }

    RenderedText out;
    out.ink = ink_box_of(ink);
    const int width = out.ink.width();
    const int height = out.ink.height();
    std::vector<std::uint8_t> outline_plane(static_cast<std::size_t>(width) * height, 0);
    std::vector<std::uint8_t> fill_plane(outline_plane.size(), 0);
    for (const Coverage& c : ink.outline) accumulate(outline_plane, width, height, out.ink, c);
    for (const Coverage& c : ink.fill) accumulate(fill_plane, width, height, out.ink, c);

    out.image.width = width;
    out.image.height = height;
    out.image.data.assign(outline_plane.size() * 4, 0);
    const std::uint8_t outline_ink[4] = {
        static_cast<std::uint8_t>(style.outline.r), static_cast<std::uint8_t>(style.outline.g),
        static_cast<std::uint8_t>(style.outline.b),
        static_cast<std::uint8_t>(std::clamp(style.outline_alpha, 0, 255))};
    const std::uint8_t fill_ink[4] = {
        static_cast<std::uint8_t>(style.fill.r), static_cast<std::uint8_t>(style.fill.g),
        static_cast<std::uint8_t>(style.fill.b),
        static_cast<std::uint8_t>(std::clamp(style.fill_alpha, 0, 255))};
    // Each layer is laid onto the pixel with its coverage as the weight, alpha included, so a
    // fully covered pixel takes the layer's own colour and alpha: the fill inside the glyph keeps
    // the fill alpha, the outline around it the outline alpha. A pixel still empty takes the
    // layer's colour outright, so edges do not darken toward black.
    const auto lay = [](std::uint8_t* px, const std::uint8_t* ink, std::uint8_t coverage) {
        if (coverage == 0) return;
        const double m = coverage / 255.0;
        const bool empty = px[3] == 0;
        for (int k = 0; k < 3; ++k) {
            const double c = empty ? ink[k] : px[k] + (ink[k] - px[k]) * m;
            px[k] = static_cast<std::uint8_t>(std::clamp(std::lround(c), 0L, 255L));
        }
        const double a = px[3] + (ink[3] - px[3]) * m;
        px[3] = static_cast<std::uint8_t>(std::clamp(std::lround(a), 0L, 255L));
    };
    for (std::size_t i = 0; i < outline_plane.size(); ++i) {
        std::uint8_t* px = &out.image.data[i * 4];
        lay(px, outline_ink, outline_plane[i]);
        lay(px, fill_ink, fill_plane[i]);
    }
    return tightened(std::move(out));
}

std::vector<char32_t> missing_glyphs(std::string_view text, const StampFontChoice& font) {
    std::vector<char32_t> missing;
    FT_Face face = font.face ? thread_freetype().face(*font.face) : nullptr;
    for (char32_t cp : code_points(text)) {
        const bool has = face ? FT_Get_Char_Index(face, cp) != 0 : (cp >= 0x20 && cp < 0x7F);
        if (!has) missing.push_back(cp);
    }
    return missing;
}

}  // namespace pictorelle
