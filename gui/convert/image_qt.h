#pragma once

// Images between the image library and Qt: conversions for display, and the window's frozen
// outputs. Callers of these functions include <vips/vips8> themselves, ahead of Qt headers.

#include <QImage>

namespace vips {
class VImage;
}

// The image as a deep-copied QImage in Format_RGBA8888 (grey, RGB and other modes become RGBA).
QImage image_to_qimage(const vips::VImage& image);

// The image as image_to_qimage gives it, to be laid at (x, y) of a larger picture: the place
// travels with it as QImage::offset().
QImage image_to_placed_qimage(const vips::VImage& image, int x, int y);

// The image for the screen, deep-copied like image_to_qimage and exact too: an opaque one in
// Format_RGB32, which a pixmap takes over as it is (a large photo costs the window no conversion
// and no copy), one with an alpha channel in Format_RGBA8888, which keeps every straight value.
QImage image_to_display_qimage(const vips::VImage& image);

// The QImage's pixels as an 8-bit sRGB RGBA image that reads them where they are: no copy is
// made, and the image keeps a shared copy of the QImage (so its pixels) alive for as long as it
// or anything made from it lives. Format_RGB32 and Format_RGBA8888 are read in place; other
// formats are converted once. For large pictures handed from the window to later work.
vips::VImage qimage_as_image(const QImage& image);

// The QImage as an 8-bit sRGB RGBA image; a null QImage gives one fully transparent pixel.
vips::VImage qimage_to_image(const QImage& image);
