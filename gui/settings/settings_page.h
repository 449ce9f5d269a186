#pragma once

// The settings page ("サブ"): theme, metadata and output size, the stamp controls, tips and the
// product caption on the left; the live stamp preview on the right. It shows the values it is
// given and reports the user's choices; the rooms behind it hold the truth.

#include <QMap>
#include <QWidget>

#include "ui/choice_selector.h"

class QLabel;
class QGroupBox;
class QPushButton;
class SettingsStampPreview;
class Theme;
struct StampControls;

class SettingsPage : public QWidget {
    Q_OBJECT

  public:
    // Lays out the stamp controls and the stamp preview made by their owners.
    SettingsPage(const StampControls& stamp_controls, SettingsStampPreview* preview,
                 QWidget* parent = nullptr);

    // Shows the choices without reporting them.
    void show_theme(const QString& name);
    void show_processing(bool keep_metadata, int resize_long_edge);
    void apply_theme(const Theme& theme);

    // The choice buttons, for tests and the keyboard walk.
    const ChoiceButtons& theme_buttons() const { return _theme_buttons; }
    const ChoiceButtons& metadata_buttons() const { return _metadata_choice_buttons; }
    const QMap<int, QPushButton*>& resize_buttons() const { return _resize_buttons; }
    // The page's controls in reading order (the left column top to bottom), as Tab visits them.
    const QList<QWidget*>& focus_order() const { return _focus_order; }

  Q_SIGNALS:
    void theme_chosen(const QString& name);
    void keep_metadata_chosen(bool keep);
    void resize_long_edge_chosen(int value);

  private:
    ChoiceButtons _theme_buttons;
    ChoiceButtons _metadata_choice_buttons;
    QMap<int, QPushButton*> _resize_buttons;
    QList<QWidget*> _focus_order;
    QLabel* _lbl_resize_note = nullptr;
    QLabel* _lbl_stamp_text_limit = nullptr;
    QLabel* _lbl_stamp_opacity_unit = nullptr;
    QLabel* _lbl_settings_tips = nullptr;
    QGroupBox* _settings_app_info_panel = nullptr;
    QLabel* _lbl_settings_app_title = nullptr;
    QLabel* _lbl_settings_app_brand = nullptr;
    QLabel* _lbl_settings_preview_title = nullptr;
    QLabel* _lbl_preview_header = nullptr;
    QLabel* _lbl_stamp_position_note = nullptr;
};
