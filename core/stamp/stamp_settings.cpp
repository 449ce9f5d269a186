/*
 * Turns stored stamp settings into usable sizes, colours and alphas, and keeps the settings
 * consistent with each other. Sizes are a preset's share of the region with a lower limit, and
 * unknown size or colour keys fall back to a default entry. The normalised positions lead and the
 * grid indexes are derived from them, so code that changes a position must refresh its index
 * afterwards. Presets are snapshots of the current fields: saving trims the text, and applying
 * replaces unusable keys and coordinates.
 */
#include "core/stamp/stamp_settings.h"

#include <algorithm>
#include <cmath>

namespace pictorelle {

namespace {

template <typename Table>
const typename Table::value_type* find_key(const Table& table, std::string_view key) {
    // The first match wins, and the pointer leads into the table itself, so it is valid as long as
    // the table is.
    for (const auto& entry : table) {
        if (entry.key == key) return &entry;
    }
    return nullptr;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the UTF-8 sequence starting with `lead`; 0 for a byte that cannot start one.
std::size_t utf8_length(unsigned char lead) {
    // Bytes 0x80..0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms,
    // and from 0xF5 on the value would pass U+10FFFF. All of them give 0.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead < 0xE0) return 2;
    if (lead >= 0xE0 && lead < 0xF0) return 3;
    if (lead >= 0xF0 && lead < 0xF5) return 4;
    return 0;
}

// Byte length of the white space at `at`, or 0: ASCII blanks, NBSP, the U+2000 range, the line
// and paragraph separators and the ideographic space that Japanese input produces.
std::size_t space_at(std::string_view text, std::size_t at) {
    // `at` must lie inside the text, as this byte is read without a check.
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    const std::string_view rest = text.substr(at);
    static constexpr std::string_view WIDE[] = {"\xC2\xA0",     "\xC2\x85",     "\xE1\x9A\x80",
                                                "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                                "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (std::string_view w : WIDE) {
        if (rest.starts_with(w)) return w.size();
    }
    // The last byte is compared as unsigned, because a signed char would make 0x80 negative.
    if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' &&
        static_cast<unsigned char>(rest[2]) >= 0x80 &&
        static_cast<unsigned char>(rest[2]) <= 0x8A) {
        return 3;  // U+2000..U+200A
    }
    return 0;
}

double real_or(double value, double fallback) {
    // A NaN or infinite coordinate gives way to the fallback.
    return std::isfinite(value) ? value : fallback;
}

}  // namespace

bool is_text_size_key(std::string_view key) {
    return find_key(STAMP_SIZE_OPTIONS, key) != nullptr;
}
bool is_logo_size_key(std::string_view key) {
    return find_key(LOGO_SIZE_PRESETS, key) != nullptr;
}
bool is_text_color_key(std::string_view key) {
    return find_key(STAMP_TEXT_COLOR_OPTIONS, key) != nullptr;
}
bool is_font_key(std::string_view key) {
    return find_key(STAMP_FONT_OPTIONS, key) != nullptr;
}

double current_stamp_size_preset(std::string_view size_key) {
    const auto* entry = find_key(STAMP_SIZE_OPTIONS, size_key);
    // The table must keep its "medium" entry, since the fallback lookup is dereferenced directly.
    // The logo sizes below and the colour "white" rely on the same rule.
    return entry ? entry->ratio : find_key(STAMP_SIZE_OPTIONS, "medium")->ratio;
}

double current_logo_size_ratio(std::string_view size_key) {
    const auto* entry = find_key(LOGO_SIZE_PRESETS, size_key);
    return entry ? entry->ratio : find_key(LOGO_SIZE_PRESETS, "medium")->ratio;
}

Rgb parse_hex_color(std::string_view hex) {
    // Needs exactly a # and six digits in either case; anything else gives a default Rgb.
    if (hex.size() != 7 || hex[0] != '#') return {};
    int v[6];
    for (int i = 0; i < 6; ++i) {
        v[i] = hex_digit(hex[1 + i]);
        if (v[i] < 0) return {};
    }
    // Two digits make a channel: #FF8000 gives 15 x 16 + 15 = 255, then 8 x 16 + 0 = 128, then 0.
    return {v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]};
}

Rgb pick_text_color(std::string_view color_key) {
    const auto* entry = find_key(STAMP_TEXT_COLOR_OPTIONS, color_key);
    if (!entry) entry = find_key(STAMP_TEXT_COLOR_OPTIONS, "white");
    return parse_hex_color(entry->swatch);
}

int round_half_even(double value) {
    if (!std::isfinite(value)) return 0;
    // nearbyint under the default rounding mode sends halves to the even neighbour.
    const double r = std::nearbyint(value);
    // Limited before the cast, because converting a double outside the int range is undefined.
    return static_cast<int>(std::clamp(r, -2147483648.0, 2147483647.0));
}

int stamp_font_pixel_size(int region_width, int region_height, std::string_view size_key) {
    const int shorter = std::min(region_width, region_height);
    // With a ratio of 0.05, for example, a 1000 x 600 region gives 30, while 200 x 300 gives 10
    // and is raised to 16.
    return std::max(16, round_half_even(shorter * current_stamp_size_preset(size_key)));
}

int stamp_outline_width(int font_size) {
    // Whole-number division: size 40 gives 2, and sizes below 36 give 1.
    return std::max(1, font_size / 18);
}

Rgb stamp_outline_color(Rgb fill) {
    // The largest possible sum is 765, so 384 is about the middle. Pure red, 255, gets a white
    // outline; yellow, 510, a black one.
    return fill.r + fill.g + fill.b >= 384 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
}

int stamp_fill_alpha(int opacity) {
    const int o = std::clamp(opacity, STAMP_OPACITY_MIN, STAMP_OPACITY_MAX);
    // An opacity of 50 within the limits gives 127.5, which rounds to the even 128.
    return round_half_even(255.0 * o / 100.0);
}

int stamp_outline_alpha(int opacity) {
    // The floor of 170 keeps an edge around faint text: a fill alpha of 128 still gets an outline
    // of 170.
    return std::clamp(stamp_fill_alpha(opacity), 170, 255);
}

int stamp_logo_long_edge(int region_width, int region_height, std::string_view size_key) {
    const int longer = std::max(region_width, region_height);
    // Follows the longer side of the region, where the text size follows the shorter one.
    return std::max(48, round_half_even(longer * current_logo_size_ratio(size_key)));
}

std::string trim_stamp_text(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t n = space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    // Scan forward, remembering where the last non-space run ended.
    std::size_t end = begin;
    // `end` moves past non-space characters alone, so inner blanks stay and a trailing run is left
    // out: for "a b  " it stops at 3.
    std::size_t at = begin;
    while (at < text.size()) {
        const std::size_t n = space_at(text, at);
        if (n > 0) {
            at += n;
            continue;
        }
        // A byte that cannot start a sequence counts as 1, so the loop still advances. A sequence
        // cut short at the end of the text is kept, with `at` held to the text's size.
        const std::size_t len =
            std::max<std::size_t>(1, utf8_length(static_cast<unsigned char>(text[at])));
        at = std::min(text.size(), at + len);
        end = at;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string limit_stamp_text(std::string_view text) {
    std::size_t at = 0;
    int count = 0;
    while (at < text.size() && count < STAMP_TEXT_MAX_LENGTH) {
        const std::size_t len = utf8_length(static_cast<unsigned char>(text[at]));
        // The limit counts characters and not bytes, and the cut falls between sequences. A bad
        // lead byte or an incomplete sequence ends the text here, and what follows is dropped.
        if (len == 0 || at + len > text.size()) break;
        at += len;
        ++count;
    }
    return std::string(text.substr(0, at));
}

void recompute_stamp_switches(StampSettings& s) {
    s.stamp_enabled = s.stamp_text_enabled || s.stamp_logo_enabled;
    // "text" wins when both stamps are on and also stands when both are off.
    s.stamp_kind = s.stamp_text_enabled ? "text" : s.stamp_logo_enabled ? "logo" : "text";
}

void ensure_distinct_stamp_positions(StampSettings& s) {
    // Clamping comes first, as the indexes below are read from the clamped points. Two stamps at
    // the same point are left where they are.
    s.stamp_text_position =
        clamp_normalized_position(s.stamp_text_position.x, s.stamp_text_position.y);
    s.stamp_logo_position =
        clamp_normalized_position(s.stamp_logo_position.x, s.stamp_logo_position.y);
    s.stamp_text_position_index = stamp_index_from_normalized_position(s.stamp_text_position);
    s.stamp_logo_position_index = stamp_index_from_normalized_position(s.stamp_logo_position);
}

bool move_stamp_position(StampSettings& s, std::string_view target, double x, double y) {
    const NormalizedPosition next = clamp_normalized_position(x, y);
    const NormalizedPosition text_before = s.stamp_text_position;
    const NormalizedPosition logo_before = s.stamp_logo_position;
    // Any target other than "logo" moves the text stamp.
    if (target == "logo") {
        s.stamp_logo_position = next;
    } else {
        s.stamp_text_position = next;
    }
    s.stamp_text_position_index = stamp_index_from_normalized_position(s.stamp_text_position);
    s.stamp_logo_position_index = stamp_index_from_normalized_position(s.stamp_logo_position);
    // Compared after clamping, so dragging further out from an edge the stamp already touches
    // reports no change.
    return !(s.stamp_text_position == text_before) || !(s.stamp_logo_position == logo_before);
}

StampPreviewAction stamp_preview_action(std::string_view action, std::string_view target) {
    // An unknown target gives None whatever the action. A press acts like a move, and only a
    // release commits.
    if (target != "text" && target != "logo") return StampPreviewAction::None;
    if (action == "press" || action == "move") return StampPreviewAction::Move;
    if (action == "release") return StampPreviewAction::Commit;
    return StampPreviewAction::None;
}

void save_current_stamp_preset(StampSettings& s, std::string_view kind) {
    if (kind == "logo") {
        s.stamp_presets.logo = LogoStampPreset{s.stamp_logo_path,       s.stamp_opacity,
                                               s.logo_size_key,         s.stamp_logo_position_index,
                                               s.stamp_logo_position.x, s.stamp_logo_position.y};
        return;
    }
    s.stamp_presets.text = TextStampPreset{trim_stamp_text(s.stamp_text),
                                           s.stamp_opacity,
                                           s.stamp_size_key,
                                           s.stamp_text_color,
                                           s.stamp_font_key,
                                           s.stamp_text_position_index,
                                           s.stamp_text_position.x,
                                           s.stamp_text_position.y};
}

void apply_stamp_preset(StampSettings& s, std::string_view kind) {
    if (kind == "logo") {
        const LogoStampPreset& p = s.stamp_presets.logo;
        s.logo_size_key = is_logo_size_key(p.logo_size_key) ? p.logo_size_key : "medium";
        s.stamp_logo_path = p.logo_path;
        // Both stamps draw with this one opacity, while each preset stores its own, so applying
        // either preset changes the opacity of both.
        s.stamp_opacity = p.opacity;
        // The centre of the stored cell stands in for each coordinate that is not finite,
        // separately for x and y.
        const NormalizedPosition centre = stamp_normalized_position_from_index(p.position_index);
        s.stamp_logo_position = clamp_normalized_position(real_or(p.position_x, centre.x),
                                                          real_or(p.position_y, centre.y));
        // Refreshes both grid indexes, so the logo's index matches the restored position even if
        // the stored index did not.
        ensure_distinct_stamp_positions(s);
        return;
    }
    const TextStampPreset& p = s.stamp_presets.text;
    s.stamp_text = p.text;
    s.stamp_opacity = p.opacity;
    s.stamp_size_key = is_text_size_key(p.text_size_key) ? p.text_size_key : "medium";
    s.stamp_text_color = is_text_color_key(p.text_color) ? p.text_color : "white";
    // "auto" is replaced by the default font key; other keys are carried over as stored.
    s.stamp_font_key = p.font_key == "auto" ? std::string(DEFAULT_STAMP_FONT_KEY) : p.font_key;
    const NormalizedPosition centre = stamp_normalized_position_from_index(p.position_index);
    s.stamp_text_position =
        clamp_normalized_position(real_or(p.position_x, centre.x), real_or(p.position_y, centre.y));
    ensure_distinct_stamp_positions(s);
}

}  // namespace pictorelle
