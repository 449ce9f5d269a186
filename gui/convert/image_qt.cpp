// libvips (through GLib) goes ahead of the Qt headers.
// clang-format off
#include <vips/vips8>
#include "core/convert/prepare.h"
#include "convert/image_qt.h"
// clang-format on

#include <glib.h>

#include <QHash>
#include <cstring>
#include <memory>

#include "app/main_window.h"
#include "app/text_lists.h"
#include "core/intake/paths.h"

namespace {

vips::VImage as_srgb(const vips::VImage& image) {
    return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Cut to the clamped rectangle, then the long-edge limit, as the normal preparation does.
vips::VImage cut_and_fit(const vips::VImage& image, const pictorelle::Rect& clamped,
                         int long_edge) {
    vips::VImage out = image.extract_area(clamped.x, clamped.y, clamped.w, clamped.h);
    if (long_edge > 0) {
        out = pictorelle::fit_long_edge(out, long_edge);
    }
    return pictorelle::ensure_rgba(out);
}

vips::VImage composite_if_same_size(const vips::VImage& base, const vips::VImage& overlay) {
    if (overlay.width() != base.width() || overlay.height() != base.height()) {
        return base;
    }
    return base.composite2(pictorelle::ensure_rgba(overlay), VIPS_BLEND_MODE_OVER);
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

void MainWindow::freeze_output_image_for_path(const QString& path, const CropRect& rect,
                                              const QImage& base, const QImage& overlay) {
    const QString key = path_key_of(path);
    fixed_output_images.remove(key);
    // Without a stamp the saved crop alone reproduces the output; nothing needs freezing.
    if (!stamp.stamp_enabled) {
        return;
    }
    fixed_output_images.insert(key,
                               std::make_shared<const vips::VImage>(
                                   build_frozen_output_image_for_path(path, rect, base, overlay)));
}

vips::VImage MainWindow::build_frozen_output_image_for_path(const QString& path,
                                                            const CropRect& rect,
                                                            const QImage& base,
                                                            const QImage& overlay) const {
    const pictorelle::Rect wanted{rect.x, rect.y, rect.w, rect.h};
    if (!base.isNull()) {
        vips::VImage image = qimage_to_image(base);
        const pictorelle::Rect clamped =
            pictorelle::clamp_crop_rect(wanted, image.width(), image.height());
        if (!overlay.isNull()) {
            image = composite_if_same_size(image, qimage_to_image(overlay));
        }
        return cut_and_fit(image, clamped, resize_long_edge);
    }

    // Nothing was on screen: build what the editor would have shown.
    const vips::VImage working = pictorelle::load_source_image(
        path.toStdString(), rotations.value(path_key_of(path), 0), keep_metadata_enabled);
    const pictorelle::Rect clamped =
        pictorelle::clamp_crop_rect(wanted, working.width(), working.height());
    vips::VImage image = pictorelle::ensure_rgba(working);
    const std::shared_ptr<vips::VImage> stamps = build_trim_preview_stamp_overlay(working, clamped);
    if (stamps) {
        image = composite_if_same_size(image, *stamps);
    }
    return cut_and_fit(image, clamped, resize_long_edge);
}

void MainWindow::clear_fixed_output_images(const std::optional<QString>& path) {
    if (path) {
        fixed_output_images.remove(path_key_of(*path));
    } else {
        fixed_output_images.clear();
    }
}
