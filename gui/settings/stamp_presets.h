#pragma once

// Each stamp kind keeps its own settings while it is switched off; these are the records.

#include <QString>

struct TextStampPreset {
    QString text;
    int opacity = 100;
    QString text_size_key = QStringLiteral("medium");
    QString text_color = QStringLiteral("white");
    QString font_key = QStringLiteral("yugothic");
    // Cell 15 rather than the text stamp's own default corner, so a first switch-on is visible
    // away from the logo.
    int position_index = 15;
    double position_x = 7.0 / 12.0;
    double position_y = 5.0 / 12.0;
};

struct LogoStampPreset {
    QString logo_path;
    int opacity = 100;
    QString logo_size_key = QStringLiteral("medium");
    int position_index = 0;
    double position_x = 1.0 / 12.0;
    double position_y = 1.0 / 12.0;
};

struct StampPresets {
    TextStampPreset text;
    LogoStampPreset logo;
};
