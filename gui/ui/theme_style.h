#pragma once

// Style sheets of the two themes: the application-wide sheet, the line-edit context menu and the
// sheets of single widgets that the window restyles on every theme change.

#include <QColor>
#include <QString>

class QMenu;
class QWidget;

// "dark" without a widget; otherwise the theme its top-level window carries in its "themeName"
// property (the main window does) when that is a known one, else "dark".
QString current_theme_name(const QWidget* widget = nullptr);

// The sheet every widget of the program starts from.
QString build_app_stylesheet(const QString& theme_name);

// Sets the application sheet on the application object, or on `fallback` when there is no
// QApplication (a QCoreApplication has no style sheet to hold).
void apply_application_stylesheet(const QString& theme_name, QWidget* fallback = nullptr);

// The rules a colour swatch adds to its own sheet for its disabled look, selected or not.
QString disabled_swatch_rules(const QColor& swatch);

// The look of the context menus: hovered entries highlighted, disabled ones greyed.
QString build_context_menu_stylesheet(const QString& theme_name);

// Gives the standard line-edit menu Japanese texts, keeping each action's shortcut after a tab.
void localize_line_edit_context_menu(QMenu* menu);

// One of the four flow boxes; `compact_flow` is the box's "compactFlow" property ("titleSafe",
// "ultraCompact" or empty), which decides how close the content sits to the title.
QString flow_box_stylesheet(const QString& theme_name, const QString& compact_flow);

// The output file name field's two looks: `normal` while a usable name is entered, `required`
// while none is. Hovering the field paints its border in the hover colour.
struct TitleStyles {
    QString normal;
    QString required;
};
TitleStyles title_styles(const QString& theme_name, bool hovered);

// The two quarter-turn buttons, which keep their plain outline next to the flow boxes' buttons.
QString rotate_button_styles(const QString& theme_name);

// Background of the main preview while no crop is edited, and while one is.
struct PreviewShellColors {
    QColor normal_background;
    QColor trimming_background;
    QColor border;
};
PreviewShellColors preview_shell_colors(const QString& theme_name);

// ---- keyboard focus ----

// Colour and width of the ring drawn over the control that holds the keyboard focus. It must
// stand apart from the hover and checked orange and from every field and panel background.
struct FocusIndicatorStyle {
    QColor color;
    int width = 3;
    int radius = 6;
};
FocusIndicatorStyle focus_indicator_style(const QString& theme_name);
