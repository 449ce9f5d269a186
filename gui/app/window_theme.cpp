// Switching between the light and the dark theme: the application sheet, the flow boxes and the
// frame's own widgets here; every part restyles its own widgets.

#include <QAbstractItemView>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVariant>

#include "app/main_window.h"
#include "convert/conversion.h"
#include "intake/folders.h"
#include "intake/image_list.h"
#include "preview/previews.h"
#include "preview/trimming.h"
#include "settings/settings_page.h"
#include "ui/theme.h"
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

void MainWindow::apply_theme() {
    const QString name = _theme->name();
    // Widgets outside the window's reach (style helpers, loose fields) read the theme from here.
    setProperty("themeName", name);
    const auto color = [this](const char* key) { return _theme->color(QLatin1String(key)).name(); };

    apply_application_stylesheet(name, this);

    for (QGroupBox* box : findChildren<QGroupBox*>()) {
        if (box->property("flowBox").toBool()) {
            restyle(box, flow_box_stylesheet(name, box->property("compactFlow").toString()));
        }
    }
    restyle_panel(_preview_lower_panel, "previewLowerPanel",
                  QStringLiteral("background-color: %1; border: none;").arg(color("window_bg")));
    for (QLabel* arrow : findChildren<QLabel*>()) {
        if (arrow->property("flowArrow").toBool()) {
            restyle(arrow, QStringLiteral("color: %1; font-size: 22px; font-weight: 700;")
                               .arg(color("flow_title")));
        }
    }
    if (_custom_tooltip_popup != nullptr) {
        _custom_tooltip_popup->apply_theme(name);
    }

    // Each part restyles the widgets it owns.
    _images->apply_theme();
    _folders->apply_theme();
    _previews->apply_theme();
    _trimming->apply_theme();
    _conversion->apply_theme();
    if (_settings_page != nullptr) {
        _settings_page->show_theme(name);
        _settings_page->apply_theme(*_theme);
    }
    _theme->refresh_outlines(this);
}
