#pragma once

// The stamp state: what every stamp render reads and what the settings store keeps, as one plain
// value. The window holds one; a run or a preview works from a copy, on any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/stamp/grid.h"

namespace pictorelle {

inline constexpr int STAMP_TEXT_MAX_LENGTH = 32;  // characters (code points)
inline constexpr int STAMP_OPACITY_MIN = 10;
inline constexpr int STAMP_OPACITY_MAX = 100;
inline constexpr int STAMP_TEXT_DEFAULT_INDEX = STAMP_GRID_COUNT - 1;
inline constexpr int STAMP_LOGO_DEFAULT_INDEX = 0;
// A first switch-on of the text stamp lands here, away from the logo's corner.
inline constexpr int TEXT_PRESET_DEFAULT_INDEX = 15;
inline constexpr std::string_view DEFAULT_STAMP_FONT_KEY = "yugothic";

struct TextStampPreset {
    std::string text;
    int opacity = 100;
    std::string text_size_key = "medium";
    std::string text_color = "white";
    std::string font_key = "yugothic";
    int position_index = TEXT_PRESET_DEFAULT_INDEX;
    double position_x = 7.0 / 12.0;
    double position_y = 5.0 / 12.0;
    bool operator==(const TextStampPreset&) const = default;
};

struct LogoStampPreset {
    std::string logo_path;
    int opacity = 100;
    std::string logo_size_key = "medium";
    int position_index = STAMP_LOGO_DEFAULT_INDEX;
    double position_x = 1.0 / 12.0;
    double position_y = 1.0 / 12.0;
    bool operator==(const LogoStampPreset&) const = default;
};

struct StampPresets {
    TextStampPreset text;
    LogoStampPreset logo;
    bool operator==(const StampPresets&) const = default;
};

struct StampSettings {
    bool stamp_text_enabled = false;
    bool stamp_logo_enabled = false;
    bool stamp_enabled = false;  // text or logo on; see recompute_stamp_switches
    std::string stamp_kind = "text";
    std::string stamp_text;
    std::string stamp_logo_path;
    std::string stamp_logo_dir;
    int stamp_opacity = 100;
    std::string stamp_size_key = "medium";
    std::string logo_size_key = "medium";
    std::string stamp_text_color = "white";
    std::string stamp_font_key = "yugothic";
    NormalizedPosition stamp_text_position = stamp_normalized_position_from_index(35);
    int stamp_text_position_index = STAMP_TEXT_DEFAULT_INDEX;
    NormalizedPosition stamp_logo_position = stamp_normalized_position_from_index(0);
    int stamp_logo_position_index = STAMP_LOGO_DEFAULT_INDEX;
    StampPresets stamp_presets;
    bool operator==(const StampSettings&) const = default;
};

// ---- tables ----

struct StampSizeOption {
    std::string_view key;
    std::string_view label;
    double ratio;
};
// Text: font pixel size = ratio x the shorter side of the region.
inline constexpr std::array<StampSizeOption, 4> STAMP_SIZE_OPTIONS = {{
    {"small", "小", 0.035},
    {"medium", "中", 0.05},
    {"large", "大", 0.065},
    {"xlarge", "特大", 0.08},
}};
// Logo: long edge = ratio x the longer side of the region.
inline constexpr std::array<StampSizeOption, 3> LOGO_SIZE_PRESETS = {{
    {"small", "小", 0.1},
    {"medium", "中", 0.15},
    {"large", "大", 0.2},
}};

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};

struct StampTextColorOption {
    std::string_view label;
    std::string_view key;
    std::string_view swatch;    // "#rrggbb": the text and the swatch button
    std::string_view contrast;  // "#rrggbb": the swatch button's text
};
inline constexpr std::array<StampTextColorOption, 15> STAMP_TEXT_COLOR_OPTIONS = {{
    {"黒", "black", "#111418", "#f0f6fc"},
    {"白", "white", "#f5f7fa", "#111418"},
    {"グレー", "gray", "#8b949e", "#111418"},
    {"紺", "navy", "#1f0f8f", "#ffffff"},
    {"青", "blue", "#2f81f7", "#ffffff"},
    {"茶", "brown", "#a00000", "#ffffff"},
    {"赤", "red", "#ff1a12", "#ffffff"},
    {"オレンジ", "orange", "#fb8500", "#111418"},
    {"ピンク", "pink", "#f64097", "#111418"},
    {"紫", "purple", "#6a0dad", "#ffffff"},
    {"深緑", "deep_green", "#0b5d35", "#ffffff"},
    {"緑", "green", "#2ea043", "#ffffff"},
    {"黄緑", "lime", "#8ccf4d", "#111418"},
    {"黄", "yellow", "#ffe100", "#111418"},
    {"えんじ", "burgundy", "#9f3655", "#ffffff"},
}};

struct StampFontOption {
    std::string_view label;
    std::string_view key;
};
inline constexpr std::array<StampFontOption, 5> STAMP_FONT_OPTIONS = {{
    {"メイリオ", "meiryo"},
    {"游ゴシック", "yugothic"},
    {"MS ゴシック", "msgothic"},
    {"MS 明朝", "msmincho"},
    {"UD デジタル 教科書体", "uddigital"},
}};

bool is_text_size_key(std::string_view key);
bool is_logo_size_key(std::string_view key);
bool is_text_color_key(std::string_view key);
bool is_font_key(std::string_view key);

// Text ratio of a size key; anything outside the table counts as "medium".
double current_stamp_size_preset(std::string_view size_key);
// Logo ratio of a size key; anything outside the table counts as "medium".
double current_logo_size_ratio(std::string_view size_key);
// Swatch colour of a colour key; anything outside the table draws in the "white" swatch.
Rgb pick_text_color(std::string_view color_key);
// "#rrggbb" as a colour; black for anything else.
Rgb parse_hex_color(std::string_view hex);

// ---- derived numbers of the text stamp ----

// Banker's rounding of a real to an integer.
int round_half_even(double value);
// max(16, nearest(min(W, H) x ratio)).
int stamp_font_pixel_size(int region_width, int region_height, std::string_view size_key);
// max(1, font size / 18).
int stamp_outline_width(int font_size);
// Black on light fills (r + g + b >= 384), white on dark ones.
Rgb stamp_outline_color(Rgb fill);
// nearest(255 x o / 100) with o limited to 10..100.
int stamp_fill_alpha(int opacity);
// The fill alpha raised to at least 170.
int stamp_outline_alpha(int opacity);
// max(48, nearest(max(W, H) x ratio)).
int stamp_logo_long_edge(int region_width, int region_height, std::string_view size_key);

// Surrounding blanks (ASCII and Unicode white space, the ideographic space included) removed.
std::string trim_stamp_text(std::string_view text);
// At most STAMP_TEXT_MAX_LENGTH code points; a broken UTF-8 tail is dropped.
std::string limit_stamp_text(std::string_view text);

// ---- state rules ----

// stamp_enabled and stamp_kind from the two switches.
void recompute_stamp_switches(StampSettings& s);
// Both positions clamped to 0..1 and both cell indices recomputed from them.
void ensure_distinct_stamp_positions(StampSettings& s);

// Moves one stamp ("logo" moves the logo, anything else the text) to the clamped point and
// recomputes both cells; true when either position changed.
bool move_stamp_position(StampSettings& s, std::string_view target, double x, double y);

// What a settings-preview pointer event asks for: nothing, a silent move, or a committed move.
enum class StampPreviewAction { None, Move, Commit };
StampPreviewAction stamp_preview_action(std::string_view action, std::string_view target);

// Captures the current settings of one kind ("logo", anything else text) into its preset.
void save_current_stamp_preset(StampSettings& s, std::string_view kind);
// Restores the settings of one kind from its preset, replacing keys outside their tables
// ("medium", "white"; font "auto" becomes "yugothic"). Positions are re-read through their cells.
void apply_stamp_preset(StampSettings& s, std::string_view kind);

}  // namespace pictorelle
