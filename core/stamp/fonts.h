#pragma once

// Where the stamp fonts come from. On Windows the font table names files in the Windows fonts
// folder; elsewhere each key is looked up in the desktop's font registry (fontconfig), first by
// the Windows family itself, then by a look-alike with Japanese coverage.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pictorelle {

struct FontFace {
    std::string path;
    int face_index = 0;
    bool operator==(const FontFace&) const = default;
};

// The candidate faces of a font key, in order; a key outside the table uses "yugothic"'s.
// On Windows these are files that may be missing; elsewhere only faces that are installed.
std::vector<FontFace> stamp_font_candidates(std::string_view font_key);

// The first candidate whose file exists.
std::optional<FontFace> resolve_stamp_font_candidate(std::string_view font_key);

// (label, key) of every installed font in table order, without two keys sharing one face.
// Looked up anew on every call.
std::vector<std::pair<std::string, std::string>> available_stamp_font_options();

// The key of the first available font, or "yugothic" when none is.
std::string preferred_stamp_font_key();

// An installed font that can draw `c` when the chosen stamp font cannot: the registry's
// best-sorted sans-serif face (Japanese preferred) that covers it and has outlines. Colour
// bitmap fonts (emoji fonts in CBDT form) are passed over: a bitmap can be neither scaled nor
// outlined. Empty when no installed font has the character, and always on Windows.
std::optional<FontFace> fallback_font_for(char32_t c);

// The Windows fonts folder: %WINDIR%\Fonts, or C:\Windows\Fonts.
std::string windows_fonts_dir();

// Re-reads the font registry (fonts installed or removed while the program runs, or a changed
// FONTCONFIG_FILE). Nothing on Windows.
void reload_font_configuration();

}  // namespace pictorelle
