#pragma once

// Trimming: the editing mode, saved crops and unconfirmed drafts (kept by the image list), quarter
// turns, the crop boxes and the trim column of the main page that start, confirm, cancel and reset
// an edit.

#include <QObject>
#include <QRect>
#include <QString>
#include <optional>

#include "preview/preview_types.h"

namespace vips {
class VImage;
}

class Conversion;
class ImageList;
class Previews;
class QGroupBox;
class QImage;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
class QWidget;
class Stamps;
class Theme;

class Trimming : public QObject {
    Q_OBJECT

  public:
    Trimming(ImageList& images, Previews& previews, const Stamps& stamps, Conversion& conversion,
             const Theme& theme, QObject* parent = nullptr);

    bool editing() const { return _editing; }
    // Whether Enter would confirm the edit now.
    bool can_confirm() const;

    void on_trim_button_clicked();
    void start_trim_editing();
    void confirm_crop();
    void reset_crop();
    void rotate_selected(int degrees);
    // Leaves editing without touching the image's crop or draft.
    void disable_trim_mode_quiet();
    // Ends an edit because its image or the list went; the controls follow later.
    void end_editing();
    void on_crop_changed(const QRect& rect);
    void on_spin_crop_changed();

    void update_trim_action_availability();
    void update_trim_button_presentation(bool editing, bool has_image);

    // ---- frozen outputs ----
    // With a stamp on, keeps for the image the output cut from `base` with the stamps' layer of
    // the same size drawn over it (none: no stamps drawn); without one, keeps nothing.
    void freeze_output_image(const QString& path, const CropRect& rect, const QImage& base,
                             const std::optional<vips::VImage>& overlay);
    vips::VImage build_frozen_output_image(const QString& path, const CropRect& rect,
                                           const QImage& base,
                                           const std::optional<vips::VImage>& overlay) const;

    // ---- widgets ----
    // The group of the four crop boxes, under the image list.
    QGroupBox* build_crop_box(QWidget* parent);
    // The trim column of the flow boxes: turns, start/confirm and reset, and the title panel.
    QWidget* build_trim_column(QWidget* parent);
    QWidget* trim_column() const { return _trim_column; }
    QGroupBox* trim_action_box() const { return _trim_action_box; }
    QWidget* trim_info_panel() const { return _trim_info_panel; }
    void apply_theme();

  private:
    void update_trim_controls_enabled(bool editing, bool has_image);
    void set_spins(int x, int y, int w, int h);  // sets the four values, never the crop
    void show_spin_ranges(int width, int height, const QRect& current);
    void finish_selection();
    bool shown_picture_is_stale() const;
    void schedule_trim_stamp_overlay_refresh();
    void refresh_trim_stamp_overlay();

    ImageList& _images;
    Previews& _previews;
    const Stamps& _stamps;
    Conversion& _conversion;
    const Theme& _theme;

    bool _editing = false;
    // Set while the crop boxes are written here, so their handler ignores it.
    bool _spin_block = false;
    // Trimming was confirmed while the picture it reads was still being built.
    bool _confirm_crop_after_preview = false;
    QTimer* _stamp_overlay_timer = nullptr;

    QGroupBox* _trim_box = nullptr;
    QSpinBox* _spin_x = nullptr;
    QSpinBox* _spin_y = nullptr;
    QSpinBox* _spin_w = nullptr;
    QSpinBox* _spin_h = nullptr;
    QWidget* _trim_column = nullptr;
    QGroupBox* _trim_action_box = nullptr;
    QLabel* _lbl_trim_hint = nullptr;
    QPushButton* _btn_rotate_ccw = nullptr;
    QPushButton* _btn_rotate_cw = nullptr;
    QPushButton* _btn_confirm_crop = nullptr;
    QPushButton* _btn_reset_crop = nullptr;
    QWidget* _trim_info_panel = nullptr;
    QLabel* _lbl_trim_app_title = nullptr;
};
