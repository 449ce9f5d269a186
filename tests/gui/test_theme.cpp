// The two themes: their palettes, the sheets built from them, what the widgets actually paint,
// the localised line-edit menu, the flow boxes, the file name field's two looks, and a theme
// switch reaching every part of the window.

// libvips (through GLib) must come before Qt.
// clang-format off
#include "../core/fixtures.h"
// clang-format on

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <memory>
#include <utility>
#include <vector>

#include "adding_wait.h"
#include "app/main_window.h"
#include "convert/conversion.h"
#include "intake/file_list_widget.h"
#include "intake/image_list.h"
#include "interactive_wait.h"
#include "preview/line_crop_view.h"
#include "preview/trimming.h"
#include "recording_dialogs.h"
#include "ui/busy_flow_button.h"
#include "ui/stable_hover_line_edit.h"
#include "ui/theme_palette.h"
#include "ui/theme.h"
#include "ui/theme_style.h"
#include "window_widgets.h"

namespace {

// The order matters to loops that leave state behind: light runs first and dark last, so a window
// switched through this list ends up dark. The title field test uses that after its loop.
const QStringList BOTH_THEMES = {QStringLiteral("light"), QStringLiteral("dark")};

// Looks a colour up by palette key. A missing or misspelled key gives an invalid QColor, which
// never equals a painted pixel, but its name() is still "#000000", so a text comparison would
// report black rather than a missing key.
QColor palette_color(const QString& theme, const char* key) {
    const ThemePalette& palette = theme_palette(theme);
    const auto found = palette.constFind(QLatin1String(key));
    return found == palette.cend() ? QColor() : *found;
}

// The rules of a sheet in their order: selector text and its declarations by property.
struct Rule {
    // Whitespace-collapsed text, so a selector list written over several lines compares as one
    // line with single spaces.
    QString selector;
    QHash<QString, QString> properties;
};

// Splits a sheet into rules in source order, good enough for flat sheets without nested braces.
// For example "QMenu { color: #fff; }" gives the selector "QMenu" and one property, "color" with
// the value "#fff". Text between two rules, such as a CSS comment, would become part of the next
// selector and break exact lookups.
std::vector<Rule> parse_rules(const QString& sheet) {
    std::vector<Rule> rules;
    static const QRegularExpression rule_pattern(QStringLiteral(R"(([^{}]+)\{([^{}]*)\})"));
    for (auto it = rule_pattern.globalMatch(sheet); it.hasNext();) {
        const auto match = it.next();
        Rule rule{match.captured(1).simplified(), {}};
        for (const QString& declaration : match.captured(2).split(QLatin1Char(';'))) {
            // Splitting at the first colon keeps later colons inside the value. The blank piece
            // after the last semicolon has no colon, so indexOf gives -1 and it is skipped. A
            // property repeated within one rule keeps its last value, as it would when the sheet
            // is applied.
            const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
            if (colon > 0) {
                rule.properties.insert(declaration.left(colon).trimmed(),
                                       declaration.mid(colon + 1).trimmed());
            }
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

// Returns the first rule whose selector text matches exactly; a selector inside a comma list is
// not found on its own. The pointer leads into the caller's vector, so the vector must stay alive
// and unchanged while it is used, and a null result has to be checked first.
const Rule* find_rule(const std::vector<Rule>& rules, const QString& selector) {
    for (const Rule& rule : rules) {
        if (rule.selector == selector) return &rule;
    }
    return nullptr;
}

// Renders the widget together with its children off screen and reads one pixel. The coordinates
// are image pixels, which match widget coordinates at a device pixel ratio of 1.
QColor pixel(QWidget* widget, int x, int y) {
    return widget->grab().toImage().pixelColor(x, y);
}

// A main window that is really shown, for tests that read painted pixels. The recording dialogs go
// in before show(), so they are in place when the first events are handled, and draining the
// events lets pending layout and painting settle before a test looks at anything.
struct ShownWindow {
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>();
    ShownWindow() {
        window->set_dialogs(
            std::make_unique<RecordingDialogs>(std::make_shared<RecordingDialogs::Log>()));
        window->show();
        drain_events();
    }
};

// Name matching is exact: different case, a trailing space or an empty name all give dark. The
// same fallback is checked by direct palette lookup and by asking a widget inside a window.
TEST(ThemeNames, UnknownNamesFallBackToDark) {
    EXPECT_EQ(THEMES.keys(), (QStringList{"dark", "light"}));
    for (const QString& theme : BOTH_THEMES) {
        // Pins the number of keys, so a colour added to one theme but not the other fails here.
        // Adding a key to both means updating this number.
        EXPECT_EQ(THEMES.value(theme).size(), 36) << theme.toStdString();
    }
    EXPECT_NE(THEMES.value("light"), THEMES.value("dark"));

    struct Case {
        const char* requested;
        const char* expected;
    };
    MainWindow window;
    // A label nested inside the window rather than the window itself, so the lookup has to find
    // its way from a child to the name the window carries.
    QWidget* deep_child = find_widget<QLabel>(window, "lbl_trim_hint");
    ASSERT_NE(deep_child, nullptr);
    for (const Case& c : {Case{"light", "light"}, Case{"dark", "dark"}, Case{"bogus", "dark"},
                          Case{"", "dark"}, Case{"Light", "dark"}, Case{"light ", "dark"}}) {
        SCOPED_TRACE(c.requested);
        const QString requested = QString::fromLatin1(c.requested);
        EXPECT_EQ(theme_palette(requested), THEMES.value(QString::fromLatin1(c.expected)));
        // The name the window carries is not validated there; reading it through a widget is.
        window.setProperty("themeName", requested);
        EXPECT_EQ(current_theme_name(deep_child), QString::fromLatin1(c.expected));
    }
    // With no widget, or with a widget outside any window that carries a theme name, the answer is
    // dark.
    EXPECT_EQ(current_theme_name(nullptr), "dark");
    QLineEdit loose_field;
    EXPECT_EQ(current_theme_name(&loose_field), "dark");
}

// Compares the whole selector list, so a missing, extra or moved rule fails, then spot-checks
// colours against the palette.
TEST(AppStylesheet, RulesInOrderWithThePaletteColours) {
    // Order is behaviour here: between rules of equal specificity the later one wins. A checked
    // and disabled button matches both "QPushButton:checked" and "QPushButton:disabled", and the
    // later disabled rule would decide its colours without the combined rule at the end.
    const QStringList order = {
        "QWidget",
        "QMainWindow",
        "QGroupBox",
        "QGroupBox::title",
        "QPushButton, QSpinBox, QLineEdit, QListWidget, QComboBox",
        "QPushButton",
        "QPushButton:hover",
        "QPushButton[rotateHover=\"true\"]",
        "QPushButton[rotateHover=\"true\"]:hover",
        "QPushButton:checked",
        "QPushButton:disabled",
        "QLineEdit, QSpinBox, QComboBox",
        "QLineEdit:disabled, QSpinBox:disabled, QComboBox:disabled",
        "QListWidget",
        "QListWidget::item:selected",
        // The disabled choice buttons, after the rules they refine.
        "QPushButton[choiceButton=\"true\"]:disabled",
        "QPushButton:checked:disabled, QPushButton[choiceButton=\"true\"]:checked:disabled",
    };
    struct Check {
        const char* selector;
        const char* property;
        const char* key;  // the value is "2px solid {key}" where prefixed below
        const char* prefix;
    };
    const std::vector<Check> checks = {
        {"QWidget", "color", "text", ""},
        {"QGroupBox", "background-color", "panel_bg", ""},
        {"QGroupBox::title", "color", "group_title", ""},
        {"QPushButton:hover", "border", "field_hover", "2px solid "},
        {"QPushButton:checked", "color", "checked_text", ""},
        {"QPushButton:disabled", "border", "group_border", "2px solid "},
        {"QLineEdit:disabled, QSpinBox:disabled, QComboBox:disabled", "color", "disabled_text", ""},
        {"QListWidget::item:selected", "background-color", "list_selected_bg", ""},
        {"QListWidget::item:selected", "color", "list_selected_text", ""},
        {"QPushButton[choiceButton=\"true\"]:disabled", "background-color", "disabled_choice_bg",
         ""},
        {"QPushButton[choiceButton=\"true\"]:disabled", "color", "disabled_choice_text", ""},
        {"QPushButton:checked:disabled, QPushButton[choiceButton=\"true\"]:checked:disabled",
         "background-color", "disabled_checked_bg", ""},
        {"QPushButton:checked:disabled, QPushButton[choiceButton=\"true\"]:checked:disabled",
         "color", "disabled_checked_text", ""},
    };
    for (const QString& theme : BOTH_THEMES) {
        SCOPED_TRACE(theme.toStdString());
        const auto rules = parse_rules(build_app_stylesheet(theme));
        QStringList selectors;
        for (const Rule& rule : rules) selectors << rule.selector;
        EXPECT_EQ(selectors, order);
        for (const Check& check : checks) {
            SCOPED_TRACE(check.selector);
            const Rule* rule = find_rule(rules, QString::fromLatin1(check.selector));
            ASSERT_NE(rule, nullptr);
            // The expected text is the prefix plus the colour as lower-case "#rrggbb", which is
            // what name() gives. For "QPushButton:hover" that is "2px solid " followed by
            // field_hover. An absent property reads as an empty string and fails as a mismatch.
            EXPECT_EQ(rule->properties.value(QString::fromLatin1(check.property)),
                      QString::fromLatin1(check.prefix) + palette_color(theme, check.key).name());
        }
    }
    EXPECT_EQ(build_app_stylesheet("bogus"), build_app_stylesheet("dark"));
}

// What the user sees: the sheets in force actually paint the palette's colours, and the sheets
// of containers (the panel under the preview holds every flow box) do not repaint their buttons.
TEST(AppStylesheet, WidgetsRenderInThePaletteOfTheTheme) {
    // Light comes round a second time to show that switching back leaves nothing of dark behind.
    // The pixels are taken after the events are drained, so that the new sheets have been applied
    // to the widgets.
    ShownWindow shown;
    MainWindow& window = *shown.window;
    for (const QString& theme :
         {QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("light")}) {
        SCOPED_TRACE(theme.toStdString());
        window.set_theme(theme);
        drain_events();
        EXPECT_EQ(qApp->styleSheet(), build_app_stylesheet(theme));

        auto* button = find_widget<QPushButton>(window, "btn_open_saved_files");
        // Five pixels in from the left at mid-height lies past the outline and short of the
        // centred label, so this reads the plain background.
        EXPECT_EQ(pixel(button, 5, button->height() / 2), palette_color(theme, "field_bg"));
        // The list is the dark theme's trouble spot: light row text on a white list.
        QWidget* viewport = window.image_list().view()->viewport();
        // No images have been added, so a point just above the bottom edge shows the list's
        // background rather than a row.
        EXPECT_EQ(pixel(viewport, viewport->width() / 2, viewport->height() - 3),
                  palette_color(theme, "panel_bg"));
        // Rotate buttons start disabled: their outline is the quiet group border.
        auto* rotate = find_widget<QPushButton>(window, "btn_rotate_cw");
        ASSERT_FALSE(rotate->isEnabled());
        EXPECT_EQ(pixel(rotate, rotate->width() / 2, 0), palette_color(theme, "group_border"));
        EXPECT_EQ(pixel(rotate, 5, rotate->height() / 2), palette_color(theme, "field_bg"));
        // The info panel draws its own frame; its sheet must not reach into its children.
        QWidget* panel = find_widget(window, "trimInfoPanel");
        EXPECT_EQ(pixel(panel, panel->width() / 2, 0), palette_color(theme, "group_border"));
        auto* input = find_widget<QGroupBox>(window, "input_box");
        // The box has a 2px border. With a height of 100 the border takes rows 98 and 99, so row
        // 96 is the fill and row 99, read next, is the border.
        EXPECT_EQ(pixel(input, input->width() / 2, input->height() - 4),
                  palette_color(theme, "flow_bg"));
        EXPECT_EQ(pixel(input, input->width() / 2, input->height() - 1),
                  palette_color(theme, "flow_border"));
    }
}

// The cases spell out the matching: mnemonic ampersands, letter case and outer spaces are ignored,
// and a shortcut after the tab is trimmed and kept. "  REDO  " with "  Ctrl+Shift+Z " becomes
// "やり直し", a tab and "Ctrl+Shift+Z". The whole label must match, so "&Copy link" stays as it is,
// ampersand included.
TEST(ContextMenu, LocalisesKnownLabelsAndKeepsShortcuts) {
    struct Case {
        const char* before;
        const char* after;
    };
    const std::vector<Case> cases = {
        {"&Copy\tCtrl+C", "コピー\tCtrl+C"},
        {"Select &All\tCtrl+A", "すべて選択\tCtrl+A"},
        {"&Undo", "元に戻す"},
        {"  REDO  \t  Ctrl+Shift+Z ", "やり直し\tCtrl+Shift+Z"},
        {"Cu&t\tCtrl+X", "切り取り\tCtrl+X"},
        {"&Paste\tCtrl+V", "貼り付け\tCtrl+V"},
        {"Delete", "削除"},
        {"Insert Unicode control character", "Insert Unicode control character"},
        {"&Copy link", "&Copy link"},
        {"&", "&"},
    };
    QMenu menu;
    for (const Case& c : cases) menu.addAction(QString::fromUtf8(c.before));
    menu.addSeparator();
    localize_line_edit_context_menu(&menu);
    const auto actions = menu.actions();
    // The separator accounts for the extra action. Labels are changed in place, with no action
    // added, dropped or moved, and the check also guards the indexing below.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(cases.size()) + 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(actions[static_cast<qsizetype>(i)]->text(), QString::fromUtf8(cases[i].after))
            << cases[i].before;
    }
    // A null menu must be accepted and ignored; reaching the next statement is the check.
    localize_line_edit_context_menu(nullptr);

    // Qt's own line-edit menu comes out in Japanese.
    QLineEdit field(QStringLiteral("abc"));
    field.selectAll();
    // The caller owns the menu Qt returns. Declared after the field, it is destroyed first, while
    // the field its actions belong to still exists.
    std::unique_ptr<QMenu> standard(field.createStandardContextMenu());
    localize_line_edit_context_menu(standard.get());
    QStringList labels;
    // Keeps the part before the tab, as shortcuts may differ between platforms. Separators add
    // empty strings, which do no harm because the check below asks for presence, not for order or
    // count.
    for (QAction* action : standard->actions()) labels << action->text().section('\t', 0, 0);
    for (const char* expected :
         {"元に戻す", "やり直し", "切り取り", "コピー", "貼り付け", "削除", "すべて選択"}) {
        EXPECT_TRUE(labels.contains(QString::fromUtf8(expected))) << expected;
    }
}

TEST(ContextMenu, StylesheetFollowsTheTheme) {
    for (const QString& theme : BOTH_THEMES) {
        SCOPED_TRACE(theme.toStdString());
        const auto rules = parse_rules(build_context_menu_stylesheet(theme));
        const Rule* menu = find_rule(rules, "QMenu");
        const Rule* selected = find_rule(rules, "QMenu::item:selected");
        const Rule* separator = find_rule(rules, "QMenu::separator");
        ASSERT_TRUE(menu && selected && separator);
        EXPECT_EQ(menu->properties.value("background-color"),
                  palette_color(theme, "panel_bg").name());
        EXPECT_EQ(menu->properties.value("border"),
                  "1px solid " + palette_color(theme, "group_border").name());
        EXPECT_EQ(selected->properties.value("background-color"),
                  palette_color(theme, "list_selected_bg").name());
        EXPECT_EQ(separator->properties.value("background"),
                  palette_color(theme, "group_border").name());
    }
}

// The margins belong to each box and must survive a theme switch, while the border and title
// colours must change with it. Sheet text is read directly, so the window need not be shown.
TEST(FlowBoxes, MarginsFollowCompactFlowAndColoursTheTheme) {
    MainWindow window;
    struct Case {
        QGroupBox* box;
        const char* margin_top;
        const char* padding_top;
    };
    const std::vector<Case> cases = {
        {find_widget<QGroupBox>(window, "convert_box"), "7px", "6px"},
        {find_widget<QGroupBox>(window, "output_box"), "2px", "0px"},
        {find_widget<QGroupBox>(window, "input_box"), "8px", "8px"},
        {find_widget<QGroupBox>(window, "trim_action_box"), "8px", "8px"}};
    for (const Case& c : cases) ASSERT_NE(c.box, nullptr);
    for (const QString& theme : BOTH_THEMES) {
        window.set_theme(theme);
        for (const Case& c : cases) {
            SCOPED_TRACE((theme + " " + c.box->title()).toStdString());
            const auto rules = parse_rules(c.box->styleSheet());
            const Rule* box = find_rule(rules, "QGroupBox");
            const Rule* title = find_rule(rules, "QGroupBox::title");
            ASSERT_TRUE(box && title);
            EXPECT_EQ(box->properties.value("margin-top"), c.margin_top);
            EXPECT_EQ(box->properties.value("padding-top"), c.padding_top);
            EXPECT_EQ(box->properties.value("border"),
                      "2px solid " + palette_color(theme, "flow_border").name());
            EXPECT_EQ(title->properties.value("color"), palette_color(theme, "flow_title").name());
        }
    }
}

// The sheet is expected to change as soon as the text does, while the painted pixels need the
// events drained first. Each round goes from empty to named to blank.
TEST(TitleField, SwitchesBetweenNormalAndRequiredLooks) {
    ShownWindow shown;
    MainWindow& window = *shown.window;
    auto* field = find_widget<StableHoverLineEdit>(window, "edit_title");
    auto* convert = find_widget<QPushButton>(window, "btn_convert");
    ASSERT_TRUE(field && convert);
    // The window starts with the focus on this field; the plain border is the unfocused one.
    field->clearFocus();
    for (const QString& theme : BOTH_THEMES) {
        SCOPED_TRACE(theme.toStdString());
        window.set_theme(theme);
        field->setText(QString());
        EXPECT_EQ(field->styleSheet(), title_styles(theme, false).required);
        drain_events();
        // Near the right end, inside the border and clear of text starting at the left, so the
        // background is what gets read.
        EXPECT_EQ(pixel(field, field->width() - 6, field->height() / 2),
                  palette_color(theme, "title_required_bg"));
        field->setText(QStringLiteral("夏の写真"));
        EXPECT_EQ(field->styleSheet(), title_styles(theme, false).normal);
        drain_events();
        EXPECT_EQ(pixel(field, field->width() / 2, 0), palette_color(theme, "title_border"));
        // Text that sanitises to nothing counts as no name.
        field->setText(QStringLiteral("   "));
        EXPECT_EQ(field->styleSheet(), title_styles(theme, false).required);
        EXPECT_FALSE(convert->isEnabled());
    }
    // Hover is set directly, without a mouse. The loop left the window dark and the field holding
    // blanks, so the result must be the hovered form of the required look.
    window.conversion().set_title_hovered(true);
    EXPECT_EQ(field->styleSheet(), title_styles("dark", true).required);
}

// Hover replaces the resting border with field_hover in both looks and nothing else checked here:
// the focus border and the text colour still tell normal from required.
TEST(TitleField, HoverPaintsTheBorderInTheHoverColour) {
    for (const QString& theme : BOTH_THEMES) {
        SCOPED_TRACE(theme.toStdString());
        struct Look {
            QString sheet;
            const char* border_key;
            const char* focus_key;
            const char* text_key;
        };
        const TitleStyles plain = title_styles(theme, false);
        const TitleStyles hovered = title_styles(theme, true);
        for (const Look& look : {Look{plain.normal, "title_border", "title_focus", "title_text"},
                                 Look{hovered.normal, "field_hover", "title_focus", "title_text"},
                                 Look{plain.required, "title_required_border",
                                      "title_required_focus", "title_required_text"},
                                 Look{hovered.required, "field_hover", "title_required_focus",
                                      "title_required_text"}}) {
            SCOPED_TRACE(look.border_key);
            const auto rules = parse_rules(look.sheet);
            const Rule* field = find_rule(rules, "QLineEdit");
            const Rule* focus = find_rule(rules, "QLineEdit:focus");
            ASSERT_TRUE(field && focus);
            EXPECT_EQ(field->properties.value("border"),
                      "2px solid " + palette_color(theme, look.border_key).name());
            EXPECT_EQ(focus->properties.value("border"),
                      "2px solid " + palette_color(theme, look.focus_key).name());
            EXPECT_EQ(field->properties.value("color"), palette_color(theme, look.text_key).name());
        }
    }
}

// The window starts dark, so light, bogus, light, dark changes the effective theme at every step.
// A part that missed one switch would still carry the previous colours and fail.
TEST(SetTheme, UnknownNameGivesDarkAndEveryPartFollows) {
    MainWindow window;
    auto* convert = find_widget<QPushButton>(window, "btn_convert");
    auto* rotate_ccw = find_widget<QPushButton>(window, "btn_rotate_ccw");
    auto* summary = find_widget<QLabel>(window, "lbl_result_summary");
    auto* input_dir_2 = find_widget<QLabel>(window, "lbl_input_dir_2");
    auto* preview = find_widget<LineCropView>(window, "preview");
    ASSERT_TRUE(convert && rotate_ccw && summary && input_dir_2 && preview);
    EXPECT_EQ(window.theme().name(), "dark");
    EXPECT_EQ(convert->property("flowThemeName").toString(), "dark");
    for (const char* requested : {"light", "bogus", "light", "dark"}) {
        SCOPED_TRACE(requested);
        window.set_theme(QString::fromLatin1(requested));
        const QString expected = QString::fromLatin1(requested) == "bogus"
                                     ? QStringLiteral("dark")
                                     : QString::fromLatin1(requested);
        EXPECT_EQ(window.theme().name(), expected);
        EXPECT_EQ(qApp->styleSheet(), build_app_stylesheet(expected));
        EXPECT_EQ(convert->property("flowThemeName").toString(), expected);
        EXPECT_EQ(rotate_ccw->styleSheet(), rotate_button_styles(expected));
        // These sheets hold more than one declaration's colour, so the test looks for the palette
        // colour inside the text instead of comparing it whole.
        EXPECT_TRUE(window.image_list().view()->styleSheet().contains(
            palette_color(expected, "panel_bg").name()));
        EXPECT_TRUE(summary->styleSheet().contains(palette_color(expected, "result_text").name()));
        EXPECT_TRUE(
            input_dir_2->styleSheet().contains(palette_color(expected, "input_dir_2").name()));
        // White behind the image in both themes while no crop is edited.
        EXPECT_EQ(preview->backgroundBrush().color(), QColor("#ffffff"));
    }
}

TEST(SetTheme, PreviewShowsTheTrimmingBackgroundWhileEditing) {
    // Declared before the window, so the directory outlives it and the image file stays in place
    // while the window exists.
    pictorelle::testing::TempDir temp;
    MainWindow window;
    record_dialogs(window);
    const std::string image = temp.path("photo.png");
    pictorelle::testing::write_image(image, 320, 240);
    window.image_list().add_files({QString::fromStdString(image)});
    EXPECT_TRUE(wait_for_adds(window.image_list()));
    // Editing needs a loaded image: the add must finish and the window settle before trimming
    // starts, and starting it is followed by another wait before the editing state is checked.
    ASSERT_TRUE(wait_for_interactive_work(window));
    window.trimming().start_trim_editing();
    ASSERT_TRUE(wait_for_interactive_work(window));
    ASSERT_TRUE(window.trimming().editing());
    auto* preview = find_widget<LineCropView>(window, "preview");
    ASSERT_NE(preview, nullptr);
    // The expected backgrounds are written out as literals, unlike the palette lookups elsewhere,
    // and "bogus" must give the dark one.
    for (const auto& [theme, color] : {std::pair{"light", "#d8dee6"}, std::pair{"dark", "#d3d9e1"},
                                       std::pair{"bogus", "#d3d9e1"}}) {
        SCOPED_TRACE(theme);
        window.set_theme(QString::fromLatin1(theme));
        EXPECT_EQ(preview->backgroundBrush().color(), QColor(color));
        // The raw name goes in on one side and the window's resolved name on the other, so for
        // "bogus" both must arrive at dark's preview_border.
        EXPECT_EQ(preview_shell_colors(QString::fromLatin1(theme)).border,
                  palette_color(window.theme().name(), "preview_border"));
    }
}

}  // namespace
