#pragma once

// Records of the main preview and its caches; light enough for any header.

#include <QImage>
#include <QRect>
#include <QString>
#include <optional>

#include "core/convert/rect.h"

// Crop rectangles are in working-image pixels; the core's rectangle serves the window too.
using CropRect = pictorelle::Rect;

// Identities of the two contents that are not an image of the list; no image identity can take
// either form, since every image identity starts with a path key.
inline const QString MAIN_PREVIEW_PLACEHOLDER_IDENTITY = QStringLiteral(":placeholder:");
inline const QString MAIN_PREVIEW_ERROR_IDENTITY = QStringLiteral(":error:");

// Everything that decides the editing view of one image. The stamp font is not in it: every
// stamp setting change clears the cache instead.
struct TrimPreviewCacheKey {
    QString path_key;
    pictorelle::Rect rect;
    int resize_long_edge = 0;
    int rotation = 0;
    bool stamp_enabled = false;
    bool stamp_text_enabled = false;
    bool stamp_logo_enabled = false;
    QString stamp_text;
    QString stamp_logo_path;
    int stamp_opacity = 0;
    QString stamp_size_key;
    QString logo_size_key;
    QString stamp_text_color;
    int stamp_text_position_index = 0;
    int stamp_logo_position_index = 0;
    // Positions in ten-thousandths, so that equal-looking positions compare equal.
    long long stamp_text_position_x = 0;
    long long stamp_text_position_y = 0;
    long long stamp_logo_position_x = 0;
    long long stamp_logo_position_y = 0;

    friend bool operator==(const TrimPreviewCacheKey&, const TrimPreviewCacheKey&) = default;
};

// The editing view of one image, ready to hand to the crop view.
struct TrimPreviewPayload {
    QImage base;     // the working image
    QImage overlay;  // null when no stamp is drawn
    QRect preview_crop;
    QRect current_rect;
    int width = 0;
    int height = 0;
    QString identity;
};
