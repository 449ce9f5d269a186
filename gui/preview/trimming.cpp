// Trimming: the editing mode, the saved crops and unconfirmed drafts, quarter turns, and the
// controls that start, confirm, cancel and reset an edit.

// libvips (through GLib) goes ahead of the Qt headers.
// clang-format off
#include "core/convert/prepare.h"
// clang-format on

#include <QCoreApplication>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <algorithm>
#include <array>
#include <tuple>

#include "app/main_window.h"
#include "app/text_lists.h"
#include "convert/image_qt.h"
#include "convert/interactive_work.h"
#include "core/preview/crop_geometry.h"
#include "intake/file_list_widget.h"
#include "preview/line_crop_view.h"
#include "stamp/trim_stamp_overlay.h"

namespace {

CropRect to_crop(const QRect& r) {
    return CropRect{r.x(), r.y(), r.width(), r.height()};
}

// The widest range of the crop boxes, before an image narrows it to its own size.
constexpr int CROP_SPIN_LIMIT = 50000;

int normal_rotation(int degrees) {
    return ((degrees % 360) + 360) % 360;
}

// Holds the window's spin block flag for a scope, whatever it was before.
class SpinBlock {
  public:
    explicit SpinBlock(bool& flag) : _flag(flag), _previous(flag) { _flag = true; }
    ~SpinBlock() { _flag = _previous; }
    SpinBlock(const SpinBlock&) = delete;
    SpinBlock& operator=(const SpinBlock&) = delete;

  private:
    bool& _flag;
    bool _previous;
};

const QString TRIM_START_TEXT = QStringLiteral("トリミング開始");
const QString TRIM_CONFIRM_TEXT = QStringLiteral("トリミングを確定");
const QString TRIM_NO_IMAGE_TOOLTIP = QStringLiteral("先に画像を選択してください。");
const QString TRIM_CONFIRM_TOOLTIP = QStringLiteral(
    "現在の白線位置でトリミングを保存します。やめる場合は「取りやめ」を押してください。");
const QString TRIM_START_TOOLTIP = QStringLiteral("この画像のトリミング編集を開始します。");
const QString TRIM_CANCEL_TEXT = QStringLiteral("取りやめ");
const QString TRIM_CANCEL_TOOLTIP =
    QStringLiteral("今回のトリミング編集を取りやめて、元の表示に戻します。");
const QString TRIM_RESET_TEXT = QStringLiteral("元画像に戻す");
const QString TRIM_RESET_TOOLTIP =
    QStringLiteral("保存済みのトリミングを外して、元画像表示に戻します。");

}  // namespace

// ---- rows ----

int MainWindow::effective_selected_row() const {
    const int current = listw != nullptr ? listw->currentRow() : -1;
    if (current >= 0 && current < files.size()) return current;
    return files.isEmpty() ? -1 : 0;
}

bool MainWindow::has_selected_image() const {
    return effective_selected_row() >= 0;
}

void MainWindow::_sync_list_row(int row) {
    if (listw == nullptr || listw->currentRow() == row) return;
    // The caller shows the image itself; a selection handler would only repeat the work.
    const bool was_blocked = listw->blockSignals(true);
    listw->setCurrentRow(row);
    listw->blockSignals(was_blocked);
}

std::optional<CropRect> MainWindow::current_preview_rect_for_path(const QString& path, int width,
                                                                  int height,
                                                                  bool prefer_draft) const {
    const QString key = path_key_of(path);
    if (prefer_draft) {
        if (const auto draft = drafts.constFind(key); draft != drafts.cend()) {
            return pictorelle::clamp_rect(*draft, width, height);
        }
    }
    if (const auto crop = crops.constFind(key); crop != crops.cend()) {
        return pictorelle::clamp_rect(*crop, width, height);
    }
    return std::nullopt;
}

// ---- editing ----

void MainWindow::on_trim_button_clicked() {
    if (trim_editing) {
        confirm_crop();
    } else {
        start_trim_editing();
    }
}

void MainWindow::start_trim_editing() {
    trim_editing = true;
    const int row = effective_selected_row();
    update_trim_button_presentation(true, row >= 0);
    _update_trim_controls_enabled(true, row >= 0);
    if (row < 0) return;
    _sync_list_row(row);

    const QString path = files.at(row);
    const QString key = path_key_of(path);
    // A draft left by an earlier, unfinished edit of this image is taken up again.
    if (!drafts.contains(key)) {
        if (const auto crop = crops.constFind(key); crop != crops.cend()) {
            drafts.insert(key, *crop);
        } else {
            try {
                const auto [width, height] =
                    pictorelle::working_image_size(path.toStdString(), rotations.value(key, 0));
                drafts.insert(key, CropRect{0, 0, width, height});
            } catch (...) {
                // The file went away: editing stays on, the next selection tries again.
                return;
            }
        }
    }
    on_select(row, true);
}

// While a new picture is on its way the view still shows the previous one (another image, or
// this one before a turn): a rectangle drawn on it means other pixels, and the arriving picture
// replaces it anyway.
static bool shown_picture_is_stale(const MainWindow& w) {
    return w._interactive_work->pending(InteractiveKind::MainPreview);
}

void MainWindow::on_crop_changed(const QRect& rect) {
    if (shown_picture_is_stale(*this)) return;
    const int row = effective_selected_row();
    if (row < 0) return;
    _sync_list_row(row);
    drafts.insert(path_key_of(files.at(row)), to_crop(rect));
    _set_spins(rect.x(), rect.y(), rect.width(), rect.height());
    schedule_trim_stamp_overlay_refresh(*this);
}

void MainWindow::on_spin_crop_changed() {
    if (_spin_block || !trim_editing || preview == nullptr || !preview->has_image() ||
        shown_picture_is_stale(*this)) {
        return;
    }
    const int row = effective_selected_row();
    if (row < 0) return;
    _sync_list_row(row);

    const QRect typed(spin_x->value(), spin_y->value(), spin_w->value(), spin_h->value());
    preview->set_crop(typed.x(), typed.y(), typed.width(), typed.height(), false);
    const QRect fitted = preview->crop_rect();
    drafts.insert(path_key_of(files.at(row)), to_crop(fitted));
    // The view limits what was typed; the boxes show what it made of it.
    if (fitted != typed) _set_spins(fitted.x(), fitted.y(), fitted.width(), fitted.height());
    schedule_trim_stamp_overlay_refresh(*this);
}

void MainWindow::confirm_crop() {
    // Outside editing the view shows the finished output, whose pixels are not the working
    // image's: a rectangle read from it would cut the wrong part of the image.
    if (!trim_editing || preview == nullptr) return;
    if (shown_picture_is_stale(*this)) {
        // The rectangle and pixels must come from the picture of this image: confirm once it is
        // shown.
        _confirm_crop_after_preview = true;
        return;
    }
    if (!preview->has_image()) return;
    const int row = effective_selected_row();
    if (row < 0) return;
    _sync_list_row(row);

    const QString path = files.at(row);
    const QString key = path_key_of(path);
    const int rotation = normal_rotation(rotations.value(key, 0));
    const CropRect rect = pictorelle::clamp_rect(to_crop(preview->live_crop_rect()),
                                                 preview->image_width(), preview->image_height());
    const QImage base = preview->current_base_qimage();
    QImage overlay = preview->current_overlay_qimage();
    if (stamp.stamp_enabled && !base.isNull()) {
        // The overlay on screen was laid out for the rectangle editing began with; the frozen
        // output must carry the stamps where the conversion puts them for the confirmed one.
        const auto fresh = build_trim_preview_stamp_overlay(qimage_to_image(base), rect);
        overlay = fresh ? image_to_qimage(*fresh) : QImage();
    }

    preview->set_crop(rect.x, rect.y, rect.w, rect.h, false);
    crops.insert(key, rect);
    drafts.insert(key, rect);
    trim_editing = false;
    set_trim_enabled(false);
    update_trim_button_presentation(false, true);

    // The end of editing reaches the screen before the slower steps below.
    QCoreApplication::processEvents();

    // Whatever ran meanwhile may have removed or turned the image; its state then already
    // follows that change and the pictures taken above no longer belong to it.
    const auto it = std::find_if(files.cbegin(), files.cend(),
                                 [&](const QString& file) { return path_key_of(file) == key; });
    if (it == files.cend()) return;
    const int current_row = static_cast<int>(it - files.cbegin());
    clear_trim_preview_cache();
    if (normal_rotation(rotations.value(key, 0)) == rotation && crops.value(key) == rect) {
        try {
            freeze_output_image_for_path(path, rect, base, overlay);
        } catch (...) {
            // Without a frozen output the conversion prepares the image afresh.
            clear_fixed_output_images(path);
        }
    }

    _set_spins(rect.x, rect.y, rect.w, rect.h);
    schedule_size_estimate();
    if (listw != nullptr) {
        if (QListWidgetItem* item = listw->item(current_row)) item->setText(list_item_label(path));
    }
    on_select(current_row, false);
}

void MainWindow::reset_crop() {
    const int row = listw != nullptr ? listw->currentRow() : -1;
    if (row < 0 || row >= files.size()) return;
    const QString path = files.at(row);
    const QString key = path_key_of(path);

    if (trim_editing) {
        // Cancelling drops this edit only; the saved crop and the rotation stay.
        drafts.remove(key);
        disable_trim_mode_quiet();
        on_select(row);
        return;
    }
    if (!drafts.contains(key) && !crops.contains(key)) return;

    drafts.remove(key);
    crops.remove(key);
    clear_fixed_output_images(path);
    clear_trim_preview_cache();
    const int shown_row = refresh_file_list(key, false);
    trim_editing = false;
    set_trim_enabled(false);
    on_select(shown_row);
    schedule_size_estimate();
}

void MainWindow::rotate_selected(int degrees) {
    const int row = effective_selected_row();
    if (row < 0) return;
    _sync_list_row(row);

    const QString path = files.at(row);
    const QString key = path_key_of(path);
    clear_fixed_output_images(path);
    clear_trim_preview_cache();

    int width = 0;
    int height = 0;
    try {
        // The header is enough: only the size is needed to carry the rectangles along.
        std::tie(width, height) =
            pictorelle::working_image_size(path.toStdString(), rotations.value(key, 0));
    } catch (...) {
        return;
    }

    rotations.insert(key, normal_rotation(rotations.value(key, 0) + degrees));
    const bool quarter = degrees % 180 != 0;
    const int new_width = quarter ? height : width;
    const int new_height = quarter ? width : height;
    for (QHash<QString, CropRect>* rects : {&crops, &drafts}) {
        if (const auto it = rects->find(key); it != rects->end()) {
            const pictorelle::RotatedRect turned =
                pictorelle::rotate_rect(*it, width, height, degrees);
            *it = pictorelle::clamp_rect(turned.rect, new_width, new_height);
        }
    }

    on_select(row);
    schedule_size_estimate();
}

void MainWindow::disable_trim_mode_quiet() {
    trim_editing = false;
    set_trim_enabled(false);
    const bool has_image = has_selected_image();
    update_trim_button_presentation(false, has_image);
    _update_trim_controls_enabled(false, has_image);
}

// ---- controls ----

void MainWindow::update_trim_button_presentation(bool editing, bool has_image) {
    if (btn_confirm_crop == nullptr) return;
    if (!has_image) {
        btn_confirm_crop->setText(TRIM_START_TEXT);
        btn_confirm_crop->setToolTip(TRIM_NO_IMAGE_TOOLTIP);
    } else if (editing) {
        btn_confirm_crop->setText(TRIM_CONFIRM_TEXT);
        btn_confirm_crop->setToolTip(TRIM_CONFIRM_TOOLTIP);
    } else {
        btn_confirm_crop->setText(TRIM_START_TEXT);
        btn_confirm_crop->setToolTip(TRIM_START_TOOLTIP);
    }
}

void MainWindow::update_trim_action_availability() {
    const bool has_image = has_selected_image();
    for (QPushButton* button : {btn_confirm_crop, btn_rotate_ccw, btn_rotate_cw}) {
        if (button != nullptr) button->setEnabled(has_image);
    }
    update_trim_button_presentation(trim_editing, has_image);
    if (!has_image) set_trim_enabled(false);
    _update_trim_controls_enabled(trim_editing, has_image);
}

void MainWindow::_update_trim_controls_enabled(bool editing, bool has_image) {
    const bool can_edit = has_image && editing;
    const std::array<QSpinBox*, 4> spins{spin_x, spin_y, spin_w, spin_h};
    for (QSpinBox* spin : spins) {
        if (spin == nullptr) continue;
        spin->setEnabled(can_edit);
        if (has_image) {
            spin->setSpecialValueText(QString());
            continue;
        }
        // With nothing to trim every box reads "-": it goes back to the range the page built
        // it with and sits on its minimum, which shows the special text.
        spin->setSpecialValueText(QStringLiteral("-"));
        const SpinBlock block(_spin_block);
        const QSignalBlocker signals_off(spin);
        const int minimum = (spin == spin_w || spin == spin_h) ? pictorelle::CROP_MIN_SIZE : 0;
        spin->setRange(minimum, CROP_SPIN_LIMIT);
        spin->setValue(minimum);
    }
    for (QPushButton* button : {btn_confirm_crop, btn_reset_crop}) {
        if (button == nullptr) continue;
        button->setEnabled(has_image);
        _set_main_hover_outline(button, false);
    }
    if (btn_reset_crop != nullptr) {
        btn_reset_crop->setText(can_edit ? TRIM_CANCEL_TEXT : TRIM_RESET_TEXT);
        btn_reset_crop->setToolTip(can_edit ? TRIM_CANCEL_TOOLTIP : TRIM_RESET_TOOLTIP);
    }
}

void MainWindow::_set_spins(int x, int y, int w, int h) {
    const SpinBlock block(_spin_block);
    const std::array<int, 4> values{x, y, w, h};
    const std::array<QSpinBox*, 4> spins{spin_x, spin_y, spin_w, spin_h};
    for (std::size_t i = 0; i < spins.size(); ++i) {
        if (spins[i] != nullptr) spins[i]->setValue(values[i]);
    }
}
