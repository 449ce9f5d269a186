// The window's side of the settings page's stamp preview: which image it shows, the cache of that
// source, and the refresh that pushes theme, stamps and images into the widget. The images are
// made on the window's background pool.

// libvips (through GLib) goes ahead of the Qt headers.
// clang-format off
#include "core/convert/prepare.h"
#include "core/preview/crop_geometry.h"
#include "core/stamp/render.h"
#include "preview/main_preview.h"
// clang-format on

#include <QListWidget>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "app/main_window.h"
#include "app/text_lists.h"
#include "convert/image_qt.h"
#include "convert/interactive_work.h"
#include "intake/file_list_widget.h"
#include "stamp/settings_stamp_preview.h"
#include "ui/theme_palette.h"

// The last preview source: decoding, turning, cutting and fitting happen once per key, while a
// drag re-renders only the overlay.
struct SettingsPreviewPayload {
    vips::VImage image;
    QImage qimage;
    std::optional<CropRect> rect;
};

namespace {

// The canvas edge while the list is empty, before the output size limits it.
constexpr int PLACEHOLDER_CANVAS_SIZE = 1600;

long long modification_time_ns(const QString& path) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path.toStdString(), error);
    if (error) {
        return 0;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

int round_even(double value) {
    return static_cast<int>(std::nearbyint(value));  // the default rounding mode ties to even
}

QString rect_text(const std::optional<CropRect>& rect) {
    if (!rect) {
        return QStringLiteral("none");
    }
    return QStringLiteral("%1,%2,%3,%4").arg(rect->x).arg(rect->y).arg(rect->w).arg(rect->h);
}

}  // namespace

std::optional<QString> MainWindow::settings_preview_current_path() const {
    if (files.isEmpty()) {
        return std::nullopt;
    }
    const int row = listw != nullptr ? listw->currentRow() : -1;
    return files.value(row >= 0 && row < files.size() ? row : 0);
}

QString MainWindow::settings_preview_cache_key() const {
    const std::optional<QString> path = settings_preview_current_path();
    if (!path) {
        return QStringLiteral("empty|%1|%2").arg(theme_name).arg(resize_long_edge);
    }
    const QString key = path_key_of(*path);
    std::optional<CropRect> active;
    if (trim_editing && drafts.contains(key)) {
        active = drafts.value(key);
    } else if (crops.contains(key)) {
        active = crops.value(key);
    }
    // The metadata choice decides whether a wide-gamut source keeps its profile, so its pixels too.
    return QStringLiteral("file|%1|%2|%3|%4|%5|%6|%7")
        .arg(key)
        .arg(modification_time_ns(*path))
        .arg(((rotations.value(key, 0) % 360) + 360) % 360)
        .arg(rect_text(active))
        .arg(trim_editing ? 1 : 0)
        .arg(resize_long_edge)
        .arg(keep_metadata_enabled ? 1 : 0);
}

PreviewSourceInputs MainWindow::preview_source_inputs() const {
    PreviewSourceInputs in;
    if (const std::optional<QString> path = settings_preview_current_path()) {
        const QString key = path_key_of(*path);
        in.path = path->toStdString();
        in.rotation = rotations.value(key, 0);
        if (const auto crop = crops.constFind(key); crop != crops.cend()) in.crop = *crop;
    }
    in.keep_metadata = keep_metadata_enabled;
    in.editing = trim_editing;
    const QColor colour = theme_color(theme_name, QStringLiteral("preview_bg"));
    in.canvas_rgb[0] = static_cast<unsigned char>(colour.red());
    in.canvas_rgb[1] = static_cast<unsigned char>(colour.green());
    in.canvas_rgb[2] = static_cast<unsigned char>(colour.blue());
    in.resize_long_edge = resize_long_edge;
    return in;
}

PreviewSource build_preview_source(const PreviewSourceInputs& in) {
    PreviewSource source;
    if (in.path) {
        const vips::VImage working =
            pictorelle::load_source_image(*in.path, in.rotation, in.keep_metadata);
        const std::optional<CropRect> crop =
            in.crop
                ? std::optional(pictorelle::clamp_rect(*in.crop, working.width(), working.height()))
                : std::nullopt;
        if (!in.editing && crop) {
            source.image = working.extract_area(crop->x, crop->y, crop->w, crop->h);
        } else {
            source.image = working;
            source.rect = crop;
        }
    } else {
        // A blank canvas of the theme's preview colour, as large as an image the conversion writes.
        const std::vector<double> pixel{static_cast<double>(in.canvas_rgb[0]),
                                        static_cast<double>(in.canvas_rgb[1]),
                                        static_cast<double>(in.canvas_rgb[2]), 255.0};
        source.image =
            vips::VImage::black(PLACEHOLDER_CANVAS_SIZE, PLACEHOLDER_CANVAS_SIZE,
                                vips::VImage::option()->set("bands", 4))
                .new_from_image(pixel)
                .cast(VIPS_FORMAT_UCHAR)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    }
    if (in.resize_long_edge > 0) {
        const int old_w = source.image.width();
        const int old_h = source.image.height();
        source.image = pictorelle::fit_long_edge(source.image, in.resize_long_edge);
        if (source.rect && (source.image.width() != old_w || source.image.height() != old_h)) {
            const double sx = static_cast<double>(source.image.width()) / old_w;
            const double sy = static_cast<double>(source.image.height()) / old_h;
            const CropRect scaled{round_even(source.rect->x * sx), round_even(source.rect->y * sy),
                                  round_even(source.rect->w * sx), round_even(source.rect->h * sy)};
            source.rect =
                pictorelle::clamp_rect(scaled, source.image.width(), source.image.height());
        }
    }
    return source;
}

PreviewSource MainWindow::build_settings_preview_source_image() const {
    return build_preview_source(preview_source_inputs());
}

void MainWindow::clear_settings_preview_cache() {
    _settings_preview_cache_key.reset();
    _settings_preview_cache_payload.reset();
}

void MainWindow::update_settings_live_preview() {
    if (settings_stamp_preview == nullptr) {
        return;
    }
    settings_stamp_preview->set_theme(theme_name);
    settings_stamp_preview->set_stamp_state(
        stamp.stamp_text_enabled, stamp.stamp_logo_enabled,
        QPointF(stamp.stamp_text_position.x, stamp.stamp_text_position.y),
        QPointF(stamp.stamp_logo_position.x, stamp.stamp_logo_position.y));
    const QString key = settings_preview_cache_key();
    std::shared_ptr<const SettingsPreviewPayload> cached;
    if (_settings_preview_cache_payload && _settings_preview_cache_key == key) {
        cached = _settings_preview_cache_payload;
    }
    // The source (once per key) and the overlay (every time) are made on a worker; the widget
    // keeps its last images until they arrive.
    _interactive_work->start(
        InteractiveKind::SettingsPreview,
        [this, key, cached, inputs = cached ? PreviewSourceInputs{} : preview_source_inputs(),
         stamps = stamp](const InteractiveWork::Ticket&) -> InteractiveWork::Delivery {
            try {
                std::shared_ptr<const SettingsPreviewPayload> payload = cached;
                if (!payload) {
                    PreviewSource source = build_preview_source(inputs);
                    auto built = std::make_shared<SettingsPreviewPayload>();
                    built->qimage = image_to_qimage(source.image);
                    built->image = std::move(source.image);
                    built->rect = source.rect;
                    payload = std::move(built);
                }
                const std::optional<vips::VImage> overlay =
                    pictorelle::build_stamp_overlay(payload->image, stamps, payload->rect);
                const QImage over = overlay ? image_to_qimage(*overlay) : QImage();
                return [this, key, payload, over] {
                    if (payload != _settings_preview_cache_payload) {
                        _settings_preview_cache_payload = payload;
                        _settings_preview_cache_key = key;
                    }
                    settings_stamp_preview->set_images(payload->qimage, over);
                };
            } catch (...) {
                // An image that cannot be read shows the empty frame, as the main preview does;
                // the next refresh tries again.
                return [this] {
                    clear_settings_preview_cache();
                    settings_stamp_preview->set_images(QImage(), QImage());
                };
            }
        });
}
