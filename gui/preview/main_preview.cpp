// The main preview: what the crop view shows for the selected image, when it is rebuilt, and the
// one-entry cache that readies the editing view of the selected image ahead of a trim. Pictures
// are built on the window's background pool from a copy of the state and shown when they arrive.

// libvips (through GLib) goes ahead of the Qt headers.
// clang-format off
#include "core/convert/prepare.h"
#include "core/stamp/render.h"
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
#include "convert/interactive_work.h"
#include "core/convert/prep_settings.h"
#include "core/preview/crop_geometry.h"
#include "intake/file_list_widget.h"
#include "preview/line_crop_view.h"

namespace {

// C++ `%` keeps the sign of the dividend, so a left turn needs the extra 360 before the second
// remainder: -90 gives -90, then 270, while 450 gives 90 and 360 gives 0. Equal orientations thus
// yield equal identities and cache keys.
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
    // With `active` false, or a null view, the guard stores null and both ends do nothing. That
    // lets a function take part in a batch its caller has already opened.
    explicit ViewUpdatesOff(LineCropView* view, bool active = true)
        : _view(active ? view : nullptr) {
        if (_view != nullptr) _view->setUpdatesEnabled(false);
    }
    // Qt does not count calls to setUpdatesEnabled, so the end of a nested guard on the same view
    // would turn painting back on in the middle of the outer batch. Nested code must therefore use
    // an inactive guard.
    ~ViewUpdatesOff() {
        if (_view != nullptr) {
            _view->setUpdatesEnabled(true);
            _view->viewport()->update();
        }
    }
    // A copy would run the destructor a second time and switch painting on before the batch is
    // over.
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

namespace {

// Names a shown picture by image, mode, crop, size, resize edge and rotation, for example
// `k:editing:10,20,300,200:800x600:1200:90`. Stamp settings are left out on purpose of the
// comparison in apply_main_preview_content: changing a stamp alone keeps the identity, and so does
// not trigger a new fit.
QString identity_of(const QString& key, const QString& mode, const CropRect& rect, int width,
                    int height, int resize_long_edge, int rotation) {
    return QStringLiteral("%1:%2:%3,%4,%5,%6:%7x%8:%9:%10")
        .arg(key, mode)
        .arg(rect.x)
        .arg(rect.y)
        .arg(rect.w)
        .arg(rect.h)
        .arg(width)
        .arg(height)
        .arg(resize_long_edge)
        .arg(normal_rotation(rotation));
}

// Gathers the values a stored editing view is matched by. Unlike identity_of it includes the stamp
// settings, because the payload carries an overlay already laid out with them; a new setting that
// alters that overlay has to be added here too, or cached_trim_preview_for would return the old
// one.
TrimPreviewCacheKey cache_key_of(const QString& key, const CropRect& rect, int resize_long_edge,
                                 int rotation, const pictorelle::StampSettings& stamp) {
    TrimPreviewCacheKey k;
    k.path_key = key;
    k.rect = rect;
    k.resize_long_edge = resize_long_edge;
    k.rotation = normal_rotation(rotation);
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

// The editing view of a loaded working image with the stamps laid out for `rect`.
TrimPreviewPayload trim_payload_of(const MainPreviewInputs& in, const CropRect& rect,
                                   const vips::VImage& working) {
    // The overlay, both rectangles and the identity below all use this one clamped rectangle, so
    // they agree even if the saved crop reaches past the image.
    const CropRect clamped = pictorelle::clamp_rect(rect, working.width(), working.height());
    const std::optional<vips::VImage> overlay = pictorelle::build_trim_preview_stamp_overlay(
        working, clamped, in.stamp, in.resize_long_edge);
    TrimPreviewPayload payload;
    payload.base = image_to_qimage(working);
    // Without an overlay the payload keeps its null QImage, which the view takes as no stamps.
    if (overlay) payload.overlay = image_to_qimage(*overlay);
    payload.preview_crop = to_qrect(clamped);
    // The editing view shows the whole working image, so the crop on screen and the crop in
    // working pixels are the same rectangle. In preview mode they differ, see
    // main_preview_content_of.
    payload.current_rect = to_qrect(clamped);
    payload.width = working.width();
    payload.height = working.height();
    payload.identity = identity_of(in.key, QStringLiteral("editing"), clamped, working.width(),
                                   working.height(), in.resize_long_edge, in.rotation);
    return payload;
}

// The content on_select shows for an image, built from a copy of the window's state.
TrimPreviewPayload main_preview_content_of(const MainPreviewInputs& in) {
    // Works from `in` alone and touches no window state, which is what lets on_select call it on a
    // worker.
    const MainPreviewState state = build_main_preview_state(in);
    TrimPreviewPayload content;
    content.base = image_to_qimage(state.display);
    if (state.overlay) content.overlay = image_to_qimage(*state.overlay);
    // The two rectangles may be in different pixels. Outside editing, a crop of 1000x800 at 100,50
    // whose prepared picture comes out at 500x400 gives a `preview_crop` of 0,0,500,400 for the
    // view and a `current_rect` of 100,50,1000,800 for the spin boxes.
    content.preview_crop = to_qrect(state.preview_crop);
    content.current_rect = to_qrect(state.current_rect);
    content.width = state.width;
    content.height = state.height;
    // Combines the crop in working pixels with the size of the displayed picture, so a change in
    // either one counts as new content and is fitted.
    content.identity = identity_of(in.key, QString::fromStdString(state.mode), state.current_rect,
                                   state.display.width(), state.display.height(),
                                   in.resize_long_edge, in.rotation);
    return content;
}

// An absent rectangle stays absent instead of becoming a full one, so callers can chain fallbacks
// with value_or and still tell "no crop" from a crop.
std::optional<CropRect> clamped_to(const std::optional<CropRect>& rect, int width, int height) {
    if (!rect) return std::nullopt;
    return pictorelle::clamp_rect(*rect, width, height);
}

}  // namespace

// Builds one of two states. Editing shows the uncropped working image with a separate overlay, so
// the crop can be moved over it; otherwise the finished output is shown. `width` and `height` hold
// the working image's size in both cases, since the spin boxes are limited by it. A decoding error
// leaves as an exception for the caller to turn into an empty view.
MainPreviewState build_main_preview_state(const MainPreviewInputs& in) {
    MainPreviewState state;
    if (in.editing) {
        const vips::VImage working =
            pictorelle::load_source_image(in.path, in.rotation, in.keep_metadata);
        state.width = working.width();
        state.height = working.height();
        const std::optional<CropRect> draft = clamped_to(in.draft, state.width, state.height);
        // An unconfirmed draft wins over the saved crop, and with neither the whole image is the
        // crop.
        state.current_rect = draft ? *draft
                                   : clamped_to(in.crop, state.width, state.height)
                                         .value_or(CropRect{0, 0, state.width, state.height});
        // VImage is a reference-counted handle, so this shares the image and does not copy pixels.
        state.display = working;
        if (auto overlay = pictorelle::build_trim_preview_stamp_overlay(
                working, state.current_rect, in.stamp, in.resize_long_edge)) {
            state.overlay = std::move(*overlay);
        }
        state.preview_crop = state.current_rect;
        state.mode = "editing";
        return state;
    }
    // The working image is needed only for its size here; the header tells it without a second
    // decode beside the preparation's own.
    const auto [width, height] = pictorelle::working_image_size(in.path, in.rotation);
    state.width = width;
    state.height = height;
    // Drafts are not consulted outside editing; the saved crop or the whole image counts.
    state.current_rect = clamped_to(in.crop, width, height).value_or(CropRect{0, 0, width, height});
    // Exactly what the conversion would write for this image.
    state.display = pictorelle::prepare_image_for_output(in.path, in.prep);
    // The prepared picture is already cropped, so the view's rectangle covers all of it. `overlay`
    // stays empty in this branch.
    state.preview_crop = CropRect{0, 0, state.display.width(), state.display.height()};
    state.mode = "preview";
    return state;
}

// Takes a snapshot of the settings for one image. It must run on the window's thread, before the
// work is handed over, so that a worker never reads members the user may be changing.
MainPreviewInputs MainWindow::main_preview_inputs_for(const QString& path) const {
    MainPreviewInputs in;
    in.path = path.toStdString();
    in.key = path_key_of(path);
    in.rotation = rotations.value(in.key, 0);
    in.keep_metadata = keep_metadata_enabled;
    in.editing = trim_editing;
    // A missing entry leaves the optional empty, which build_main_preview_state reads as "no
    // draft" or "no crop"; a default-constructed rectangle would pass for a real one.
    if (const auto draft = drafts.constFind(in.key); draft != drafts.cend()) in.draft = *draft;
    if (const auto crop = crops.constFind(in.key); crop != crops.cend()) in.crop = *crop;
    in.resize_long_edge = resize_long_edge;
    in.stamp = stamp;
    in.prep = prep_settings_for(path);
    return in;
}

// Goes through the same identity_of as the built contents, so the strings can be compared
// directly. Rotation and resize edge are those in force at the time of the call.
QString MainWindow::preview_identity_for(const QString& path, const QString& mode,
                                         const CropRect& rect, int width, int height) const {
    const QString key = path_key_of(path);
    return identity_of(key, mode, rect, width, height, resize_long_edge, rotations.value(key, 0));
}

MainPreviewState MainWindow::build_main_preview_state(const QString& path) const {
    // The leading `::` is needed: inside the class the plain name finds this member, which hides
    // the free function.
    return ::build_main_preview_state(main_preview_inputs_for(path));
}

// The one route by which this code puts a picture into the view. Pass `finalize` as true when no
// ViewUpdatesOff is open for the view, and false from inside one. `has_image` says whether a
// listed image is shown; a placeholder canvas has a base picture and still passes false.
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
        // With an unchanged identity, a placeholder or empty view is fitted again each time, since
        // it has no on-screen size worth keeping. A real image is left as it is.
        fit = !has_image && allow_refit;
    }
    const ViewUpdatesOff updates_off(preview, finalize);
    preview->set_stamp_grid(show_stamp_grid);
    preview->set_image(base, overlay, fit, preview_crop);
    // The crop editor stays off for a placeholder or a failed picture, even while trimming is
    // switched on.
    preview->set_trim_enabled(trim_editing && has_image);
    _update_trim_controls_enabled(trim_editing, has_image);
}

// Returns the stored editing view if it still fits the image, its saved crop and the current
// settings, and nothing otherwise, in which case on_select has the view built on a worker.
std::optional<TrimPreviewPayload> MainWindow::cached_trim_preview_for(const QString& path) const {
    if (!_trim_preview_cache_payload || !_trim_preview_cache_key) return std::nullopt;
    // The stored key carries the image and its rotation, so the stored size is this image's.
    const int width = _trim_preview_cache_payload->width;
    const int height = _trim_preview_cache_payload->height;
    const CropRect rect = current_trim_preview_rect_for_path(path, width, height);
    // The cache holds the saved crop; a draft that differs must be shown instead.
    const CropRect wanted = current_preview_rect_for_path(path, width, height, true).value_or(rect);
    // Two separate tests. A saved crop of 0,0,400,300 with a draft of 10,0,390,300 fails the
    // first; a changed stamp, rotation, resize edge or path fails the second, as the key is
    // computed afresh and compared with the stored one.
    if (wanted != rect || trim_preview_cache_key_for_path(path, rect) != _trim_preview_cache_key) {
        return std::nullopt;
    }
    // Returned by value, yet cheap: QImage shares its pixels between copies until one is changed.
    return _trim_preview_cache_payload;
}

// Shows a finished picture and brings the controls in line with it. Both the cached route and the
// worker's delivery end here. It changes widgets, so it belongs on the window's thread.
void MainWindow::show_selected_preview(const QString& path, const TrimPreviewPayload& content,
                                       bool allow_refit) {
    {
        // This guard spans the view and spin box updates, which is why `finalize` is false below:
        // a second active guard would end early and let a half-updated view be painted.
        const ViewUpdatesOff updates_off(preview);
        // The grid appears only when stamping is on, no trimming is underway and the image has no
        // saved crop.
        const bool show_grid =
            stamp.stamp_enabled && !trim_editing && !crops.contains(path_key_of(path));
        apply_main_preview_content(content.base, content.overlay, true, false, content.identity,
                                   content.preview_crop, show_grid, allow_refit);
        update_settings_live_preview_if_visible();

        const int w = content.width;
        const int h = content.height;
        struct Range {
            QSpinBox* spin;
            int lo;
            int hi;
        };
        // The crop is at least 2 pixels each way, so an image 800 wide allows x from 0 to 798 and
        // a width from 2 to 800. The max() calls keep each range valid for tiny images: a width of
        // 1 gives 0 to 0 and 2 to 2.
        for (const Range& r :
             {Range{spin_x, 0, std::max(0, w - 2)}, Range{spin_y, 0, std::max(0, h - 2)},
              Range{spin_w, 2, std::max(2, w)}, Range{spin_h, 2, std::max(2, h)}}) {
            if (r.spin == nullptr) continue;
            // Narrowing a range can change the spin box's value and emit valueChanged, which would
            // look like an edit by the user.
            const QSignalBlocker block(r.spin);
            r.spin->setRange(r.lo, r.hi);
        }
        const QRect& current = content.current_rect;
        // Must come after the ranges: QSpinBox clips a value to its current range, so x = 1500
        // would become 798 if the limits of an 800 pixel image were still in place.
        _set_spins(current.x(), current.y(), current.width(), current.height());

        // Readies the editing view while the user looks at the output, so that starting a trim can
        // use the cache.
        if (!trim_editing) schedule_trim_preview_cache_for_path(path);
    }
    // Placed after the block so that painting is on again before a waiting confirmation runs.
    _finish_selection();
}

void MainWindow::show_failed_preview() {
    {
        const ViewUpdatesOff updates_off(preview);
        // Nothing is announced: the view goes empty and the next selection tries again.
        clear_trim_preview_cache();
        // The error identity differs from that of a real picture, so the next one that loads is
        // treated as new and fitted.
        apply_main_preview_content(QImage(), QImage(), false, false, MAIN_PREVIEW_ERROR_IDENTITY);
        update_settings_live_preview_if_visible();
    }
    _finish_selection();
}

// Common end of a successful and a failed display. It runs after the view has been updated,
// because a waiting confirm_crop acts on what is shown.
void MainWindow::_finish_selection() {
    if (has_selected_image()) {
        for (QPushButton* button : {btn_rotate_ccw, btn_rotate_cw}) {
            if (button != nullptr) button->setEnabled(true);
        }
    }
    update_trim_action_availability();
    // A confirmation pressed while this picture was on its way takes the picture now shown.
    if (_confirm_crop_after_preview && !_interactive_work->pending(InteractiveKind::MainPreview)) {
        // Cleared before the call, so that if confirm_crop leads back here the same key press is
        // not confirmed twice. While a newer main preview is pending, the flag is kept for that
        // one.
        _confirm_crop_after_preview = false;
        confirm_crop();
    }
}

// Shows the image of a list row, at once from the cache when trimming, otherwise by way of a
// worker. A row outside `files` changes nothing in the view and only refreshes the trim actions.
void MainWindow::on_select(int row, bool allow_refit) {
    if (row < 0 || row >= files.size()) {
        update_trim_action_availability();
        return;
    }
    const QString path = files.at(row);
    if (trim_editing) {
        if (const std::optional<TrimPreviewPayload> cached = cached_trim_preview_for(path)) {
            // Ready at once: whatever is still being built for the view is out of date.
            _interactive_work->cancel(InteractiveKind::MainPreview);
            show_selected_preview(path, *cached, allow_refit);
            return;
        }
    }
    // Decoding and preparing happen on a worker; the previous picture stays until this one is
    // ready, and a newer selection makes this one's result go unseen.
    _interactive_work->start(InteractiveKind::MainPreview,
                             [this, inputs = main_preview_inputs_for(path), path, allow_refit](
                                 const InteractiveWork::Ticket&) -> InteractiveWork::Delivery {
                                 try {
                                     // Held by shared pointer so that copying the delivery copies
                                     // a pointer and not the payload.
                                     auto content = std::make_shared<const TrimPreviewPayload>(
                                         main_preview_content_of(inputs));
                                     return [this, path, content, allow_refit] {
                                         show_selected_preview(path, *content, allow_refit);
                                     };
                                 } catch (...) {
                                     // Any exception, such as one from an undecodable file,
                                     // becomes a delivery as well, so the failure is shown in turn
                                     // and is dropped like any other result if a newer request has
                                     // replaced it.
                                     return [this] { show_failed_preview(); };
                                 }
                             });
    // Turning need not wait for the picture: the buttons are enabled as soon as the work has been
    // started.
    for (QPushButton* button : {btn_rotate_ccw, btn_rotate_cw}) {
        if (button != nullptr) button->setEnabled(true);
    }
    update_trim_action_availability();
}

// Shows a canvas with the stamps when there is no image to select. It uses the same MainPreview
// kind as on_select, so it replaces a picture still on its way, and that picture cannot appear
// over the canvas later.
void MainWindow::update_main_preview_placeholder() {
    _interactive_work->start(
        InteractiveKind::MainPreview,
        [this, inputs = preview_source_inputs(),
         stamps = stamp](const InteractiveWork::Ticket&) -> InteractiveWork::Delivery {
            try {
                const PreviewSource source = build_preview_source(inputs);
                const std::optional<vips::VImage> overlay =
                    pictorelle::build_stamp_overlay(source.image, stamps, source.rect);
                const QImage base = image_to_qimage(source.image);
                const QImage over = overlay ? image_to_qimage(*overlay) : QImage();
                return [this, base, over] {
                    // `has_image` is false although there is a base picture: the canvas cannot be
                    // trimmed, and it is fitted on each call.
                    apply_main_preview_content(base, over, false, true,
                                               MAIN_PREVIEW_PLACEHOLDER_IDENTITY, std::nullopt,
                                               stamp.stamp_enabled);
                    update_settings_live_preview_if_visible();
                };
            } catch (...) {
                // Without a canvas the view shows nothing rather than a stale image.
                return [this] {
                    apply_main_preview_content(QImage(), QImage(), false, true,
                                               MAIN_PREVIEW_PLACEHOLDER_IDENTITY);
                    update_settings_live_preview_if_visible();
                };
            }
        });
}

void MainWindow::refresh_preview_from_current_selection() {
    int row = listw != nullptr ? listw->currentRow() : -1;
    if (row < 0 && !files.isEmpty() && listw != nullptr && listw->count() > 0) {
        // With images in the list but none selected, the first one is taken. `row` was read before
        // this call, so it has to be set as well.
        listw->setCurrentRow(0);
        row = 0;
    }
    // Checked against `files` too, because on_select returns without showing anything for a row
    // beyond it.
    if (row >= 0 && row < files.size()) {
        on_select(row);
        return;
    }
    clear_trim_preview_cache();
    update_main_preview_placeholder();
}

// Merges requests into one delayed refresh. The flags add up, and starting a running QTimer
// restarts it, so requests 50 ms apart with a delay of 200 lead to a single refresh 200 ms after
// the last. A main refresh asked for while a sub page is active is remembered but does not start
// the timer by itself.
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
    // While a sub page is active the main flag stays set, so the refresh is postponed and not
    // lost. It goes ahead at the first run after the page has closed.
    if (main_pending && !is_sub_page_active()) {
        _pending_main_preview_refresh = false;
        refresh_preview_from_current_selection();
        // No separate settings refresh is needed here: showing a selection, a failure or the
        // placeholder updates the settings preview as well.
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
    // The false argument asks for the saved crop without drafts; cached_trim_preview_for passes
    // true to the same function to find out whether a draft differs.
    return current_preview_rect_for_path(path, width, height, false)
        .value_or(CropRect{0, 0, width, height});
}

// Shares cache_key_of with the worker that fills the cache, so both sides round positions and
// normalise rotation alike and their keys can match.
TrimPreviewCacheKey MainWindow::trim_preview_cache_key_for_path(const QString& path,
                                                                const CropRect& rect) const {
    const QString key = path_key_of(path);
    return cache_key_of(key, rect, resize_long_edge, rotations.value(key, 0), stamp);
}

TrimPreviewPayload MainWindow::build_trim_preview_payload(const QString& path,
                                                          const CropRect& rect) const {
    return build_trim_preview_payload(path, rect, load_working_image(path));
}

// For callers that already hold the decoded image, which saves a second decode. `rect` decides the
// crop; the draft and saved crop in the inputs are not used for it.
TrimPreviewPayload MainWindow::build_trim_preview_payload(const QString& path, const CropRect& rect,
                                                          const vips::VImage& working) const {
    return trim_payload_of(main_preview_inputs_for(path), rect, working);
}

// Remembers one path only. The zero timer fires once control is back in the event loop, so several
// calls in one turn end up as one build, for the last path. Passing no path empties the cache
// instead.
void MainWindow::schedule_trim_preview_cache_for_path(const std::optional<QString>& path) {
    if (!path) {
        clear_trim_preview_cache();
        return;
    }
    _pending_trim_preview_cache_path = path;
    _trim_preview_cache_timer->start(0);
}

void MainWindow::_prime_trim_preview_cache_from_pending() {
    // Takes the path and empties the member in one step, so a request is served once. During
    // trimming it is dropped, not kept for later.
    const std::optional<QString> path = std::exchange(_pending_trim_preview_cache_path, {});
    if (!path || trim_editing) return;
    const QString key = path_key_of(*path);
    // The image may have left the list between the scheduling and now.
    if (std::none_of(files.cbegin(), files.cend(),
                     [&](const QString& file) { return path_key_of(file) == key; })) {
        return;
    }
    // Built on a worker; the fill happens here, unless the cache was cleared in the meantime
    // (every clearing makes this request stale).
    _interactive_work->start(
        InteractiveKind::TrimPreview,
        [this, inputs = main_preview_inputs_for(*path)](
            const InteractiveWork::Ticket&) -> InteractiveWork::Delivery {
            try {
                // One decode serves both the key and the payload.
                const vips::VImage working = pictorelle::load_source_image(
                    inputs.path, inputs.rotation, inputs.keep_metadata);
                // Uses the saved crop and ignores any draft, as current_trim_preview_rect_for_path
                // does on lookup; a key built from a draft would not match there.
                const CropRect rect =
                    clamped_to(inputs.crop, working.width(), working.height())
                        .value_or(CropRect{0, 0, working.width(), working.height()});
                // Key and payload are built from the same inputs and rectangle and delivered
                // together, so the cache cannot pair a key with another image's picture.
                auto filled =
                    std::make_shared<const std::pair<TrimPreviewCacheKey, TrimPreviewPayload>>(
                        cache_key_of(inputs.key, rect, inputs.resize_long_edge, inputs.rotation,
                                     inputs.stamp),
                        trim_payload_of(inputs, rect, working));
                return [this, filled] {
                    _trim_preview_cache_payload = filled->second;
                    _trim_preview_cache_key = filled->first;
                };
            } catch (...) {
                return [this] { clear_trim_preview_cache(); };
            }
        });
}

// Besides the stored pair this drops what could fill it again: the build in progress, the
// remembered path and the timer. Leaving one out would let a picture from before the clearing come
// back.
void MainWindow::clear_trim_preview_cache() {
    if (_interactive_work) _interactive_work->cancel(InteractiveKind::TrimPreview);
    _trim_preview_cache_key.reset();
    _trim_preview_cache_payload.reset();
    _pending_trim_preview_cache_path.reset();
    if (_trim_preview_cache_timer != nullptr) _trim_preview_cache_timer->stop();
}
