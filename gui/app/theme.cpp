// Switching between the light and the dark theme: the application sheet, the flow boxes and the
// widgets whose colours do not come from the application sheet.

#include <QAbstractItemView>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVariant>

#include "app/main_window.h"
#include "intake/file_list_widget.h"
#include "preview/line_crop_view.h"
#include "stamp/settings_stamp_preview.h"
#include "ui/busy_flow_button.h"
#include "ui/theme_palette.h"
#include "ui/theme_style.h"
#include "ui/themed_tool_tip.h"

namespace {

// Sets a sheet only when it changes: every set re-polishes the widget and its children.
void restyle(QWidget* widget, const QString& sheet) {
    if (widget != nullptr && widget->styleSheet() != sheet) {
        widget->setStyleSheet(sheet);
    }
}

// A selector for `widget` alone. A sheet without one would reach every child of a container too.
QString own_selector(QWidget* widget, const char* fallback_name) {
    if (widget->objectName().isEmpty()) {
        widget->setObjectName(QLatin1String(fallback_name));
    }
    return QStringLiteral("QWidget#") + widget->objectName();
}

// Styles a container without passing the look on to its children.
void restyle_panel(QWidget* widget, const char* fallback_name, const QString& declarations) {
    if (widget != nullptr) {
        restyle(widget,
                QStringLiteral("%1 { %2 }").arg(own_selector(widget, fallback_name), declarations));
    }
}

}  // namespace

void MainWindow::set_theme(const QString& name) {
    theme_name = THEMES.contains(name) ? name : DEFAULT_THEME_NAME;
    set_choice_selector_value(theme_buttons, theme_name);
    apply_theme();
    // The empty list's canvas carries the theme in its cache key; an image's source is reused.
    update_settings_live_preview();
    if (_settings_ready) {
        save_settings();
    }
}

void MainWindow::apply_theme() {
    const QString name = THEMES.contains(theme_name) ? theme_name : DEFAULT_THEME_NAME;
    const ThemePalette& palette = theme_palette(name);
    const auto color = [&palette](const char* key) {
        return palette.value(QLatin1String(key)).name();
    };

    apply_application_stylesheet(name, this);

    for (QGroupBox* box : flow_boxes) {
        restyle(box, flow_box_stylesheet(name, box->property("compactFlow").toString()));
    }

    restyle_panel(list_frame, "listFrame",
                  QStringLiteral("background-color: transparent; border: none;"));
    if (listw != nullptr) {
        restyle(listw, QStringLiteral("QListWidget { background-color: %1; border: none; "
                                      "border-radius: 0px; color: %2; padding: 2px; }")
                           .arg(color("panel_bg"), color("text")));
        // The row delegate reads the theme while painting; rows already drawn keep old colours.
        listw->viewport()->update();
    }
    restyle_panel(preview_lower_panel, "previewLowerPanel",
                  QStringLiteral("background-color: %1; border: none;").arg(color("window_bg")));
    restyle_panel(main_option_panel, "mainOptionPanel",
                  QStringLiteral("background: transparent; border: none;"));

    if (preview != nullptr) {
        const PreviewShellColors shell = preview_shell_colors(name);
        preview->normal_background = shell.normal_background;
        preview->trimming_background = shell.trimming_background;
        preview->border_color = shell.border;
        // The window's edit flag is the truth; the view follows it if the two ever differ.
        if (preview->trim_enabled() != trim_editing) {
            preview->set_trim_enabled(trim_editing);
        } else {
            preview->apply_shell_background();
        }
        preview->viewport()->update();
    }

    if (btn_convert != nullptr) {
        btn_convert->setProperty("flowThemeName", name);
        btn_convert->update();
    }
    restyle(btn_rotate_ccw, rotate_button_styles(name));
    restyle(btn_rotate_cw, rotate_button_styles(name));

    restyle(lbl_quality_estimate,
            QStringLiteral("color: %1; background: transparent; border: none;")
                .arg(color("subtle_text")));
    restyle(lbl_output_suffix,
            QStringLiteral("color: %1; font-weight: 600;").arg(color("name_preview_text")));
    for (QLabel* hint : {lbl_input_hint, lbl_trim_hint, lbl_convert_hint}) {
        restyle(hint, QStringLiteral("color: %1;").arg(color("subtle_text")));
    }
    restyle_panel(
        input_path_panel, "inputPathPanel",
        QStringLiteral("background-color: %1; border-radius: 6px;").arg(color("panel_bg")));
    restyle(lbl_input_dir_1, QStringLiteral("color: %1; padding-top: 1px; padding-bottom: 1px;")
                                 .arg(color("input_dir_1")));
    restyle(lbl_input_dir_2, QStringLiteral("color: %1; padding-top: 1px; padding-bottom: 1px;")
                                 .arg(color("input_dir_2")));
    for (QLabel* arrow : {lbl_flow_arrow_1, lbl_flow_arrow_2}) {
        restyle(arrow, QStringLiteral("color: %1; font-size: 22px; font-weight: 700;")
                           .arg(color("flow_title")));
    }
    restyle_panel(
        trim_info_panel, "trimInfoPanel",
        QStringLiteral("border: 1px solid %1; border-radius: 8px; background: transparent;")
            .arg(color("group_border")));
    restyle(lbl_trim_app_title, QStringLiteral("color: %1; font-size: 13px; font-weight: 600; "
                                               "border: none; background: transparent;")
                                    .arg(color("text")));
    restyle(lbl_result_summary, QStringLiteral("color: %1; background: transparent; border: none;")
                                    .arg(color("result_text")));

    if (_custom_tooltip_popup != nullptr) {
        _custom_tooltip_popup->apply_theme(name);
    }
    // The outlines carry the colours of the theme they were drawn in; redraw them in the new one.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        if (button->property("mainHoverOutline").toBool()) {
            const bool active = button->property("_mainHoverOutlineActive").toBool();
            button->setProperty("_mainHoverOutlineActive", QVariant());
            _set_main_hover_outline(button, active);
        }
    }

    for (QLabel* note : {lbl_resize_note, lbl_preview_header, lbl_stamp_position_note,
                         lbl_stamp_text_limit, lbl_stamp_opacity_unit}) {
        restyle(note, QStringLiteral("color: %1;").arg(color("subtle_text")));
    }
    // Style sheets have no line height; the tips carry theirs in their rich text.
    restyle(lbl_settings_tips,
            QStringLiteral("color: %1; font-size: 14px;").arg(color("subtle_text")));
    if (settings_app_info_panel != nullptr) {
        restyle(settings_app_info_panel,
                QStringLiteral("QGroupBox#%1 { border: 1px solid %2; border-radius: 8px; "
                               "background: transparent; }")
                    .arg(settings_app_info_panel->objectName(), color("group_border")));
    }
    restyle(lbl_settings_app_title,
            QStringLiteral("color: %1; font-size: 15px; font-weight: 700;").arg(color("text")));
    restyle(
        lbl_settings_app_brand,
        QStringLiteral("color: %1; font-size: 13px; font-weight: 600;").arg(color("subtle_text")));
    if (settings_stamp_preview != nullptr) {
        settings_stamp_preview->set_theme(name);
    }

    on_title_changed();
}
