#pragma once

// The two colour palettes of the program, looked up by theme name and palette key.

#include <QColor>
#include <QHash>
#include <QMap>
#include <QString>

using ThemePalette = QHash<QString, QColor>;

// Every theme by name ("light", "dark"), each with the same 31 keys.
extern const QMap<QString, ThemePalette> THEMES;

// The theme every unknown or missing name falls back to.
inline const QString DEFAULT_THEME_NAME = QStringLiteral("dark");

// The palette of a theme; "dark" for an unknown name.
const ThemePalette& theme_palette(const QString& theme_name);

// One colour of a theme's palette; black for an unknown key, so a typo shows instead of crashing.
QColor theme_color(const QString& theme_name, const QString& key);
