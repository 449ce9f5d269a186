#pragma once

// Images between the image library and Qt: conversions for display, and the window's frozen
// outputs. Callers of these functions include <vips/vips8> themselves, ahead of Qt headers.

#include <QImage>

namespace vips {
class VImage;
}

// The image as a deep-copied QImage in Format_RGBA8888 (grey, RGB and other modes become RGBA).
QImage image_to_qimage(const vips::VImage& image);

// The QImage as an 8-bit sRGB RGBA image; a null QImage gives one fully transparent pixel.
vips::VImage qimage_to_image(const QImage& image);
