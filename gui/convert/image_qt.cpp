#include "convert/image_qt.h"

#include <glib.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vips/vips8>

#include "core/convert/prepare.h"

namespace {

vips::VImage as_srgb(const vips::VImage& image) {
    return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The pixels of a four-band 8-bit image in a QImage of `format` that owns them: the library's
// buffer is taken over and freed with the last copy, never copied again.
QImage owning_qimage(const vips::VImage& four_bands, QImage::Format format) {
    std::size_t size = 0;
    void* pixels = four_bands.write_to_memory(&size);
    const int width = four_bands.width();
    const int height = four_bands.height();
    if (pixels == nullptr || size != static_cast<std::size_t>(width) * height * 4) {
        g_free(pixels);
        throw std::runtime_error("cannot read the image pixels");
    }
    return QImage(static_cast<uchar*>(pixels), width, height, static_cast<qsizetype>(width) * 4,
                  format, g_free, pixels);
}

}  // namespace

QImage image_to_qimage(const vips::VImage& image) {
    return owning_qimage(pictorelle::ensure_rgba(image), QImage::Format_RGBA8888);
}

QImage image_to_placed_qimage(const vips::VImage& image, int x, int y) {
    QImage placed = image_to_qimage(image);
    placed.setOffset(QPoint(x, y));
    return placed;
}

QImage image_to_display_qimage(const vips::VImage& image) {
    const vips::VImage srgb = pictorelle::normalise_to_srgb8(image);
    if (srgb.bands() != 3 || QSysInfo::ByteOrder != QSysInfo::LittleEndian) {
        return owning_qimage(pictorelle::ensure_rgba(srgb), QImage::Format_RGBA8888);
    }
    // A Format_RGB32 pixel is the word 0xffRRGGBB: blue, green, red, 255 in memory.
    return owning_qimage(
        vips::VImage::bandjoin({srgb.extract_band(2), srgb.extract_band(1), srgb.extract_band(0)})
            .bandjoin_const({255}),
        QImage::Format_RGB32);
}

namespace {

void release_held_qimage(VipsImage*, gpointer held) {
    delete static_cast<QImage*>(held);
}

}  // namespace

vips::VImage qimage_as_image(const QImage& image) {
    if (image.isNull()) return qimage_to_image(image);
    const bool bgrx = image.format() == QImage::Format_RGB32 &&
                      QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    auto held = std::make_unique<QImage>(
        bgrx || image.format() == QImage::Format_RGBA8888
            ? image
            : image.convertToFormat(QImage::Format_RGBA8888));
    const int width = held->width();
    const int height = held->height();
    // Rows of 32-bit pixels carry no padding, so the buffer is the packed image libvips wants.
    const std::size_t size = static_cast<std::size_t>(held->bytesPerLine()) * height;
    if (held->bytesPerLine() != static_cast<qsizetype>(width) * 4) {
        return qimage_to_image(image);
    }
    vips::VImage wrapped = vips::VImage::new_from_memory(
        const_cast<uchar*>(held->constBits()), size, width, height, 4, VIPS_FORMAT_UCHAR);
    g_signal_connect(wrapped.get_image(), "postclose", G_CALLBACK(release_held_qimage),
                     held.release());
    if (bgrx) {
        // Blue, green, red, unused: reordered, with full alpha, as the pixels are read.
        wrapped = vips::VImage::bandjoin({wrapped.extract_band(2), wrapped.extract_band(1),
                                          wrapped.extract_band(0)})
                      .bandjoin_const({255});
    }
    return as_srgb(wrapped);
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
