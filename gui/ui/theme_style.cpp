/*
 * Builds the style sheets and fixed colours of the light and dark themes. Most sheets are
 * templates with palette keys in braces, which fill_colors replaces by the colours of the
 * requested theme; numbers or key names that vary are put in with arg() before that. Unknown theme
 * names end up as the dark theme, either through the palette lookup or through
 * known_theme_or_default. Apart from apply_application_stylesheet and the menu translation, the
 * functions only return values, and applying them is up to the caller.
 */
#include "ui/theme_style.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWidget>
#include <array>

#include "ui/theme_palette.h"

namespace {

// Replaces every "{key}" of `sheet` by that key's colour in the theme's palette.
QString fill_colors(QString sheet, const QString& theme_name) {
    const ThemePalette& palette = theme_palette(theme_name);
    // Only a key directly enclosed by braces matches, so the braces around rule bodies stay. The
    // inserted names, such as "#1b1f24", contain no braces, so the unordered walk through the hash
    // gives the same result in any order. A placeholder that is no palette key stays in the sheet
    // as it is.
    for (auto it = palette.cbegin(); it != palette.cend(); ++it) {
        sheet.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value().name());
    }
    return sheet;
}

// For code that compares the name itself; theme_palette already has the same fallback for colour
// lookups.
QString known_theme_or_default(const QString& name) {
    return THEMES.contains(name) ? name : DEFAULT_THEME_NAME;
}

// ---- readable disabled states ----
// A disabled choice button sits on a recessed background with text still readable (at least 3:1
// against that background); a selected one keeps a faded form of the selected colour, so that it
// still tells which choice is made. Placed after the general button rules, which they refine.
QString disabled_choice_rules() {
    // The checked rule has one more pseudo-state than the choice rule above it and therefore wins
    // for a selected choice button. Its first selector also covers checked buttons that are not
    // choice buttons.
    return QStringLiteral(R"(QPushButton[choiceButton="true"]:disabled {
    background-color: {disabled_choice_bg};
    color: {disabled_choice_text};
    border: 2px solid {group_border};
}
QPushButton:checked:disabled, QPushButton[choiceButton="true"]:checked:disabled {
    background-color: {disabled_checked_bg};
    color: {disabled_checked_text};
    border: 2px solid {disabled_checked_bg};
}
)");
}

}  // namespace

QString current_theme_name(const QWidget* widget) {
    if (widget == nullptr) {
        return DEFAULT_THEME_NAME;
    }
    // The main window carries its theme as a property; other windows have none.
    const QVariant theme = widget->window()->property("themeName");
    return theme.isValid() ? known_theme_or_default(theme.toString()) : DEFAULT_THEME_NAME;
}

// A button that is both checked and disabled matches QPushButton:checked and QPushButton:disabled
// with equal weight, so the later disabled rule sets its text and border. The appended rules name
// both states at once and outweigh the two, which gives such a button its faded look. Moving the
// disabled rule above the checked one would change the result only where no heavier rule applies.
QString build_app_stylesheet(const QString& theme_name) {
    // Later rules win over earlier ones of equal weight, so the order matters.
    return fill_colors(QStringLiteral(R"(QWidget {
    background-color: {window_bg};
    color: {text};
}
QMainWindow {
    background-color: {window_bg};
}
QGroupBox {
    background-color: {panel_bg};
    border: 1px solid {group_border};
    border-radius: 8px;
    margin-top: 10px;
    padding-top: 10px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 10px;
    padding: 0 4px;
    color: {group_title};
}
QPushButton, QSpinBox, QLineEdit, QListWidget, QComboBox {
    background-color: {field_bg};
    color: {text};
    border: 1px solid {field_border};
    border-radius: 6px;
}
QPushButton {
    border: 2px solid {field_border};
    padding: 6px 10px;
}
QPushButton:hover {
    border: 2px solid {field_hover};
}
QPushButton[rotateHover="true"] {
    border: 2px solid {field_border};
    padding: 6px 10px;
}
QPushButton[rotateHover="true"]:hover {
    border: 2px solid {field_hover};
}
QPushButton:checked {
    background-color: {checked_bg};
    color: {checked_text};
    border: 2px solid {checked_bg};
}
QPushButton:disabled {
    color: {disabled_text};
    border: 2px solid {group_border};
}
QLineEdit, QSpinBox, QComboBox {
    padding: 4px 8px;
}
QLineEdit:disabled, QSpinBox:disabled, QComboBox:disabled {
    background-color: {window_bg};
    color: {disabled_text};
    border-color: {group_border};
}
QListWidget {
    outline: none;
}
QListWidget::item:selected {
    background-color: {list_selected_bg};
    color: {list_selected_text};
}
)") + disabled_choice_rules(),
                       theme_name);
}

void apply_application_stylesheet(const QString& theme_name, QWidget* fallback) {
    const QString sheet = build_app_stylesheet(theme_name);
    // The cast gives null for a plain QCoreApplication and also when no application object exists.
    // In both cases the sheet goes to the fallback, and without one nothing happens.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Re-setting an identical sheet would still re-polish every widget of the program.
        if (app->styleSheet() != sheet) {
            app->setStyleSheet(sheet);
        }
    } else if (fallback != nullptr) {
        fallback->setStyleSheet(sheet);
    }
}

QString disabled_swatch_rules(const QColor& swatch) {
    // Half way to a neutral grey, whatever the theme: the colour is still told, but dull, and the
    // dashed edge marks it as out of use.
    const QColor grey(QStringLiteral("#8c939b"));
    const auto mix = [](int a, int b) { return (a + b) / 2; };
    // Each channel is averaged with integer division. Pure red #ff0000 gives (255+140)/2 = 197,
    // (0+147)/2 = 73 and (0+155)/2 = 77, which is #c5494d. An alpha value of the swatch is not
    // carried over.
    const QColor faded(mix(swatch.red(), grey.red()), mix(swatch.green(), grey.green()),
                       mix(swatch.blue(), grey.blue()));
    return QStringLiteral("QPushButton:disabled { background-color: %1; border: 1px dashed %2; }"
                          "QPushButton:checked:disabled { border: 4px solid #b3948c; }")
        .arg(faded.name(), grey.name());
}

QString build_context_menu_stylesheet(const QString& theme_name) {
    return fill_colors(QStringLiteral(R"(QMenu {
    background-color: {panel_bg};
    color: {text};
    border: 1px solid {group_border};
    padding: 6px;
}
QMenu::item {
    background-color: {panel_bg};
    color: {text};
    padding: 7px 28px 7px 28px;
    border-radius: 6px;
}
QMenu::item:selected {
    background-color: {list_selected_bg};
    color: {list_selected_text};
}
QMenu::item:disabled {
    color: {disabled_text};
}
QMenu::separator {
    height: 1px;
    background: {group_border};
    margin: 4px 8px;
}
)"),
                       theme_name);
}

// Matches the whole label without regard to case. Entries with other texts, including those
// already translated, are left alone, so a second call changes nothing.
void localize_line_edit_context_menu(QMenu* menu) {
    if (menu == nullptr) {
        return;
    }
    struct Translation {
        const char* label;
        const char* text;
    };
    static const std::array<Translation, 7> TRANSLATIONS = {{
        {"undo", "元に戻す"},
        {"redo", "やり直し"},
        {"cut", "切り取り"},
        {"copy", "コピー"},
        {"paste", "貼り付け"},
        {"delete", "削除"},
        {"select all", "すべて選択"},
    }};
    for (QAction* action : menu->actions()) {
        QString text = action->text();
        // The mnemonic mark can stand inside the word and would break the comparison. "&Undo", a
        // tab and "Ctrl+Z" become the label "Undo" and the shortcut "Ctrl+Z"; the new text is
        // "元に戻す", a tab and "Ctrl+Z".
        text.remove(QLatin1Char('&'));
        text = text.trimmed();
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        const QString label = (tab < 0 ? text : text.left(tab)).trimmed();
        const QString shortcut = tab < 0 ? QString() : text.mid(tab + 1).trimmed();
        // Separators have no text and end here.
        if (label.isEmpty()) {
            continue;
        }
        for (const Translation& translation : TRANSLATIONS) {
            if (label.compare(QLatin1String(translation.label), Qt::CaseInsensitive) == 0) {
                QString localized = QString::fromUtf8(translation.text);
                if (!shortcut.isEmpty()) {
                    localized += QLatin1Char('\t') + shortcut;
                }
                action->setText(localized);
                break;
            }
        }
    }
}

// Any value other than the two compact names, the empty one included, keeps 8 and 8 pixels.
// "titleSafe" gives 7 and 6, "ultraCompact" 2 and 0.
QString flow_box_stylesheet(const QString& theme_name, const QString& compact_flow) {
    int margin_top = 8;
    int padding_top = 8;
    if (compact_flow == QLatin1String("titleSafe")) {
        margin_top = 7;
        padding_top = 6;
    } else if (compact_flow == QLatin1String("ultraCompact")) {
        margin_top = 2;
        padding_top = 0;
    }
    return fill_colors(QStringLiteral(R"(QGroupBox {
    background-color: {flow_bg};
    border: 2px solid {flow_border};
    border-radius: 10px;
    margin-top: %1px;
    padding-top: %2px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 10px;
    padding: 0 4px;
    color: {flow_title};
    font-weight: 700;
}
)")
                           .arg(margin_top)
                           .arg(padding_top),
                       theme_name);
}

// Fills each template in two steps: arg() turns {%1} into a key such as {title_text}, then
// fill_colors turns that into a colour. For the required look in the dark theme the border goes
// from {%3} to {title_required_border} to #d06a6a, or to #f78166 through {field_hover} when
// hovered.
TitleStyles title_styles(const QString& theme_name, bool hovered) {
    const auto sheet = [&](const char* text_key, const char* bg_key, const char* border_key,
                           const char* focus_key) {
        // Only the resting border follows the hover. The :focus rule is more specific, so a
        // focused field keeps its focus colour even under the pointer.
        const QString border = QLatin1String(hovered ? "field_hover" : border_key);
        return fill_colors(QStringLiteral(R"(QLineEdit {
    color: {%1};
    background: {%2};
    border: 2px solid {%3};
    border-radius: 6px;
    padding: 4px 8px;
}
QLineEdit:focus {
    border: 2px solid {%4};
}
)")
                               .arg(QLatin1String(text_key), QLatin1String(bg_key), border,
                                    QLatin1String(focus_key)),
                           theme_name);
    };
    return TitleStyles{
        sheet("title_text", "title_bg", "title_border", "title_focus"),
        sheet("title_required_text", "title_required_bg", "title_required_border",
              "title_required_focus"),
    };
}

// The hover and disabled rules have equal weight, so the disabled one has to come last to decide
// the border when both match.
QString rotate_button_styles(const QString& theme_name) {
    return fill_colors(QStringLiteral(R"(QPushButton {
    background-color: {field_bg};
    color: {text};
    border: 2px solid {field_border};
    border-radius: 6px;
    padding: 6px 10px;
}
QPushButton:hover {
    border: 2px solid {field_hover};
}
QPushButton:disabled {
    color: {disabled_text};
    border: 2px solid {group_border};
}
)"),
                       theme_name);
}

PreviewShellColors preview_shell_colors(const QString& theme_name) {
    // Resolved once, so that the comparison below and the border lookup agree on the same theme
    // for an unknown name.
    const QString name = known_theme_or_default(theme_name);
    return PreviewShellColors{
        QColor(QStringLiteral("#ffffff")),
        QColor(name == QLatin1String("light") ? QStringLiteral("#d8dee6")
                                              : QStringLiteral("#d3d9e1")),
        theme_color(name, QStringLiteral("preview_border")),
    };
}

// ---- keyboard focus ----
// Kept apart from the sheets above: the ring is painted over the focused control (see
// ui/focus_ring), so no widget's own sheet can hide it.

FocusIndicatorStyle focus_indicator_style(const QString& theme_name) {
    // Anything but "light" takes the lighter blue meant for dark backgrounds, as unknown names
    // resolve to "dark".
    const bool light = known_theme_or_default(theme_name) == QLatin1String("light");
    // Blue: neither the orange of hover and checked states nor a grey of borders and panels.
    return FocusIndicatorStyle{
        QColor(light ? QStringLiteral("#0a5fd6") : QStringLiteral("#58a6ff")),
        3,
        6,
    };
}
