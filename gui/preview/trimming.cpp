// Trimming: the editing mode, the saved crops and unconfirmed drafts, quarter turns, and the
// controls that start, confirm, cancel and reset an edit.

#include "preview/trimming.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <tuple>

#include "app/text_lists.h"
#include "convert/conversion.h"
#include "convert/image_qt.h"
#include "core/common/constants.h"
#include "core/convert/prepare.h"
#include "core/preview/crop_geometry.h"
#include "core/stamp/render.h"
#include "intake/image_list.h"
#include "preview/line_crop_view.h"
#include "preview/previews.h"
#include "stamp/stamps.h"
#include "ui/spin_control.h"
#include "ui/theme.h"
#include "ui/theme_style.h"

namespace {

CropRect to_crop(const QRect& r) {
    return CropRect{r.x(), r.y(), r.width(), r.height()};
}

// The widest range of the crop boxes, before an image narrows it to its own size.
constexpr int CROP_SPIN_LIMIT = 50000;

int normal_rotation(int degrees) {
    return ((degrees % 360) + 360) % 360;
}

constexpr int TRIM_STAMP_OVERLAY_DELAY_MS = 80;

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

// Holds the spin block flag for a scope, whatever it was before.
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

Trimming::Trimming(ImageList& images, Previews& previews, const Stamps& stamps,
                   Conversion& conversion, const Theme& theme, QObject* parent)
    : QObject(parent),
      _images(images),
      _previews(previews),
      _stamps(stamps),
      _conversion(conversion),
      _theme(theme) {
    _stamp_overlay_timer = new QTimer(this);
    _stamp_overlay_timer->setSingleShot(true);
    connect(_stamp_overlay_timer, &QTimer::timeout, this, [this] { refresh_trim_stamp_overlay(); });

    connect(&_previews, &Previews::content_applied, this,
            [this](bool has_image) { update_trim_controls_enabled(_editing, has_image); });
    connect(&_previews, &Previews::selection_shown, this,
            [this](const QString&, int width, int height, const QRect& current) {
                show_spin_ranges(width, height, current);
            });
    connect(&_previews, &Previews::selection_started, this,
            [this] { update_trim_action_availability(); });
    connect(&_previews, &Previews::selection_finished, this, [this] { finish_selection(); });
    connect(&_previews, &Previews::crop_drawn, this,
            [this](const QRect& rect) { on_crop_changed(rect); });
}

// ---- editing ----

bool Trimming::can_confirm() const {
    return _editing && _btn_confirm_crop != nullptr && _btn_confirm_crop->isEnabled();
}

void Trimming::on_trim_button_clicked() {
    if (_editing) {
        confirm_crop();
    } else {
        start_trim_editing();
    }
}

void Trimming::start_trim_editing() {
    _editing = true;
    const int row = _images.effective_selected_row();
    update_trim_button_presentation(true, row >= 0);
    update_trim_controls_enabled(true, row >= 0);
    if (row < 0) return;
    _images.select_row(row, false);

    const QString path = _images.files().at(row);
    // A draft left by an earlier, unfinished edit of this image is taken up again.
    if (!_images.draft(path)) {
        if (const std::optional<CropRect> crop = _images.crop(path)) {
            _images.set_draft(path, *crop);
        } else {
            const std::optional<QSize> size = _images.working_size(path);
            // The file went away: editing stays on, the next selection tries again.
            if (!size) return;
            _images.set_draft(path, CropRect{0, 0, size->width(), size->height()});
        }
    }
    _previews.on_select(row, true);
}

// While a new picture is on its way the view still shows the previous one (another image, or
// this one before a turn): a rectangle drawn on it means other pixels, and the arriving picture
// replaces it anyway.
bool Trimming::shown_picture_is_stale() const {
    return _previews.main_preview_pending();
}

void Trimming::on_crop_changed(const QRect& rect) {
    if (shown_picture_is_stale()) return;
    const int row = _images.effective_selected_row();
    if (row < 0) return;
    _images.select_row(row, false);
    _images.set_draft(_images.files().at(row), to_crop(rect));
    set_spins(rect.x(), rect.y(), rect.width(), rect.height());
    schedule_trim_stamp_overlay_refresh();
}

void Trimming::on_spin_crop_changed() {
    LineCropView* view = _previews.main_view();
    if (_spin_block || !_editing || view == nullptr || !view->has_image() ||
        shown_picture_is_stale()) {
        return;
    }
    const int row = _images.effective_selected_row();
    if (row < 0) return;
    _images.select_row(row, false);

    const QRect typed(_spin_x->value(), _spin_y->value(), _spin_w->value(), _spin_h->value());
    view->set_crop(typed.x(), typed.y(), typed.width(), typed.height(), false);
    const QRect fitted = view->crop_rect();
    _images.set_draft(_images.files().at(row), to_crop(fitted));
    // The view limits what was typed; the boxes show what it made of it.
    if (fitted != typed) set_spins(fitted.x(), fitted.y(), fitted.width(), fitted.height());
    schedule_trim_stamp_overlay_refresh();
}

void Trimming::confirm_crop() {
    LineCropView* view = _previews.main_view();
    // Outside editing the view shows the finished output, whose pixels are not the working
    // image's: a rectangle read from it would cut the wrong part of the image.
    if (!_editing || view == nullptr) return;
    if (shown_picture_is_stale()) {
        // The rectangle and pixels must come from the picture of this image: confirm once it is
        // shown.
        _confirm_crop_after_preview = true;
        return;
    }
    if (!view->has_image()) return;
    const int row = _images.effective_selected_row();
    if (row < 0) return;
    _images.select_row(row, false);

    const QString path = _images.files().at(row);
    const int rotation = normal_rotation(_images.rotation(path));
    const CropRect rect = pictorelle::clamp_rect(to_crop(view->live_crop_rect()),
                                                 view->image_width(), view->image_height());
    const QImage base = view->current_base_qimage();
    std::optional<vips::VImage> stamps_for_output;
    const pictorelle::StampSettings& stamp = _stamps.settings();
    if (stamp.stamp_enabled && !base.isNull()) {
        // The overlay on screen was laid out for the rectangle editing began with; the frozen
        // output must carry the stamps where the conversion puts them for the confirmed one.
        // Their layout needs only the picture's size.
        stamps_for_output = pictorelle::build_trim_preview_stamp_overlay(
            vips::VImage::black(base.width(), base.height()), rect, stamp,
            _conversion.resize_long_edge());
    }

    view->set_crop(rect.x, rect.y, rect.w, rect.h, false);
    _images.set_crop(path, rect);
    _images.set_draft(path, rect);
    _editing = false;
    _previews.set_trim_enabled(false);
    update_trim_button_presentation(false, true);

    // The end of editing reaches the screen before the slower steps below.
    QCoreApplication::processEvents();

    // Whatever ran meanwhile may have removed or turned the image; its state then already
    // follows that change and the pictures taken above no longer belong to it.
    const int current_row = _images.row_of(path);
    if (current_row < 0) return;
    _previews.clear_trim_preview_cache();
    if (normal_rotation(_images.rotation(path)) == rotation && _images.crop(path) == rect) {
        try {
            freeze_output_image(path, rect, base, stamps_for_output);
        } catch (...) {
            // Without a frozen output the conversion prepares the image afresh.
            _images.clear_fixed_output_images(path);
        }
    }

    set_spins(rect.x, rect.y, rect.w, rect.h);
    _conversion.schedule_size_estimate();
    _images.update_row_label(path);
    _previews.on_select(current_row, false);
}

void Trimming::reset_crop() {
    const int row = _images.current_row();
    if (row < 0 || row >= _images.count()) return;
    const QString path = _images.files().at(row);

    if (_editing) {
        // Cancelling drops this edit only; the saved crop and the rotation stay.
        _images.remove_draft(path);
        disable_trim_mode_quiet();
        _previews.on_select(row);
        return;
    }
    if (!_images.draft(path) && !_images.crop(path)) return;

    _images.remove_draft(path);
    _images.remove_crop(path);
    _images.clear_fixed_output_images(path);
    _previews.clear_trim_preview_cache();
    const int shown_row = _images.refresh_file_list(path_key_of(path), false);
    _editing = false;
    _previews.set_trim_enabled(false);
    _previews.on_select(shown_row);
    _conversion.schedule_size_estimate();
}

void Trimming::rotate_selected(int degrees) {
    const int row = _images.effective_selected_row();
    if (row < 0) return;
    _images.select_row(row, false);

    const QString path = _images.files().at(row);
    _images.clear_fixed_output_images(path);
    _previews.clear_trim_preview_cache();

    // The header is enough: only the size is needed to carry the rectangles along.
    const std::optional<QSize> size = _images.working_size(path);
    if (!size) return;
    const int width = size->width();
    const int height = size->height();

    _images.set_rotation(path, normal_rotation(_images.rotation(path) + degrees));
    const bool quarter = degrees % 180 != 0;
    const int new_width = quarter ? height : width;
    const int new_height = quarter ? width : height;
    const auto turned = [&](const CropRect& rect) {
        const pictorelle::RotatedRect r = pictorelle::rotate_rect(rect, width, height, degrees);
        return pictorelle::clamp_rect(r.rect, new_width, new_height);
    };
    if (const std::optional<CropRect> crop = _images.crop(path)) {
        _images.set_crop(path, turned(*crop));
    }
    if (const std::optional<CropRect> draft = _images.draft(path)) {
        _images.set_draft(path, turned(*draft));
    }

    // The picture on screen turns now; the prepared one replaces it when it is ready.
    _previews.show_turned_at_once(path, degrees);
    _previews.on_select(row);
    _conversion.schedule_size_estimate();
}

void Trimming::disable_trim_mode_quiet() {
    _editing = false;
    _previews.set_trim_enabled(false);
    const bool has_image = _images.has_selected_image();
    update_trim_button_presentation(false, has_image);
    update_trim_controls_enabled(false, has_image);
}

void Trimming::end_editing() {
    _editing = false;
    _previews.set_trim_enabled(false);
}

void Trimming::finish_selection() {
    update_trim_action_availability();
    // A confirmation pressed while this picture was on its way takes the picture now shown.
    if (_confirm_crop_after_preview && !_previews.main_preview_pending()) {
        _confirm_crop_after_preview = false;
        confirm_crop();
    }
}

// ---- frozen outputs ----

void Trimming::freeze_output_image(const QString& path, const CropRect& rect, const QImage& base,
                                   const std::optional<vips::VImage>& overlay) {
    _images.clear_fixed_output_images(path);
    // Without a stamp the saved crop alone reproduces the output; nothing needs freezing.
    if (!_stamps.settings().stamp_enabled) {
        return;
    }
    _images.set_frozen_output(path,
                              std::make_shared<const vips::VImage>(
                                  build_frozen_output_image(path, rect, base, overlay)));
}

vips::VImage Trimming::build_frozen_output_image(const QString& path, const CropRect& rect,
                                                 const QImage& base,
                                                 const std::optional<vips::VImage>& overlay) const {
    const pictorelle::Rect wanted{rect.x, rect.y, rect.w, rect.h};
    const int long_edge = _conversion.resize_long_edge();
    if (!base.isNull()) {
        // Read where the window holds them: the output is made from these pixels only when it
        // is needed, off the window's thread.
        vips::VImage image = qimage_as_image(base);
        const pictorelle::Rect clamped =
            pictorelle::clamp_crop_rect(wanted, image.width(), image.height());
        if (overlay) {
            image = composite_if_same_size(image, *overlay);
        }
        return cut_and_fit(image, clamped, long_edge);
    }

    // Nothing was on screen: build what the editor would have shown.
    const vips::VImage working = pictorelle::load_source_image(
        path.toStdString(), _images.rotation(path), _conversion.keep_metadata_enabled());
    const pictorelle::Rect clamped =
        pictorelle::clamp_crop_rect(wanted, working.width(), working.height());
    vips::VImage image = pictorelle::ensure_rgba(working);
    const std::optional<vips::VImage> stamps = pictorelle::build_trim_preview_stamp_overlay(
        working, clamped, _stamps.settings(), long_edge);
    if (stamps) {
        image = composite_if_same_size(image, *stamps);
    }
    return cut_and_fit(image, clamped, long_edge);
}

// ---- the editing view's stamps follow the rectangle being drawn ----

void Trimming::schedule_trim_stamp_overlay_refresh() {
    if (!_stamps.settings().stamp_enabled) return;
    _stamp_overlay_timer->start(TRIM_STAMP_OVERLAY_DELAY_MS);
}

void Trimming::refresh_trim_stamp_overlay() {
    LineCropView* view = _previews.main_view();
    if (!_editing || view == nullptr || !view->has_image() || !_stamps.settings().stamp_enabled) {
        return;
    }
    const int width = view->image_width();
    const int height = view->image_height();
    const QRect live = view->live_crop_rect();
    const CropRect rect = pictorelle::clamp_crop_rect(
        CropRect{live.x(), live.y(), live.width(), live.height()}, width, height);
    try {
        // Only the part of the working image that holds the stamps is drawn and shown, so a
        // large photo costs no more than a small one while the rectangle is dragged.
        const std::optional<pictorelle::StampPatch> stamps =
            pictorelle::build_trim_preview_stamp_patch(width, height, rect, _stamps.settings(),
                                                       _conversion.resize_long_edge());
        view->set_overlay(stamps ? image_to_placed_qimage(stamps->image, stamps->x, stamps->y)
                                 : QImage());
    } catch (...) {
        // The stamps keep their last place; the next change tries again.
    }
}

// ---- controls ----

void Trimming::update_trim_button_presentation(bool editing, bool has_image) {
    if (_btn_confirm_crop == nullptr) return;
    if (!has_image) {
        _btn_confirm_crop->setText(TRIM_START_TEXT);
        _btn_confirm_crop->setToolTip(TRIM_NO_IMAGE_TOOLTIP);
    } else if (editing) {
        _btn_confirm_crop->setText(TRIM_CONFIRM_TEXT);
        _btn_confirm_crop->setToolTip(TRIM_CONFIRM_TOOLTIP);
    } else {
        _btn_confirm_crop->setText(TRIM_START_TEXT);
        _btn_confirm_crop->setToolTip(TRIM_START_TOOLTIP);
    }
    // Its name follows the text, which says what the button does now.
    _btn_confirm_crop->setAccessibleName(_btn_confirm_crop->text());
    _btn_confirm_crop->setAccessibleDescription(_btn_confirm_crop->toolTip());
}

void Trimming::update_trim_action_availability() {
    const bool has_image = _images.has_selected_image();
    for (QPushButton* button : {_btn_confirm_crop, _btn_rotate_ccw, _btn_rotate_cw}) {
        if (button != nullptr) button->setEnabled(has_image);
    }
    update_trim_button_presentation(_editing, has_image);
    if (!has_image) _previews.set_trim_enabled(false);
    update_trim_controls_enabled(_editing, has_image);
}

void Trimming::update_trim_controls_enabled(bool editing, bool has_image) {
    const bool can_edit = has_image && editing;
    const std::array<QSpinBox*, 4> spins{_spin_x, _spin_y, _spin_w, _spin_h};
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
        const int minimum = (spin == _spin_w || spin == _spin_h) ? pictorelle::CROP_MIN_SIZE : 0;
        spin->setRange(minimum, CROP_SPIN_LIMIT);
        spin->setValue(minimum);
    }
    for (QPushButton* button : {_btn_confirm_crop, _btn_reset_crop}) {
        if (button == nullptr) continue;
        button->setEnabled(has_image);
        _theme.set_hover_outline(button, false);
    }
    if (_btn_reset_crop != nullptr) {
        _btn_reset_crop->setText(can_edit ? TRIM_CANCEL_TEXT : TRIM_RESET_TEXT);
        _btn_reset_crop->setToolTip(can_edit ? TRIM_CANCEL_TOOLTIP : TRIM_RESET_TOOLTIP);
        _btn_reset_crop->setAccessibleName(_btn_reset_crop->text());
        _btn_reset_crop->setAccessibleDescription(_btn_reset_crop->toolTip());
    }
}

void Trimming::show_spin_ranges(int w, int h, const QRect& current) {
    struct Range {
        QSpinBox* spin;
        int lo;
        int hi;
    };
    for (const Range& r :
         {Range{_spin_x, 0, std::max(0, w - 2)}, Range{_spin_y, 0, std::max(0, h - 2)},
          Range{_spin_w, 2, std::max(2, w)}, Range{_spin_h, 2, std::max(2, h)}}) {
        if (r.spin == nullptr) continue;
        const QSignalBlocker block(r.spin);
        r.spin->setRange(r.lo, r.hi);
    }
    set_spins(current.x(), current.y(), current.width(), current.height());
}

void Trimming::set_spins(int x, int y, int w, int h) {
    const SpinBlock block(_spin_block);
    const std::array<int, 4> values{x, y, w, h};
    const std::array<QSpinBox*, 4> spins{_spin_x, _spin_y, _spin_w, _spin_h};
    for (std::size_t i = 0; i < spins.size(); ++i) {
        if (spins[i] != nullptr) spins[i]->setValue(values[i]);
    }
}

// ---- widgets ----

QGroupBox* Trimming::build_crop_box(QWidget* parent) {
    _trim_box = new QGroupBox(QStringLiteral("トリミング（数値微調整）"), parent);
    _trim_box->setObjectName(QStringLiteral("trim_box"));
    _trim_box->setMaximumHeight(210);
    auto* trim_grid = new QGridLayout(_trim_box);
    trim_grid->setContentsMargins(10, 6, 10, 6);
    trim_grid->setHorizontalSpacing(6);
    trim_grid->setVerticalSpacing(3);
    const struct {
        const char* label;
        QSpinBox** field;
        int minimum;
        const char* name;
        const char* description;
    } trim_rows[] = {{"X", &_spin_x, 0, "spin_x", "左端"},
                     {"Y", &_spin_y, 0, "spin_y", "上端"},
                     {"W", &_spin_w, 2, "spin_w", "幅"},
                     {"H", &_spin_h, 2, "spin_h", "高さ"}};
    int trim_row = 0;
    for (const auto& row : trim_rows) {
        const SpinControl control = make_spin_control(_trim_box);
        QSpinBox* spin = control.spin;
        spin->setObjectName(QLatin1String(row.name));
        name_spin_control(spin, QStringLiteral("トリミング ") + QLatin1String(row.label),
                          QStringLiteral("トリミング範囲の") +
                              QString::fromUtf8(row.description));
        spin->setRange(row.minimum, CROP_SPIN_LIMIT);
        spin->setSpecialValueText(QStringLiteral("-"));
        spin->setEnabled(false);
        *row.field = spin;
        trim_grid->addWidget(new QLabel(QString::fromLatin1(row.label), _trim_box), trim_row, 0);
        trim_grid->addWidget(control.widget, trim_row, 1);
        connect(spin, &QSpinBox::valueChanged, this, [this] { on_spin_crop_changed(); });
        ++trim_row;
    }
    return _trim_box;
}

QWidget* Trimming::build_trim_column(QWidget* parent) {
    _trim_column = new QWidget(parent);
    _trim_column->setObjectName(QStringLiteral("trim_column"));
    auto* trim_column_layout = new QVBoxLayout(_trim_column);
    trim_column_layout->setSpacing(2);
    trim_column_layout->setContentsMargins(0, 0, 0, 0);
    _trim_action_box = new QGroupBox(QStringLiteral("トリミング"), _trim_column);
    _trim_action_box->setObjectName(QStringLiteral("trim_action_box"));
    auto* trim_action_layout = new QVBoxLayout(_trim_action_box);
    trim_action_layout->setSpacing(6);
    trim_action_layout->setContentsMargins(8, 6, 8, 8);
    _lbl_trim_hint = new QLabel(QStringLiteral("② 必要な画像だけ整えます"), _trim_action_box);
    _lbl_trim_hint->setObjectName(QStringLiteral("lbl_trim_hint"));
    _lbl_trim_hint->setAlignment(Qt::AlignCenter);
    _lbl_trim_hint->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    trim_action_layout->addWidget(_lbl_trim_hint);
    auto* rotate_row = new QHBoxLayout();
    rotate_row->setContentsMargins(0, 0, 0, 0);
    rotate_row->setSpacing(6);
    _btn_rotate_ccw = new QPushButton(QStringLiteral("↺ 90°"), _trim_action_box);
    _btn_rotate_ccw->setObjectName(QStringLiteral("btn_rotate_ccw"));
    _btn_rotate_cw = new QPushButton(QStringLiteral("↻ 90°"), _trim_action_box);
    _btn_rotate_cw->setObjectName(QStringLiteral("btn_rotate_cw"));
    _btn_rotate_ccw->setAccessibleName(QStringLiteral("左に90°回転"));
    _btn_rotate_cw->setAccessibleName(QStringLiteral("右に90°回転"));
    for (QPushButton* button : {_btn_rotate_ccw, _btn_rotate_cw}) {
        button->setProperty("rotateHover", true);
        rotate_row->addWidget(button);
    }
    connect(_btn_rotate_ccw, &QPushButton::clicked, this, [this] { rotate_selected(-90); });
    connect(_btn_rotate_cw, &QPushButton::clicked, this, [this] { rotate_selected(90); });
    trim_action_layout->addLayout(rotate_row);
    auto* crop_row = new QHBoxLayout();
    crop_row->setContentsMargins(0, 0, 0, 0);
    crop_row->setSpacing(6);
    _btn_confirm_crop = new QPushButton(TRIM_START_TEXT, _trim_action_box);
    _btn_confirm_crop->setObjectName(QStringLiteral("btn_confirm_crop"));
    _btn_reset_crop = new QPushButton(TRIM_RESET_TEXT, _trim_action_box);
    _btn_reset_crop->setObjectName(QStringLiteral("btn_reset_crop"));
    for (QPushButton* button : {_btn_confirm_crop, _btn_reset_crop}) {
        button->setMinimumHeight(32);
        _theme.make_outlined(button);
    }
    _btn_reset_crop->setToolTip(TRIM_RESET_TOOLTIP);
    _btn_confirm_crop->setAccessibleName(TRIM_START_TEXT);
    _btn_reset_crop->setAccessibleName(TRIM_RESET_TEXT);
    crop_row->addWidget(_btn_confirm_crop);
    crop_row->addWidget(_btn_reset_crop);
    connect(_btn_confirm_crop, &QPushButton::clicked, this, [this] { on_trim_button_clicked(); });
    connect(_btn_reset_crop, &QPushButton::clicked, this, [this] { reset_crop(); });
    trim_action_layout->addLayout(crop_row);
    trim_action_layout->addStretch(1);
    trim_column_layout->addWidget(_trim_action_box);

    _trim_info_panel = new QWidget(_trim_column);
    _trim_info_panel->setObjectName(QStringLiteral("trimInfoPanel"));
    _trim_info_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* info_layout = new QVBoxLayout(_trim_info_panel);
    info_layout->setSpacing(1);
    info_layout->setContentsMargins(6, 2, 6, 2);
    _lbl_trim_app_title =
        new QLabel(QString::fromUtf8(pictorelle::APP_TITLE.data(),
                                     static_cast<qsizetype>(pictorelle::APP_TITLE.size())) +
                       QLatin1Char(' ') +
                       QString::fromUtf8(pictorelle::APP_VERSION.data(),
                                         static_cast<qsizetype>(pictorelle::APP_VERSION.size())),
                   _trim_info_panel);
    _lbl_trim_app_title->setObjectName(QStringLiteral("lbl_trim_app_title"));
    _lbl_trim_app_title->setAlignment(Qt::AlignCenter);
    info_layout->addWidget(_lbl_trim_app_title);
    trim_column_layout->addWidget(_trim_info_panel);

    // Nothing is selected yet, so there is nothing to trim or turn.
    for (QWidget* widget : std::initializer_list<QWidget*>{_btn_rotate_ccw, _btn_rotate_cw,
                                                           _btn_confirm_crop, _btn_reset_crop}) {
        widget->setEnabled(false);
    }
    return _trim_column;
}

void Trimming::apply_theme() {
    const auto color = [this](const char* key) { return _theme.color(QLatin1String(key)).name(); };
    const auto restyle = [](QWidget* widget, const QString& sheet) {
        if (widget != nullptr && widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
    };
    restyle(_btn_rotate_ccw, rotate_button_styles(_theme.name()));
    restyle(_btn_rotate_cw, rotate_button_styles(_theme.name()));
    restyle(_lbl_trim_hint, QStringLiteral("color: %1;").arg(color("subtle_text")));
    if (_trim_info_panel != nullptr) {
        restyle(_trim_info_panel,
                QStringLiteral("QWidget#%1 { border: 1px solid %2; border-radius: 8px; "
                               "background: transparent; }")
                    .arg(_trim_info_panel->objectName(), color("group_border")));
    }
    restyle(_lbl_trim_app_title, QStringLiteral("color: %1; font-size: 13px; font-weight: 600; "
                                                "border: none; background: transparent;")
                                     .arg(color("text")));
}
