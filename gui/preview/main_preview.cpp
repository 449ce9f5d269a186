// The main preview: what the crop view shows for the selected image, when it is rebuilt, and the
// one-entry cache that readies the editing view of the selected image ahead of a trim.

// libvips (through GLib) goes ahead of the Qt headers.
// clang-format off
#include "core/convert/prepare.h"
#include "preview/main_preview.h"
#include "convert/image_qt.h"
// clang-format on

#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/main_window.h"
#include "app/text_lists.h"
#include "core/convert/prep_settings.h"
#include "core/preview/crop_geometry.h"
#include "intake/file_list_widget.h"
#include "preview/line_crop_view.h"

namespace {

int normal_rotation(int degrees) {
    return ((degrees % 360) + 360) % 360;
}

long long ten_thousandths(double value) {
    return static_cast<long long>(std::nearbyint(value * 10000.0));
}

QRect to_qrect(const pictorelle::Rect& r) {
    return QRect(r.x, r.y, r.w, r.h);
}

// Turns the view's repainting off for a batch of changes and back on, with one repaint, however
// the batch ends.
class ViewUpdatesOff {
  public:
    explicit ViewUpdatesOff(LineCropView* view, bool active = true)
        : _view(active ? view : nullptr) {
        if (_view != nullptr) _view->setUpdatesEnabled(false);
    }
    ~ViewUpdatesOff() {
        if (_view != nullptr) {
            _view->setUpdatesEnabled(true);
            _view->viewport()->update();
        }
    }
    ViewUpdatesOff(const ViewUpdatesOff&) = delete;
    ViewUpdatesOff& operator=(const ViewUpdatesOff&) = delete;

  private:
    LineCropView* _view;
};

}  // namespace

vips::VImage MainWindow::load_working_image(const QString& path) const {
    // The same decode the preparation does, so that rectangles mean the same pixels.
    return pictorelle::load_source_image(path.toStdString(), rotations.value(path_key_of(path), 0),
                                         keep_metadata_enabled);
}

QString MainWindow::preview_identity_for(const QString& path, const QString& mode,
                                         const CropRect& rect, int width, int height) const {
    const QString key = path_key_of(path);
    return QStringLiteral("%1:%2:%3,%4,%5,%6:%7x%8:%9:%10")
        .arg(key, mode)
        .arg(rect.x)
        .arg(rect.y)
        .arg(rect.w)
        .arg(rect.h)
        .arg(width)
        .arg(height)
        .arg(resize_long_edge)
        .arg(normal_rotation(rotations.value(key, 0)));
}

MainPreviewState MainWindow::build_main_preview_state(const QString& path) const {
    const vips::VImage working = load_working_image(path);
    const int width = working.width();
    const int height = working.height();
    const CropRect current = current_preview_rect_for_path(path, width, height, trim_editing)
                                 .value_or(CropRect{0, 0, width, height});

    MainPreviewState state;
    state.current_rect = current;
    state.width = width;
    state.height = height;
    if (trim_editing) {
        state.display = working;
        if (const auto overlay = build_trim_preview_stamp_overlay(working, current)) {
            state.overlay = *overlay;
        }
        state.preview_crop = current;
        state.mode = "editing";
    } else {
        // Exactly what the conversion would write for this image.
        state.display =
            pictorelle::prepare_image_for_output(path.toStdString(), prep_settings_for(path));
        state.preview_crop = CropRect{0, 0, state.display.width(), state.display.height()};
        state.mode = "preview";
    }
    return state;
}

void MainWindow::apply_main_preview_content(const QImage& base, const QImage& overlay,
                                            bool has_image, bool finalize,
                                            const std::optional<QString>& preview_identity,
                                            const std::optional<QRect>& preview_crop,
                                            bool show_stamp_grid, bool allow_refit) {
    // A new content is fitted; the same content again keeps its on-screen size so the picture
    // does not jump when only its overlay changes.
    bool fit = false;
    if (preview_identity != _main_preview_identity) {
        _main_preview_identity = preview_identity;
        fit = allow_refit;
    } else {
        fit = !has_image && allow_refit;
    }
    const ViewUpdatesOff updates_off(preview, finalize);
    preview->set_stamp_grid(show_stamp_grid);
    preview->set_image(base, overlay, fit, preview_crop);
    preview->set_trim_enabled(trim_editing && has_image);
    _update_trim_controls_enabled(trim_editing, has_image);
}

void MainWindow::on_select(int row, bool allow_refit) {
    if (row < 0 || row >= files.size()) {
        update_trim_action_availability();
        return;
    }
    const QString path = files.at(row);
    const QString key = path_key_of(path);
    {
        const ViewUpdatesOff updates_off(preview);
        try {
            std::optional<TrimPreviewPayload> content;
            if (trim_editing) {
                const vips::VImage working = load_working_image(path);
                const CropRect rect =
                    current_trim_preview_rect_for_path(path, working.width(), working.height());
                // The cache holds the saved crop; a draft that differs must be shown instead.
                const CropRect wanted =
                    current_preview_rect_for_path(path, working.width(), working.height(), true)
                        .value_or(rect);
                if (_trim_preview_cache_payload && wanted == rect &&
                    trim_preview_cache_key_for_path(path, rect) == _trim_preview_cache_key) {
                    content = _trim_preview_cache_payload;
                }
            }
            if (!content) {
                const MainPreviewState state = build_main_preview_state(path);
                TrimPreviewPayload built;
                built.base = image_to_qimage(state.display);
                if (state.overlay) built.overlay = image_to_qimage(*state.overlay);
                built.preview_crop = to_qrect(state.preview_crop);
                built.current_rect = to_qrect(state.current_rect);
                built.width = state.width;
                built.height = state.height;
                built.identity = preview_identity_for(path, QString::fromStdString(state.mode),
                                                      state.current_rect, state.display.width(),
                                                      state.display.height());
                content = std::move(built);
            }

            const bool show_grid = stamp.stamp_enabled && !trim_editing && !crops.contains(key);
            apply_main_preview_content(content->base, content->overlay, true, false,
                                       content->identity, content->preview_crop, show_grid,
                                       allow_refit);
            update_settings_live_preview_if_visible();

            const int w = content->width;
            const int h = content->height;
            struct Range {
                QSpinBox* spin;
                int lo;
                int hi;
            };
            for (const Range& r :
                 {Range{spin_x, 0, std::max(0, w - 2)}, Range{spin_y, 0, std::max(0, h - 2)},
                  Range{spin_w, 2, std::max(2, w)}, Range{spin_h, 2, std::max(2, h)}}) {
                if (r.spin == nullptr) continue;
                const QSignalBlocker block(r.spin);
                r.spin->setRange(r.lo, r.hi);
            }
            const QRect& current = content->current_rect;
            _set_spins(current.x(), current.y(), current.width(), current.height());

            if (!trim_editing) schedule_trim_preview_cache_for_path(path);
        } catch (...) {
            // Nothing is announced: the view goes empty and the next selection tries again.
            clear_trim_preview_cache();
            apply_main_preview_content(QImage(), QImage(), false, false,
                                       MAIN_PREVIEW_ERROR_IDENTITY);
            update_settings_live_preview_if_visible();
        }
    }
    for (QPushButton* button : {btn_rotate_ccw, btn_rotate_cw}) {
        if (button != nullptr) button->setEnabled(true);
    }
    update_trim_action_availability();
}

void MainWindow::update_main_preview_placeholder() {
    try {
        const PreviewSource source = build_settings_preview_source_image();
        const std::shared_ptr<vips::VImage> stamps = build_stamp_overlay(source.image, source.rect);
        apply_main_preview_content(
            image_to_qimage(source.image), stamps ? image_to_qimage(*stamps) : QImage(), false,
            true, MAIN_PREVIEW_PLACEHOLDER_IDENTITY, std::nullopt, stamp.stamp_enabled);
    } catch (...) {
        // Without a canvas the view shows nothing rather than a stale image.
        apply_main_preview_content(QImage(), QImage(), false, true,
                                   MAIN_PREVIEW_PLACEHOLDER_IDENTITY);
    }
    update_settings_live_preview_if_visible();
}

void MainWindow::refresh_preview_from_current_selection() {
    int row = listw != nullptr ? listw->currentRow() : -1;
    if (row < 0 && !files.isEmpty() && listw != nullptr && listw->count() > 0) {
        listw->setCurrentRow(0);
        row = 0;
    }
    if (row >= 0 && row < files.size()) {
        on_select(row);
        return;
    }
    clear_trim_preview_cache();
    update_main_preview_placeholder();
}

void MainWindow::request_preview_refresh(bool main_preview, bool settings_preview, int delay_ms) {
    _pending_main_preview_refresh = _pending_main_preview_refresh || main_preview;
    _pending_settings_preview_refresh = _pending_settings_preview_refresh || settings_preview;
    const bool main_due = _pending_main_preview_refresh && !is_sub_page_active();
    if (main_due || _pending_settings_preview_refresh) {
        _preview_refresh_timer->start(std::max(0, delay_ms));
    }
}

void MainWindow::_run_pending_preview_refresh() {
    const bool main_pending = _pending_main_preview_refresh;
    const bool settings_pending = _pending_settings_preview_refresh;
    _pending_settings_preview_refresh = false;
    if (main_pending && !is_sub_page_active()) {
        _pending_main_preview_refresh = false;
        refresh_preview_from_current_selection();
        return;
    }
    if (settings_pending) update_settings_live_preview_if_visible();
}

void MainWindow::set_trim_enabled(bool enabled) {
    if (preview != nullptr) preview->set_trim_enabled(enabled);
}

// ---- trim preview cache ----

CropRect MainWindow::current_trim_preview_rect_for_path(const QString& path, int width,
                                                        int height) const {
    return current_preview_rect_for_path(path, width, height, false)
        .value_or(CropRect{0, 0, width, height});
}

TrimPreviewCacheKey MainWindow::trim_preview_cache_key_for_path(const QString& path,
                                                                const CropRect& rect) const {
    TrimPreviewCacheKey k;
    k.path_key = path_key_of(path);
    k.rect = rect;
    k.resize_long_edge = resize_long_edge;
    k.rotation = normal_rotation(rotations.value(k.path_key, 0));
    k.stamp_enabled = stamp.stamp_enabled;
    k.stamp_text_enabled = stamp.stamp_text_enabled;
    k.stamp_logo_enabled = stamp.stamp_logo_enabled;
    k.stamp_text = QString::fromStdString(stamp.stamp_text);
    k.stamp_logo_path = QString::fromStdString(stamp.stamp_logo_path);
    k.stamp_opacity = stamp.stamp_opacity;
    k.stamp_size_key = QString::fromStdString(stamp.stamp_size_key);
    k.logo_size_key = QString::fromStdString(stamp.logo_size_key);
    k.stamp_text_color = QString::fromStdString(stamp.stamp_text_color);
    k.stamp_text_position_index = stamp.stamp_text_position_index;
    k.stamp_logo_position_index = stamp.stamp_logo_position_index;
    k.stamp_text_position_x = ten_thousandths(stamp.stamp_text_position.x);
    k.stamp_text_position_y = ten_thousandths(stamp.stamp_text_position.y);
    k.stamp_logo_position_x = ten_thousandths(stamp.stamp_logo_position.x);
    k.stamp_logo_position_y = ten_thousandths(stamp.stamp_logo_position.y);
    return k;
}

TrimPreviewPayload MainWindow::build_trim_preview_payload(const QString& path,
                                                          const CropRect& rect) const {
    return build_trim_preview_payload(path, rect, load_working_image(path));
}

TrimPreviewPayload MainWindow::build_trim_preview_payload(const QString& path, const CropRect& rect,
                                                          const vips::VImage& working) const {
    const CropRect clamped = pictorelle::clamp_rect(rect, working.width(), working.height());
    const std::shared_ptr<vips::VImage> overlay =
        build_trim_preview_stamp_overlay(working, clamped);
    TrimPreviewPayload payload;
    payload.base = image_to_qimage(working);
    if (overlay) payload.overlay = image_to_qimage(*overlay);
    payload.preview_crop = to_qrect(clamped);
    payload.current_rect = to_qrect(clamped);
    payload.width = working.width();
    payload.height = working.height();
    payload.identity = preview_identity_for(path, QStringLiteral("editing"), clamped,
                                            working.width(), working.height());
    return payload;
}

void MainWindow::schedule_trim_preview_cache_for_path(const std::optional<QString>& path) {
    if (!path) {
        clear_trim_preview_cache();
        return;
    }
    _pending_trim_preview_cache_path = path;
    _trim_preview_cache_timer->start(0);
}

void MainWindow::_prime_trim_preview_cache_from_pending() {
    const std::optional<QString> path = std::exchange(_pending_trim_preview_cache_path, {});
    if (!path || trim_editing) return;
    const QString key = path_key_of(*path);
    // The image may have left the list between the scheduling and now.
    if (std::none_of(files.cbegin(), files.cend(),
                     [&](const QString& file) { return path_key_of(file) == key; })) {
        return;
    }
    try {
        const vips::VImage working = load_working_image(*path);
        const CropRect rect =
            current_trim_preview_rect_for_path(*path, working.width(), working.height());
        TrimPreviewCacheKey cache_key = trim_preview_cache_key_for_path(*path, rect);
        // One decode serves both the key and the payload.
        TrimPreviewPayload payload = build_trim_preview_payload(*path, rect, working);
        _trim_preview_cache_payload = std::move(payload);
        _trim_preview_cache_key = std::move(cache_key);
    } catch (...) {
        clear_trim_preview_cache();
    }
}

void MainWindow::clear_trim_preview_cache() {
    _trim_preview_cache_key.reset();
    _trim_preview_cache_payload.reset();
    _pending_trim_preview_cache_path.reset();
    if (_trim_preview_cache_timer != nullptr) _trim_preview_cache_timer->stop();
}
