#include "convert/image_qt.h"

#include <glib.h>

#include <cstring>
#include <vips/vips8>

#include "core/convert/prepare.h"

namespace {

vips::VImage as_srgb(const vips::VImage& image) {
    return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

}  // namespace

QImage image_to_qimage(const vips::VImage& image) {
    const vips::VImage rgba = pictorelle::ensure_rgba(image);
    std::size_t size = 0;
    void* pixels = rgba.write_to_memory(&size);
    const QImage wrapped(static_cast<const uchar*>(pixels), rgba.width(), rgba.height(),
                         static_cast<qsizetype>(rgba.width()) * 4, QImage::Format_RGBA8888);
    QImage owned = wrapped.copy();
    g_free(pixels);
    return owned;
}

vips::VImage qimage_to_image(const QImage& image) {
    if (image.isNull()) {
        return as_srgb((vips::VImage::black(1, 1, vips::VImage::option()->set("bands", 4)))
                           .cast(VIPS_FORMAT_UCHAR));
    }
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    const int width = rgba.width();
    const int height = rgba.height();
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    const std::size_t size = row_bytes * static_cast<std::size_t>(height);
    // Rows of a QImage may be padded; the library's memory image is packed.
    auto* pixels = static_cast<uchar*>(g_malloc(size));
    for (int y = 0; y < height; ++y) {
        std::memcpy(pixels + row_bytes * static_cast<std::size_t>(y), rgba.constScanLine(y),
                    row_bytes);
    }
    return as_srgb(
        vips::VImage::new_from_memory_steal(pixels, size, width, height, 4, VIPS_FORMAT_UCHAR));
}
