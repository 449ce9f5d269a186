// The stamp state of the window: placement moves, the renders the previews and the conversion
// use, the handlers of the stamp controls with their debounced application, and the presets
// that keep each stamp kind's settings while it is off.

// libvips (through GLib) goes ahead of the Qt headers.
// clang-format off
#include "core/convert/prepare.h"
#include "core/stamp/render.h"
// clang-format on

#include <QComboBox>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>

#include "app/main_window.h"
#include "convert/image_qt.h"
#include "core/common/constants.h"
#include "core/intake/folders.h"
#include "core/intake/paths.h"
#include "core/stamp/fonts.h"
#include "preview/line_crop_view.h"
#include "stamp/trim_stamp_overlay.h"

namespace {

const QString LOGO_CHOOSER_TITLE = QStringLiteral("ロゴ画像を選択");
const QString LOGO_MISSING_TEXT = QStringLiteral("ロゴファイルが見つかりません");

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

std::string ss(const QString& text) {
    return text.toStdString();
}

bool is_file(const std::string& path) {
    return !path.empty() && pictorelle::safe_path_is_file(path);
}

// The selected value of a selector, or `current` (or `fallback` when that is empty).
std::string selected_or(const ChoiceButtons& buttons, const std::string& current,
                        const char* fallback) {
    const std::string keep = current.empty() ? std::string(fallback) : current;
    return ss(selected_choice_selector_value(buttons, qs(keep)));
}

// Switches one stamp kind on or off, keeping its preset.
void switch_stamp_kind(MainWindow& w, const QString& kind, bool enabled) {
    // Anything other than "logo" counts as text. The reference below binds to the chosen flag, so
    // assigning it changes the state directly.
    const bool logo = kind == QLatin1String("logo");
    bool& flag = logo ? w.stamp.stamp_logo_enabled : w.stamp.stamp_text_enabled;
    const bool was_on = flag;
    // Saved before the flag and the controls change, while they still show this kind's values. A
    // kind that was off is not saved: the opacity box is shared and may be showing the other
    // kind's value.
    if (was_on) w.save_current_stamp_preset(kind);
    flag = enabled;
    // The selector has to follow the flag here, because on_stamp_settings_changed reads the flag
    // back from the buttons. A stale selection would undo the switch.
    set_choice_selector_value(logo ? w.stamp_logo_enabled_buttons : w.stamp_text_enabled_buttons,
                              enabled ? QStringLiteral("true") : QStringLiteral("false"));
    if (enabled) {
        w.stamp.stamp_kind = ss(kind);
        w.apply_stamp_preset(kind);
        w.ensure_distinct_stamp_positions();
    }
    // The chooser opens only on the step from off to on without a usable logo file; choosing "on"
    // again does not reopen it. The controls are updated first, since the dialog holds up the rest
    // of this function. Cancelling leaves the logo switched on without a file.
    if (logo && enabled && !was_on && !is_file(w.stamp.stamp_logo_path)) {
        w.update_stamp_controls_enabled();
        w.choose_stamp_logo();
    }
    // No estimate is requested here because the next line schedules one with its own, shorter
    // delay of 500 ms instead of 700.
    w.on_stamp_settings_changed(false);
    w.schedule_size_estimate_delayed(500);
}

}  // namespace

// ---- placement ----

void MainWindow::sync_stamp_position_indices() {
    // The points are the source and the cell indices are derived from them.
    stamp.stamp_text_position_index =
        pictorelle::stamp_index_from_normalized_position(stamp.stamp_text_position);
    stamp.stamp_logo_position_index =
        pictorelle::stamp_index_from_normalized_position(stamp.stamp_logo_position);
}

void MainWindow::ensure_distinct_stamp_positions() {
    // Clamps and re-derives the cells; two stamps may share a point.
    pictorelle::ensure_distinct_stamp_positions(stamp);
}

// Moves one stamp and, on commit, stores the result. A move that changes nothing ends early, but a
// commit runs through even then. The return value tells whether the position changed, not whether
// it was committed.
bool MainWindow::apply_stamp_position_to_target(const QString& target, double x, double y,
                                                bool commit, bool main_refresh) {
    const bool changed = pictorelle::move_stamp_position(stamp, ss(target), x, y);
    if (!changed && !commit) {
        return false;
    }
    if (commit) {
        // Cached renders still hold the old position, so they go before the refreshes below. This
        // and the saving are left to the commit, which keeps each drag step light.
        clear_trim_preview_cache();
        clear_fixed_output_images();
        // The preset is brought up to date before save_settings, so the state being saved already
        // contains it.
        save_current_stamp_preset(target == QLatin1String("logo") ? QStringLiteral("logo")
                                                                  : QStringLiteral("text"));
        save_settings();
        schedule_size_estimate();
    }
    update_settings_live_preview_if_visible();
    if (main_refresh) {
        refresh_preview_from_current_selection();
    }
    return changed;
}

void MainWindow::handle_stamp_preview_click(const QString& action, const QString& target, double x,
                                            double y) {
    switch (pictorelle::stamp_preview_action(ss(action), ss(target))) {
        case pictorelle::StampPreviewAction::Move:
            // During a drag only the settings page's live preview follows; the main preview waits
            // for the commit.
            apply_stamp_position_to_target(target, x, y, false, false);
            break;
        case pictorelle::StampPreviewAction::Commit:
            // The moves have already carried the stamp here; the release still commits.
            apply_stamp_position_to_target(target, x, y, true, true);
            break;
        case pictorelle::StampPreviewAction::None:
            break;
    }
}

// ---- rendering ----

std::shared_ptr<vips::VImage> MainWindow::build_stamp_overlay(
    const vips::VImage& image, const std::optional<CropRect>& rect) const {
    // A result may be absent, which becomes a null pointer for the caller to check. Copying a
    // VImage copies a reference-counted handle, not the pixels.
    auto overlay = pictorelle::build_stamp_overlay(image, stamp, rect);
    return overlay ? std::make_shared<vips::VImage>(*overlay) : nullptr;
}

std::shared_ptr<vips::VImage> MainWindow::build_trim_preview_stamp_overlay(
    const vips::VImage& working, const CropRect& rect) const {
    // Unlike build_stamp_overlay, this also passes resize_long_edge, so the target size takes part
    // in the layout.
    auto overlay =
        pictorelle::build_trim_preview_stamp_overlay(working, rect, stamp, resize_long_edge);
    return overlay ? std::make_shared<vips::VImage>(*overlay) : nullptr;
}

vips::VImage MainWindow::apply_stamp_to_image(const vips::VImage& image) const {
    return pictorelle::apply_stamp_to_image(image, stamp);
}

double MainWindow::current_stamp_size_preset() const {
    return pictorelle::current_stamp_size_preset(stamp.stamp_size_key);
}

double MainWindow::current_logo_size_ratio() const {
    return pictorelle::current_logo_size_ratio(stamp.logo_size_key);
}

std::shared_ptr<vips::VImage> MainWindow::load_cached_stamp_logo_image() const {
    auto logo = pictorelle::shared_stamp_logo_cache().load(stamp.stamp_logo_path);
    return logo ? std::make_shared<vips::VImage>(*logo) : nullptr;
}

// Called whenever the logo path is chosen or cleared. Picking the same path again therefore loads
// the file anew instead of reusing the earlier image.
void MainWindow::clear_stamp_logo_image_cache() {
    pictorelle::shared_stamp_logo_cache().clear();
}

// ---- handlers ----

void MainWindow::set_stamp_text_enabled(bool enabled) {
    switch_stamp_kind(*this, QStringLiteral("text"), enabled);
}

void MainWindow::set_stamp_logo_enabled(bool enabled) {
    switch_stamp_kind(*this, QStringLiteral("logo"), enabled);
}

void MainWindow::set_stamp_size_key(const QString& key) {
    // An empty key becomes "medium". The selector is set before the countdown ends, because the
    // delayed on_stamp_settings_changed takes the key from the buttons.
    stamp.stamp_size_key = key.isEmpty() ? "medium" : ss(key);
    set_choice_selector_value(stamp_size_buttons, qs(stamp.stamp_size_key));
    queue_stamp_settings_change(120, true);
}

void MainWindow::set_logo_size_key(const QString& key) {
    stamp.logo_size_key = key.isEmpty() ? "medium" : ss(key);
    set_choice_selector_value(logo_size_buttons, qs(stamp.logo_size_key));
    queue_stamp_settings_change(120, true);
}

void MainWindow::set_stamp_text_color(const QString& key) {
    stamp.stamp_text_color = key.isEmpty() ? "white" : ss(key);
    set_choice_selector_value(stamp_color_buttons, qs(stamp.stamp_text_color));
    // A colour change requests no size estimate of its own, but one already pending from a size
    // change stays pending.
    queue_stamp_settings_change(120, false);
}

void MainWindow::choose_stamp_logo() {
    QString dir = qs(stamp.stamp_logo_dir);
    // The chooser starts beside the current logo if that file exists, otherwise in the last
    // remembered folder.
    if (is_file(stamp.stamp_logo_path)) {
        dir = QFileInfo(qs(stamp.stamp_logo_path)).absolutePath();
    }
    const QString chosen = _dialogs->open_file(
        this, LOGO_CHOOSER_TITLE, dir, qs(std::string(pictorelle::IMAGE_FILE_DIALOG_FILTER)));
    // Cancelling leaves the path, cache and preset untouched.
    if (chosen.isEmpty()) {
        return;
    }
    stamp.stamp_logo_path = ss(chosen);
    // The order matters from here on: the path is set, then the cache is dropped, and the preset
    // is saved once path and folder are both in the state. The preview refresh comes last so that
    // it finds all of it in place.
    clear_stamp_logo_image_cache();
    stamp.stamp_logo_dir = ss(QFileInfo(chosen).absolutePath());
    update_stamp_logo_label();
    save_current_stamp_preset(QStringLiteral("logo"));
    clear_fixed_output_images();
    save_settings();
    schedule_size_estimate();
    request_preview_refresh(true, true, 30);
}

void MainWindow::clear_stamp_logo() {
    // Only the path is cleared. The remembered folder stays, so the next chooser opens there, and
    // the logo switch is not touched.
    stamp.stamp_logo_path.clear();
    clear_stamp_logo_image_cache();
    update_stamp_logo_label();
    save_current_stamp_preset(QStringLiteral("logo"));
    clear_fixed_output_images();
    save_settings();
    schedule_size_estimate();
    request_preview_refresh(true, true, 60);
}

// ---- debounced application ----

void MainWindow::queue_stamp_settings_change(int delay_ms, bool request_estimate) {
    // The flag is only ever raised here, never lowered. A size change followed 50 ms later by a
    // colour change, both with a delay of 120 ms, is applied once at 170 ms and still gets its
    // estimate.
    if (request_estimate) {
        _pending_stamp_settings_estimate = true;
    }
    // A restart replaces the countdown: a burst is applied once, after its last change.
    _stamp_settings_timer->start(std::max(0, delay_ms));
}

void MainWindow::_apply_pending_stamp_settings_change() {
    // The flag is taken and reset before the change is applied, so a request raised meanwhile
    // belongs to the next countdown.
    const bool estimate = _pending_stamp_settings_estimate;
    _pending_stamp_settings_estimate = false;
    on_stamp_settings_changed(estimate);
}

// Reads the controls into the state, then saves and refreshes. The controls win, so code that
// changes the state directly has to update them before calling this. An empty switch value means
// nothing is selected and keeps the stored flag.
void MainWindow::on_stamp_settings_changed(bool request_estimate) {
    const QString text_switch = selected_choice_selector_value(stamp_text_enabled_buttons, {});
    if (!text_switch.isEmpty()) stamp.stamp_text_enabled = text_switch == QLatin1String("true");
    const QString logo_switch = selected_choice_selector_value(stamp_logo_enabled_buttons, {});
    if (!logo_switch.isEmpty()) stamp.stamp_logo_enabled = logo_switch == QLatin1String("true");
    // Runs after both flags are read, because it works from the pair.
    pictorelle::recompute_stamp_switches(stamp);

    // Only the stored text is trimmed; the field keeps its spaces, so typing is not disturbed.
    if (edit_stamp_text != nullptr) stamp.stamp_text = ss(edit_stamp_text->text().trimmed());
    if (spin_stamp_opacity != nullptr) stamp.stamp_opacity = spin_stamp_opacity->value();

    stamp.stamp_size_key = selected_or(stamp_size_buttons, stamp.stamp_size_key, "medium");
    stamp.logo_size_key = selected_or(logo_size_buttons, stamp.logo_size_key, "medium");
    stamp.stamp_text_color = selected_or(stamp_color_buttons, stamp.stamp_text_color, "white");

    if (combo_stamp_font != nullptr) {
        stamp.stamp_font_key = combo_stamp_font->currentIndex() >= 0
                                   ? ss(combo_stamp_font->currentData().toString())
                                   : pictorelle::preferred_stamp_font_key();
    }

    ensure_distinct_stamp_positions();
    // Only enabled kinds are saved. The opacity box is shared, and saving a switched-off kind
    // would overwrite the opacity in its preset with the other kind's.
    if (stamp.stamp_text_enabled) save_current_stamp_preset(QStringLiteral("text"));
    if (stamp.stamp_logo_enabled) save_current_stamp_preset(QStringLiteral("logo"));
    // The caches are dropped before the refresh at the end, which could otherwise show renders
    // made with the old settings.
    clear_trim_preview_cache();
    clear_fixed_output_images();
    update_stamp_controls_enabled();
    save_settings();
    if (request_estimate) {
        schedule_size_estimate_delayed(700);
    }
    request_preview_refresh(true, true, 120);
}

// ---- presets ----

void MainWindow::save_current_stamp_preset(const QString& kind) {
    // What the controls show wins over the state they have not been applied to yet.
    pictorelle::StampSettings shown = stamp;
    // The control values go into the copy, not into the live state; only the presets are copied
    // back at the end. Opacity is read for both kinds because they share one box.
    if (spin_stamp_opacity != nullptr) shown.stamp_opacity = spin_stamp_opacity->value();
    // A logo preset needs no further controls: the logo path and size key are written to the state
    // as soon as they change.
    if (kind != QLatin1String("logo")) {
        if (edit_stamp_text != nullptr) shown.stamp_text = ss(edit_stamp_text->text().trimmed());
        shown.stamp_size_key =
            ss(selected_choice_selector_value(stamp_size_buttons, qs(stamp.stamp_size_key)));
        shown.stamp_text_color =
            ss(selected_choice_selector_value(stamp_color_buttons, qs(stamp.stamp_text_color)));
        // With no font selected, the key from the state stays in the copy.
        if (combo_stamp_font != nullptr && combo_stamp_font->currentIndex() >= 0) {
            shown.stamp_font_key = ss(combo_stamp_font->currentData().toString());
        }
    }
    pictorelle::save_current_stamp_preset(shown, ss(kind));
    stamp.stamp_presets = shown.stamp_presets;
}

// Loads the preset into the state and then into the controls. The second half is essential:
// on_stamp_settings_changed reads the controls, and stale ones would overwrite the preset just
// loaded. Signals from the opacity box and the text field are blocked meanwhile.
void MainWindow::apply_stamp_preset(const QString& kind) {
    pictorelle::apply_stamp_preset(stamp, ss(kind));
    if (spin_stamp_opacity != nullptr) {
        const QSignalBlocker block(spin_stamp_opacity);
        spin_stamp_opacity->setValue(stamp.stamp_opacity);
    }
    // The logo branch leaves early so that the text controls keep their values.
    if (kind == QLatin1String("logo")) {
        set_choice_selector_value(logo_size_buttons, qs(stamp.logo_size_key));
        update_stamp_logo_label();
        return;
    }
    if (edit_stamp_text != nullptr) {
        const QSignalBlocker block(edit_stamp_text);
        edit_stamp_text->setText(qs(stamp.stamp_text));
    }
    set_choice_selector_value(stamp_size_buttons, qs(stamp.stamp_size_key));
    set_choice_selector_value(stamp_color_buttons, qs(stamp.stamp_text_color));
    // The preset may name a font that is not in the current list; the sync then picks a
    // replacement and stores it.
    _sync_stamp_font_box();
}

// ---- controls state ----

void MainWindow::update_stamp_controls_enabled() {
    const bool text = stamp.stamp_text_enabled;
    const bool logo = stamp.stamp_logo_enabled;
    // The on and off buttons stay usable in either state, otherwise a kind that is off could not
    // be switched on again.
    for (const auto& [value, button] : stamp_text_enabled_buttons) button->setEnabled(true);
    for (const auto& [value, button] : stamp_logo_enabled_buttons) button->setEnabled(true);
    for (const auto& [value, button] : stamp_size_buttons) button->setEnabled(text);
    for (const auto& [value, button] : stamp_color_buttons) button->setEnabled(text);
    if (edit_stamp_text != nullptr) edit_stamp_text->setEnabled(text);
    for (const auto& [value, button] : logo_size_buttons) button->setEnabled(logo);
    for (QWidget* widget :
         {static_cast<QWidget*>(btn_choose_stamp_logo), static_cast<QWidget*>(btn_clear_stamp_logo),
          static_cast<QWidget*>(edit_stamp_logo_path)}) {
        if (widget != nullptr) widget->setEnabled(logo);
    }
    // Both kinds share the opacity, so the box is usable as soon as one of them is on.
    if (spin_stamp_opacity != nullptr) spin_stamp_opacity->setEnabled(text || logo);
    if (combo_stamp_font != nullptr) combo_stamp_font->setEnabled(true);
}

// Shows nothing for an empty path, a shortened path for an existing file, and a message for a
// missing one. The tooltip keeps the full path in the last case too, so the user can see which
// file is gone.
void MainWindow::update_stamp_logo_label() {
    if (edit_stamp_logo_path == nullptr) {
        return;
    }
    const QString path = qs(stamp.stamp_logo_path);
    if (path.isEmpty()) {
        edit_stamp_logo_path->setText(QString());
        edit_stamp_logo_path->setToolTip(QString());
    } else if (is_file(stamp.stamp_logo_path)) {
        edit_stamp_logo_path->setText(
            qs(pictorelle::format_path_breadcrumb(stamp.stamp_logo_path)));
        edit_stamp_logo_path->setToolTip(path);
    } else {
        edit_stamp_logo_path->setText(LOGO_MISSING_TEXT);
        edit_stamp_logo_path->setToolTip(path);
    }
    _install_custom_tooltip(edit_stamp_logo_path, edit_stamp_logo_path->toolTip());
}

// ---- the editing view's stamps follow the rectangle being drawn ----

namespace {

constexpr int TRIM_STAMP_OVERLAY_DELAY_MS = 80;

// Redraws the stamps for the crop rectangle as it stands when the timer fires. The conditions are
// tested here again because editing may have ended, or the image gone, during the delay.
void refresh_trim_stamp_overlay(MainWindow& w) {
    if (!w.trim_editing || w.preview == nullptr || !w.preview->has_image() ||
        !w.stamp.stamp_enabled) {
        return;
    }
    const int width = w.preview->image_width();
    const int height = w.preview->image_height();
    const QRect live = w.preview->live_crop_rect();
    // The live rectangle is limited to the image before any layout is computed from it.
    const CropRect rect = pictorelle::clamp_crop_rect(
        CropRect{live.x(), live.y(), live.width(), live.height()}, width, height);
    // libvips reports failures by throwing, and an exception must not escape from a slot into the
    // Qt event loop.
    try {
        // The layout needs only the working image's size; its pixels are never read.
        const auto overlay = w.build_trim_preview_stamp_overlay(
            vips::VImage::black(width, height, vips::VImage::option()->set("bands", 4)), rect);
        // A missing overlay is passed on as an empty image, so stamps from an earlier rectangle
        // are not left standing.
        w.preview->set_overlay(overlay ? image_to_qimage(*overlay) : QImage());
    } catch (...) {
        // The stamps keep their last place; the next change tries again.
    }
}

}  // namespace

void schedule_trim_stamp_overlay_refresh(MainWindow& window) {
    if (!window.stamp.stamp_enabled) return;
    // The timer is looked up by name among the window's children, so repeated calls share one
    // timer without a member for it. The name has to match the one set below.
    auto* timer = window.findChild<QTimer*>(QStringLiteral("trimStampOverlayTimer"));
    if (timer == nullptr) {
        // The window owns the timer, so the timer cannot outlive the reference its handler
        // captures.
        timer = new QTimer(&window);
        timer->setObjectName(QStringLiteral("trimStampOverlayTimer"));
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, &window,
                         [&window] { refresh_trim_stamp_overlay(window); });
    }
    // Each call restarts the countdown. Changes at 0, 50 and 100 ms lead to one refresh at 180 ms,
    // and a steady drag is redrawn only once it pauses.
    timer->start(TRIM_STAMP_OVERLAY_DELAY_MS);
}
