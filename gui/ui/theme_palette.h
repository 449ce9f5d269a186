#pragma once

// The two colour palettes of the program, looked up by theme name and palette key.

#include <QColor>
#include <QHash>
#include <QString>

using ThemePalette = QHash<QString, QColor>;

// The palette of a theme; "dark" for an unknown name.
const ThemePalette& theme_palette(const QString& theme_name);

// One colour of a theme's palette; black for an unknown key, so a typo shows instead of crashing.
QColor theme_color(const QString& theme_name, const QString& key);
