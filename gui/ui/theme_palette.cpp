/*
 * Keeps one table of colours for both themes and expands it at program start into a map from theme
 * name to palette. Lookups go from the theme name to its palette and then to the key, with a
 * fallback at each step, so callers need no check for unknown names.
 */
#include "ui/theme_palette.h"

#include <array>

namespace {

// One row holds both colours of a key, so the two themes cannot differ in their keys.
struct PaletteEntry {
    const char* key;
    const char* light;
    const char* dark;
};

// The size must match the rows: with a larger number the spare entries hold null pointers and add
// an empty key, with a smaller one the code does not compile.
constexpr std::array<PaletteEntry, 36> PALETTE_ENTRIES = {{
    {"window_bg", "#f4f6f8", "#1b1f24"},
    {"text", "#1f2328", "#e6edf3"},
    {"group_border", "#c8d1dc", "#30363d"},
    {"group_title", "#1f2328", "#f0f6fc"},
    {"field_bg", "#ffffff", "#22272e"},
    {"field_border", "#b8c1cc", "#3d444d"},
    {"field_hover", "#f78166", "#f78166"},
    {"checked_bg", "#f78166", "#f78166"},
    {"checked_text", "#1f2328", "#f0f6fc"},
    {"disabled_text", "#9aa3ad", "#7d8590"},
    {"disabled_choice_bg", "#f4f6f8", "#1b1f24"},
    {"disabled_choice_text", "#6e7781", "#8b949e"},
    {"disabled_checked_bg", "#f3c4b8", "#5b3a33"},
    {"disabled_checked_text", "#5c3a31", "#d7b8b0"},
    {"list_selected_bg", "#dbeafe", "#2f81f7"},
    {"list_selected_text", "#1f2328", "#f0f6fc"},
    {"panel_bg", "#eef2f6", "#1b2026"},
    {"flow_bg", "#ffffff", "#20252c"},
    {"flow_border", "#c9d4df", "#425468"},
    {"flow_title", "#d95f42", "#f78166"},
    {"preview_bg", "#ffffff", "#edf1f5"},
    {"preview_border", "#bfc9d4", "#4c5868"},
    {"subtle_text", "#5c6670", "#9da7b3"},
    {"name_preview_text", "#4e5a66", "#b8c0c8"},
    {"input_dir_1", "#52667a", "#9fb3c8"},
    {"input_dir_2", "#5f7a92", "#8fb0c8"},
    {"result_text", "#2a333c", "#d8dde3"},
    {"warning_text", "#b42318", "#ff7b72"},
    {"title_text", "#1f2328", "#eeeeee"},
    {"title_bg", "#ffffff", "#1f1f1f"},
    {"title_border", "#b8c1cc", "#444444"},
    {"title_focus", "#8694a3", "#666666"},
    {"title_required_text", "#1f2328", "#ffffff"},
    {"title_required_bg", "#fff1f1", "#241818"},
    {"title_required_border", "#d06a6a", "#d06a6a"},
    {"title_required_focus", "#ff8c8c", "#ff8c8c"},
}};

ThemePalette build_palette(bool light) {
    ThemePalette palette;
    for (const auto& entry : PALETTE_ENTRIES) {
        palette.insert(QString::fromLatin1(entry.key),
                       QColor(QString::fromLatin1(light ? entry.light : entry.dark)));
    }
    return palette;
}

}  // namespace

// Built during static initialisation, so static objects of other source files must not rely on it
// yet.
const QMap<QString, ThemePalette> THEMES = {
    {QStringLiteral("light"), build_palette(true)},
    {QStringLiteral("dark"), build_palette(false)},
};

// The reference points into THEMES and stays valid while the program runs. DEFAULT_THEME_NAME must
// remain a key there, since the fallback is dereferenced unchecked.
const ThemePalette& theme_palette(const QString& theme_name) {
    const auto found = THEMES.constFind(theme_name);
    return found != THEMES.cend() ? *found : *THEMES.constFind(DEFAULT_THEME_NAME);
}

QColor theme_color(const QString& theme_name, const QString& key) {
    return theme_palette(theme_name).value(key, QColor(Qt::black));
}
