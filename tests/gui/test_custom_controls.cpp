/*
 * Exercises the custom widgets by sending them synthetic Qt events and reading back visibility,
 * dynamic properties, style sheets and pixels from grabbed images. The tooltip, outline and
 * title-border cases open a whole MainWindow and look its widgets up by name, while the others
 * build one control on its own. Events are sent synchronously, so many results can be checked at
 * once; drain_events runs where layout, painting or deferred hover work must settle first. The
 * mouse cursor is global state shared by the tests, so those that depend on its place move it
 * before sending events. Most expected colours come from theme_color for the theme in force, and
 * some spin and palette colours are literal.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QHideEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QToolButton>
#include <memory>
#include <vector>

#include "app/main_window.h"
#include "intake/file_list_widget.h"
#include "ui/busy_flow_button.h"
#include "ui/choice_selector.h"
#include "ui/spin_control.h"
#include "ui/stable_hover_line_edit.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "ui/theme_style.h"
#include "ui/themed_tool_tip.h"
#include "window_widgets.h"
#include "event_drain.h"

namespace {

// Renders the widget and its children into an image, so the pixel does not depend on other windows
// covering it. The coordinates index image pixels, which equal widget coordinates at a device
// pixel ratio of 1.
QColor pixel(QWidget* widget, int x, int y) {
    return widget->grab().toImage().pixelColor(x, y);
}

// Sends a tooltip request the way Qt does, through the application's filters.
bool request_tooltip(QWidget* widget, const QPoint& local = QPoint(4, 4)) {
    // The global position is derived from the local one so that both describe the same point.
    QHelpEvent help(QEvent::ToolTip, local, widget->mapToGlobal(local));
    // The result is what the filter or handler returned, which lets callers check whether the
    // request was consumed.
    return QCoreApplication::sendEvent(widget, &help);
}

// Works for events that need no data beyond their type, such as Leave. sendEvent delivers before
// returning and takes no ownership, so a stack event is enough.
void send_plain(QObject* target, QEvent::Type type) {
    QEvent event(type);
    QCoreApplication::sendEvent(target, &event);
}

// Delivers an Enter without moving the real cursor. Tests of code that also depends on the pointer
// position must call QCursor::setPos themselves.
void send_enter(QWidget* target) {
    const QPointF local(2, 2);
    QEnterEvent event(local, local, target->mapToGlobal(local));
    QCoreApplication::sendEvent(target, &event);
}

// Returns screen coordinates, the form QCursor::setPos expects.
QPoint centre_of(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

// The window's tooltip popup: a top-level window of its own, the only one while one main window
// is open.
ThemedToolTip* window_tooltip() {
    // Counts the matches instead of stopping at the first, so that a popup left over from another
    // window fails the test rather than being used by mistake.
    ThemedToolTip* found = nullptr;
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* popup = qobject_cast<ThemedToolTip*>(widget)) {
            found = popup;
            ++count;
        }
    }
    // A non-fatal check is needed because ASSERT macros cannot be used in a function that returns
    // a value. Callers get null for zero or several popups and must assert on it before use.
    EXPECT_EQ(count, 1) << "tooltip popups open";
    return count == 1 ? found : nullptr;
}

// ---- themed tooltip popup ----

TEST(ThemedToolTip, IsAnInactiveFramelessTopWindowHiddenAtStart) {
    ThemedToolTip popup;
    EXPECT_EQ(popup.parentWidget(), nullptr);
    EXPECT_TRUE(popup.windowFlags().testFlag(Qt::ToolTip));
    EXPECT_TRUE(popup.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(popup.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(popup.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(popup.wordWrap());
    EXPECT_FALSE(popup.isVisible());
    // No theme is recorded until show_text has been called with one.
    EXPECT_TRUE(popup.applied_theme().isEmpty());
}

// The popup normally sits 12 px right of and 18 px below the pointer. Near the right or bottom
// edge it moves to the other side with a 12 px gap, and a margin of 8 px from the left and top of
// the available area is kept.
TEST(ThemedToolTip, OpensBesideThePointerAndFlipsAtTheScreenEdges) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QString tall_text;
    // Sixty lines make the popup tall enough to test the clamp at the top edge, not just the flip.
    for (int i = 0; i < 60; ++i) tall_text += QStringLiteral("長い説明の行\n");
    struct Case {
        const char* name;
        QPoint pos;
        QString text;
        // The flip flags state the expected side per axis and select the formula used for the
        // expected position below.
        bool flip_x;
        bool flip_y;
    };
    const std::vector<Case> cases{
        {"middle", area.center() - QPoint(100, 100), QStringLiteral("ヒント"), false, false},
        {"right edge", QPoint(area.right() - 5, area.top() + 40), QStringLiteral("右端のヒント"),
         true, false},
        {"bottom edge", QPoint(area.left() + 40, area.bottom() - 5), QStringLiteral("下端"), false,
         true},
        {"taller than the room above", QPoint(area.left() + 40, area.bottom() - 5), tall_text,
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new popup per case keeps the size and position of the previous text from affecting the
        // next one.
        ThemedToolTip popup;
        popup.show_text(c.text, c.pos, QStringLiteral("dark"));
        ASSERT_TRUE(popup.isVisible());
        EXPECT_EQ(popup.text(), c.text);
        EXPECT_LE(popup.width(), 320);
        // The expected position needs the popup's real width, so it can only be worked out after
        // show_text has sized it. With a left edge of 0, a pointer at x = 1914 and a width of 200,
        // the flipped x is 1914 - 200 - 12 = 1702.
        const int x =
            c.flip_x ? std::max(area.left() + 8, c.pos.x() - popup.width() - 12) : c.pos.x() + 12;
        // If the flipped popup does not fit above the pointer, the top margin wins. With a top
        // edge of 0, a pointer at y = 1034 and a height of 1100, 1034 - 1100 - 12 gives -78, so y
        // becomes 8.
        const int y =
            c.flip_y ? std::max(area.top() + 8, c.pos.y() - popup.height() - 12) : c.pos.y() + 18;
        EXPECT_EQ(popup.pos(), QPoint(x, y));
        EXPECT_GE(popup.x(), area.left() + 8);
        EXPECT_GE(popup.y(), area.top() + 8);
        if (c.flip_x) {
            EXPECT_LT(popup.x(), c.pos.x());
        }
        if (c.flip_y) {
            EXPECT_LT(popup.y(), c.pos.y());
        }
    }
}

TEST(ThemedToolTip, PaintsTheFieldColoursOfItsTheme) {
    ThemedToolTip popup;
    // One popup is reused, and the return to dark proves that a theme already applied once can be
    // applied again after another.
    for (const char* theme : {"dark", "light", "dark"}) {
        SCOPED_TRACE(theme);
        const QString name = QString::fromLatin1(theme);
        popup.show_text(QStringLiteral("テーマの確認"), QPoint(50, 50), name);
        EXPECT_EQ(popup.applied_theme(), name);
        // Half the height keeps the samples away from the corners: x = 0 falls on the border and x
        // = 4 on the fill.
        const int mid = popup.height() / 2;
        EXPECT_EQ(pixel(&popup, 0, mid), theme_color(name, QStringLiteral("field_hover")));
        EXPECT_EQ(pixel(&popup, 4, mid), theme_color(name, QStringLiteral("field_bg")));
    }
}

// ---- window-wide tooltip routing ----

TEST(WindowTooltips, EveryRequestGoesToThePopupAndNeverToThePlatform) {
    MainWindow window;
    window.show();
    drain_events();
    ThemedToolTip* popup = window_tooltip();
    ASSERT_NE(popup, nullptr);
    auto* listw = find_widget<FileDropListWidget>(window, "listw");
    auto* btn_convert = find_widget<BusyFlowButton>(window, "btn_convert");
    ASSERT_TRUE(listw && btn_convert);

    // Both labels are owned by the central widget. They are created after the window was shown and
    // stay hidden, which does not matter because the requests are sent to them directly.
    auto* plain = new QLabel(QStringLiteral("説明なし"), window.centralWidget());
    auto* custom = new QLabel(QStringLiteral("両方"), window.centralWidget());
    custom->setToolTip(QStringLiteral("普通のヒント"));
    // This label has both kinds of text, so the popup's content reveals which one takes priority.
    install_custom_tooltip(custom, QStringLiteral("独自のヒント"));
    // A null widget must be tolerated; getting past this call is the whole check.
    install_custom_tooltip(nullptr, QStringLiteral("無視"));
    struct Case {
        const char* name;
        QWidget* widget;
        QString shown;  // empty: the popup stays hidden
    };
    // The list case targets the viewport because that is the child of an item view which receives
    // its mouse and tooltip events.
    const std::vector<Case> cases{
        {"custom text beats the ordinary tooltip", custom, QStringLiteral("独自のヒント")},
        {"ordinary tooltip", btn_convert, btn_convert->toolTip()},
        {"no text at all", plain, QString()},
        {"image list viewport without items", listw->viewport(), QString()},
    };
    // Without this guard an empty tooltip would turn the ordinary case into one that expects a
    // hidden popup, and it would pass without testing anything.
    ASSERT_FALSE(btn_convert->toolTip().isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting hidden ensures that a visible popup comes from this request and not from the
        // previous case.
        popup->hide();
        EXPECT_TRUE(request_tooltip(c.widget));  // consumed either way
        EXPECT_EQ(popup->isVisible(), !c.shown.isEmpty());
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(popup->text(), c.shown);
        }
    }

    // A request over nothing hides a popup that is still up.
    ASSERT_TRUE(request_tooltip(custom));
    ASSERT_TRUE(popup->isVisible());
    request_tooltip(plain);
    EXPECT_FALSE(popup->isVisible());
}

TEST(WindowTooltips, ListRowsShowTheirItemTooltipOnly) {
    MainWindow window;
    window.show();
    ThemedToolTip* popup = window_tooltip();
    auto* listw = find_widget<FileDropListWidget>(window, "listw");
    ASSERT_TRUE(popup && listw);
    auto* item = new QListWidgetItem(QStringLiteral("行"));
    item->setToolTip(QStringLiteral("行のヒント"));
    listw->addItem(item);
    drain_events();
    // visualItemRect gives viewport coordinates, so its centre can be passed on unchanged. The
    // events drained above let the list lay out the new row first.
    const QPoint row_pos = listw->visualItemRect(item).center();
    EXPECT_TRUE(request_tooltip(listw->viewport(), row_pos));
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->text(), QStringLiteral("行のヒント"));
    // The popup is still up from the first request, so the second one must actively hide it once
    // the row has no text.
    item->setToolTip(QString());
    request_tooltip(listw->viewport(), row_pos);
    EXPECT_FALSE(popup->isVisible());
}

TEST(WindowTooltips, LeavingPressingOrLosingFocusHidesThePopup) {
    MainWindow window;
    window.show();
    drain_events();
    ThemedToolTip* popup = window_tooltip();
    // The events go to a different button from the one whose tooltip is showing, so the popup has
    // to close on them whichever widget they reach.
    QWidget* target = find_widget(window, "btn_convert");
    auto* btn_choose_output = find_widget<QPushButton>(window, "btn_choose_output");
    ASSERT_TRUE(popup && target && btn_choose_output);
    const QPointF at(3, 3);
    QEvent leave(QEvent::Leave);
    // Only a press is sent. With no release the click is not completed.
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QFocusEvent focus_out(QEvent::FocusOut);
    // This is just the notification; the target itself stays visible for the whole loop.
    QHideEvent hide;
    for (QEvent* event : std::initializer_list<QEvent*>{&leave, &press, &focus_out, &hide}) {
        SCOPED_TRACE(static_cast<int>(event->type()));
        // The popup is opened again before each event, so that every event type has to close it by
        // itself.
        ASSERT_TRUE(request_tooltip(btn_choose_output));
        ASSERT_TRUE(popup->isVisible());
        QCoreApplication::sendEvent(target, event);
        EXPECT_FALSE(popup->isVisible());
    }
}

TEST(WindowTooltips, ThePopupShowsInTheCurrentTheme) {
    MainWindow window;
    window.show();
    drain_events();
    ThemedToolTip* popup = window_tooltip();
    auto* btn_choose_output = find_widget<QPushButton>(window, "btn_choose_output");
    ASSERT_TRUE(popup && btn_choose_output);
    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        // The theme is changed before the request, and the popup must pick up the new one when it
        // is next shown.
        window.set_theme(QString::fromLatin1(theme));
        ASSERT_TRUE(request_tooltip(btn_choose_output));
        EXPECT_EQ(popup->applied_theme(), QString::fromLatin1(theme));
        EXPECT_EQ(pixel(popup, 4, popup->height() / 2),
                  theme_color(QString::fromLatin1(theme), QStringLiteral("field_bg")));
    }
}

// ---- hover outline of the main buttons ----

TEST(MainHoverOutline, FollowsEnterAndLeaveOfUsableButtonsOnly) {
    MainWindow window;
    window.show();
    drain_events();
    // The order matters at the end: the last entry, btn_open_saved_files, is the one used for the
    // state cases below.
    std::vector<QPushButton*> outlined;
    for (const char* name :
         {"btn_choose_output", "btn_open_input_1", "btn_open_input_2", "btn_check_all_files",
          "btn_paste_files", "btn_remove_checked_files", "btn_confirm_crop", "btn_reset_crop",
          "btn_convert", "btn_open_saved_files"}) {
        outlined.push_back(find_widget<QPushButton>(window, name));
        ASSERT_NE(outlined.back(), nullptr);
    }
    const QColor hover = theme_color(window.theme().name(), QStringLiteral("field_hover"));
    const QColor border = theme_color(window.theme().name(), QStringLiteral("field_border"));
    for (QPushButton* button : outlined) {
        SCOPED_TRACE(button->text().toStdString());
        ASSERT_TRUE(button->property("mainHoverOutline").toBool());
        EXPECT_TRUE(button->testAttribute(Qt::WA_Hover));
        // Switched off once at construction, which gives the base outline.
        EXPECT_FALSE(button->property("_mainHoverOutlineActive").toBool());
        // QColor::name gives the #rrggbb form, so the style sheet must hold the border colour
        // written that way.
        EXPECT_TRUE(button->styleSheet().contains(border.name()));
    }

    struct Case {
        const char* name;
        bool enabled;
        bool checked;  // made checkable and checked
        bool outlined_after_enter;
    };
    // An outline is expected only for the enabled, unchecked button. Being disabled or being
    // checked is each enough to suppress it.
    for (const Case& c : {Case{"usable", true, false, true}, Case{"disabled", false, false, false},
                          Case{"checked toggle", true, true, false}}) {
        SCOPED_TRACE(c.name);
        // The same button serves all the cases, so each one sets enabled, checkable and checked
        // afresh instead of relying on what the last one left.
        QPushButton* button = outlined.back();  // btn_open_saved_files
        button->setEnabled(c.enabled);
        // Checkable has to be set first, because Qt ignores setChecked on a button that is not
        // checkable.
        button->setCheckable(c.checked);
        button->setChecked(c.checked);
        send_enter(button);
        EXPECT_EQ(button->property("_mainHoverOutlineActive").toBool(), c.outlined_after_enter);
        // The middle of the top row lies on the outline and away from the corners. The property
        // alone would not prove that the style was really repainted.
        const QColor top = pixel(button, button->width() / 2, 0);
        EXPECT_EQ(top, c.outlined_after_enter ? hover : border);
        // The disabled and checked cases also get a Leave, which must keep the plain border where
        // no outline was active.
        send_plain(button, QEvent::Leave);
        EXPECT_FALSE(button->property("_mainHoverOutlineActive").toBool());
        EXPECT_EQ(pixel(button, button->width() / 2, 0), border);
    }
}

TEST(MainHoverOutline, DisablingAHoveredButtonDropsItsOutline) {
    MainWindow window;
    window.show();
    drain_events();
    auto* button = find_widget<QPushButton>(window, "btn_choose_output");
    ASSERT_NE(button, nullptr);
    // The button receives no Leave in this test, so the change of its enabled state alone must
    // clear the outline. setEnabled notifies synchronously, hence no draining before the check.
    send_enter(button);
    ASSERT_TRUE(button->property("_mainHoverOutlineActive").toBool());
    button->setEnabled(false);  // its EnabledChange passes the window's filter
    EXPECT_FALSE(button->property("_mainHoverOutlineActive").toBool());
}

TEST(MainHoverOutline, AThemeChangeRedrawsTheOutlineInTheNewColours) {
    MainWindow window;
    window.show();
    drain_events();
    auto* hovered = find_widget<QPushButton>(window, "btn_choose_output");
    auto* idle = find_widget<QPushButton>(window, "btn_open_saved_files");
    ASSERT_TRUE(hovered && idle);
    // The hover must begin before the theme changes: the test is that the active state survives
    // and its colour is replaced, while the idle button gets the new border colour.
    send_enter(hovered);
    window.set_theme(QStringLiteral("light"));
    const QString light = QStringLiteral("light");
    EXPECT_TRUE(hovered->property("_mainHoverOutlineActive").toBool());
    EXPECT_TRUE(
        hovered->styleSheet().contains(theme_color(light, QStringLiteral("field_hover")).name()));
    EXPECT_TRUE(
        idle->styleSheet().contains(theme_color(light, QStringLiteral("field_border")).name()));
}

}  // namespace

namespace {

// ---- output file name field ----

struct HoverField {
    // The host owns the field, and the field owns its clear button, so the two raw pointers are
    // valid only while this object lives.
    QWidget host;
    StableHoverLineEdit* field = nullptr;
    QToolButton* clear = nullptr;
    // Records the callback's arguments in order, so tests can detect missing, repeated or
    // premature reports.
    std::vector<bool> reports;

    HoverField() {
        host.resize(320, 80);
        // The callback captures this, so the fixture must stay where it was built. Its QWidget
        // member already prevents copying and moving.
        field =
            new StableHoverLineEdit(&host, [this](bool hovered) { reports.push_back(hovered); });
        // The field covers x from 10 to 269 and y from 10 to 41, which leaves part of the 320 by
        // 80 host free as a place outside it.
        field->setGeometry(10, 10, 260, 32);
        field->setClearButtonEnabled(true);
        // QLineEdit shows its clear button only when there is text, so without this line the
        // search below would find no visible one.
        field->setText(QStringLiteral("名前"));
        host.show();
        drain_events();
        // isVisible is true only once the host is shown, so the search comes after show. If no
        // button qualifies, clear stays null and the tests assert on it.
        for (QToolButton* button : field->findChildren<QToolButton*>()) {
            if (button->isVisible()) clear = button;
        }
    }
};

TEST(StableHoverLineEdit, HooksItsChildrenForHover) {
    HoverField f;
    EXPECT_TRUE(f.field->testAttribute(Qt::WA_Hover));
    EXPECT_TRUE(f.field->hasMouseTracking());
    ASSERT_NE(f.clear, nullptr);
    EXPECT_TRUE(f.clear->testAttribute(Qt::WA_Hover));
    EXPECT_TRUE(f.clear->hasMouseTracking());
}

TEST(StableHoverLineEdit, MovingOntoTheClearButtonKeepsTheHoverUntilBothAreLeft) {
    HoverField f;
    ASSERT_NE(f.clear, nullptr);
    // The cursor is moved before the event, so that code looking up the pointer during the event
    // or later finds it in the matching place.
    QCursor::setPos(centre_of(f.field));
    send_enter(f.field);
    EXPECT_EQ(f.reports, std::vector<bool>{true});

    // Pointer now over the clear button: the field's leave must not report in between.
    QCursor::setPos(centre_of(f.clear));
    send_plain(f.field, QEvent::Leave);
    send_enter(f.clear);
    // Gives a postponed leave check the chance to run. The log must still hold the single true,
    // with no false and true pair from crossing between the two widgets.
    drain_events();
    EXPECT_EQ(f.reports, std::vector<bool>{true});
    EXPECT_TRUE(f.field->hover_active());

    // The point (300, 70) is inside the host but outside the field and its button, so now the
    // hover really ends and is reported exactly once.
    QCursor::setPos(f.host.mapToGlobal(QPoint(300, 70)));
    send_plain(f.clear, QEvent::Leave);
    drain_events();
    EXPECT_EQ(f.reports, (std::vector<bool>{true, false}));

    // Repeated moves report nothing new.
    send_enter(f.field);
    // The field's Enter adds one true. The button's Enter follows while the hover is already
    // active, so it must add nothing.
    send_enter(f.clear);
    EXPECT_EQ(f.reports, (std::vector<bool>{true, false, true}));
}

TEST(StableHoverLineEdit, TheTitleBorderFollowsTheHover) {
    MainWindow window;
    window.show();
    drain_events();
    auto* edit_title = find_widget<StableHoverLineEdit>(window, "edit_title");
    ASSERT_NE(edit_title, nullptr);
    edit_title->setText(QStringLiteral("作品"));
    // Reads the window's theme at each call, so the expected style always belongs to the theme in
    // force.
    const auto expected = [&window](bool hovered) {
        return title_styles(window.theme().name(), hovered).normal;
    };
    // If both styles were equal, the comparisons below would pass even when hovering changed
    // nothing.
    ASSERT_NE(expected(true), expected(false));
    ASSERT_EQ(edit_title->styleSheet(), expected(false));
    QCursor::setPos(centre_of(edit_title));
    send_enter(edit_title);
    // Entering is checked without draining, so the hover style must be applied at once. Leaving is
    // checked only after the queue is drained, as it may be settled later.
    EXPECT_TRUE(edit_title->hover_active());
    EXPECT_EQ(edit_title->styleSheet(), expected(true));
    QCursor::setPos(window.mapToGlobal(QPoint(-50, -50)));
    send_plain(edit_title, QEvent::Leave);
    drain_events();
    EXPECT_FALSE(edit_title->hover_active());
    EXPECT_EQ(edit_title->styleSheet(), expected(false));
}

// ---- spin control ----

QList<QWidget*> row_order(QWidget* control) {
    QList<QWidget*> order;
    QLayout* layout = control->layout();
    for (int i = 0; i < layout->count(); ++i) order.append(layout->itemAt(i)->widget());
    return order;
}

// Finds a button by its exact caption and returns null if there is none. The caption must be
// Latin-1 because of the QLatin1String comparison.
QPushButton* step_button(QWidget* control, const char* text) {
    for (QPushButton* button : control->findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String(text)) return button;
    }
    return nullptr;
}

TEST(SpinControl, PlacesTheSuffixBeforeOrAfterTheButtons) {
    const QString suffix_text = QStringLiteral("px");
    for (bool after_spin : {true, false}) {
        SCOPED_TRACE(after_spin);
        auto* spin = new QSpinBox();
        SpinControlOptions options;
        options.spin_width = 70;
        options.button_width = 36;
        options.button_height = 30;
        options.spacing = 5;
        // The options hold a pointer to the string, so it has to stay alive during the call that
        // reads it.
        options.suffix_text = &suffix_text;
        options.suffix_after_spin = after_spin;
        // The spin box is created without a parent and ends up in the control's layout, so
        // deleting the control deletes it as well.
        std::unique_ptr<QWidget> control(create_spin_control(spin, options));
        QPushButton* minus = step_button(control.get(), "-");
        QPushButton* plus = step_button(control.get(), "+");
        auto* suffix = control->findChild<QLabel*>();
        ASSERT_TRUE(minus && plus && suffix);
        EXPECT_EQ(suffix->text(), suffix_text);
        // The flag decides whether the suffix directly follows the number or closes the row after
        // both buttons.
        const QList<QWidget*> expected = after_spin ? QList<QWidget*>{spin, suffix, minus, plus}
                                                    : QList<QWidget*>{spin, minus, plus, suffix};
        EXPECT_EQ(row_order(control.get()), expected);
        EXPECT_EQ(control->layout()->spacing(), 5);
        EXPECT_EQ(spin->buttonSymbols(), QAbstractSpinBox::NoButtons);
        EXPECT_EQ(spin->minimumWidth(), 70);
        // Equal minimum and maximum widths fix the field at 70 px.
        EXPECT_EQ(spin->maximumWidth(), 70);
        EXPECT_EQ(spin->minimumHeight(), 30);
        EXPECT_EQ(minus->size(), QSize(36, 30));
        EXPECT_EQ(plus->cursor().shape(), Qt::PointingHandCursor);
    }
}

TEST(SpinControl, ButtonsStepWithinTheFieldsRules) {
    auto* spin = new QSpinBox();
    spin->setRange(1, 10);
    spin->setSingleStep(3);
    spin->setValue(8);
    std::unique_ptr<QWidget> control(create_spin_control(spin));
    QPushButton* minus = step_button(control.get(), "-");
    QPushButton* plus = step_button(control.get(), "+");
    EXPECT_EQ(row_order(control.get()), (QList<QWidget*>{spin, minus, plus}));
    // From 8 a step of 3 would give 11, which the range limits to 10.
    plus->click();
    EXPECT_EQ(spin->value(), 10);  // clamped at the maximum
    // The first three clicks go 10, 7, 4, 1. The fourth would give -2 and must stop at the
    // minimum.
    minus->click();
    minus->click();
    minus->click();
    minus->click();
    EXPECT_EQ(spin->value(), 1);
    spin->setWrapping(true);
    minus->click();
    EXPECT_EQ(spin->value(), 10);  // wraps to the other bound
    // The buttons are not children of the spin box, so Qt does not disable them along with it. The
    // control must pass the change on in both directions.
    spin->setEnabled(false);
    EXPECT_FALSE(minus->isEnabled());
    EXPECT_FALSE(plus->isEnabled());
    spin->setEnabled(true);
    EXPECT_TRUE(plus->isEnabled());
}

TEST(SpinControl, PaintsWhiteFieldsWithThemeBorders) {
    auto* spin = new QSpinBox();
    std::unique_ptr<QWidget> control(create_spin_control(spin));
    // Keep the pointer off the control: hovering would paint the hover border.
    QCursor::setPos(QPoint(1, 1));
    control->move(300, 300);
    control->show();
    drain_events();
    // The control stands alone here, so the expected colours use whatever theme name the lookup
    // reports for it.
    const QString theme = current_theme_name(spin);
    QPushButton* plus = step_button(control.get(), "+");
    const int mid = plus->height() / 2;
    EXPECT_EQ(pixel(plus, 0, mid), theme_color(theme, QStringLiteral("field_border")));
    EXPECT_EQ(pixel(plus, 4, mid), QColor(0xff, 0xff, 0xff));
    // A widget has keyboard focus only in the active window. The assertion below stops the test
    // early if activation fails, since the focused border could not appear then.
    control->activateWindow();
    spin->setFocus();
    drain_events();
    ASSERT_TRUE(spin->hasFocus());
    EXPECT_EQ(pixel(spin, 0, spin->height() / 2),
              theme_color(theme, QStringLiteral("field_hover")));
    // Losing focus must bring back the normal border, which shows that the hover colour above came
    // from focus alone.
    spin->clearFocus();
    EXPECT_EQ(pixel(spin, 0, spin->height() / 2),
              theme_color(theme, QStringLiteral("field_border")));
    EXPECT_EQ(pixel(spin, 4, spin->height() / 2), QColor(0xff, 0xff, 0xff));
    // Disabling only the field must grey out the button too. The button's disabled border follows
    // the theme, while its fill and the field's border are fixed colours.
    spin->setEnabled(false);
    EXPECT_EQ(pixel(plus, 4, mid), QColor(0xee, 0xf2, 0xf6));
    EXPECT_EQ(pixel(plus, 0, mid), theme_color(theme, QStringLiteral("group_border")));
    EXPECT_EQ(pixel(spin, 0, spin->height() / 2), QColor(0xd5, 0xdb, 0xe3));
}

// ---- choice selectors ----

TEST(ChoiceSelector, ClickReportsItsValueAndTheCallerKeepsOneChecked) {
    // Declared before it is filled because the callback refers to it. The callback runs only on a
    // click, when the assignment is complete.
    ChoiceSelector selector;
    std::vector<QString> selected;
    selector = create_choice_selector({{QStringLiteral("左上"), QStringLiteral("tl")},
                                       {QStringLiteral("中央"), QStringLiteral("c")},
                                       {QStringLiteral("右下"), QStringLiteral("br")}},
                                      [&](const QString& value) {
                                          selected.push_back(value);
                                          // The selector leaves exclusivity to its caller: without
                                          // this call, clicking a second checkable button would
                                          // leave two checked. The setter must not report the
                                          // value again, or the list of selections would grow.
                                          set_choice_selector_value(selector.buttons, value);
                                      });
    // Takes ownership of the whole row. The button pointers in the selector belong to this widget
    // and must not be deleted separately.
    std::unique_ptr<QWidget> owner(selector.widget);
    ASSERT_EQ(selector.buttons.size(), 3);
    auto* row = qobject_cast<QHBoxLayout*>(selector.widget->layout());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->spacing(), 6);
    EXPECT_EQ(row->contentsMargins(), QMargins());
    EXPECT_NE(row->itemAt(row->count() - 1)->spacerItem(), nullptr);  // closed by a stretch
    for (const auto& [value, button] : selector.buttons) {
        EXPECT_TRUE(button->isCheckable());
        EXPECT_GE(button->minimumWidth(), 78);
    }
    EXPECT_EQ(selector.buttons[1].second->text(), QStringLiteral("中央"));

    // Nothing is checked yet, so the fallback is returned.
    EXPECT_EQ(selected_choice_selector_value(selector.buttons, QStringLiteral("fb")),
              QStringLiteral("fb"));
    // Clicking br and then tl must log both in that order and leave only tl checked.
    selector.buttons[2].second->click();
    selector.buttons[0].second->click();
    EXPECT_EQ(selected, (std::vector<QString>{QStringLiteral("br"), QStringLiteral("tl")}));
    EXPECT_EQ(selected_choice_selector_value(selector.buttons, QStringLiteral("fb")),
              QStringLiteral("tl"));
    EXPECT_FALSE(selector.buttons[2].second->isChecked());

    // Two checked buttons (not through the setter): the first in option order wins.
    selector.buttons[2].second->setChecked(true);
    EXPECT_EQ(selected_choice_selector_value(selector.buttons, QString()), QStringLiteral("tl"));
    // A value that matches no option unchecks all the buttons, so the next query returns the
    // fallback.
    set_choice_selector_value(selector.buttons, QStringLiteral("unknown"));
    EXPECT_EQ(selected_choice_selector_value(selector.buttons, QStringLiteral("fb")),
              QStringLiteral("fb"));
}

TEST(ColorPaletteSelector, FillsRowsOfSwatchesInTheirColours) {
    QList<ColorChoiceOption> options;
    for (int i = 0; i < 15; ++i) {
        // Hues run from 0 to 336 in steps of 24, so every swatch differs. The detour through rgb
        // is needed because QColor equality also compares the colour model, and grabbed pixels are
        // RGB.
        options.append({QStringLiteral("色%1").arg(i), QStringLiteral("c%1").arg(i),
                        QColor(QColor::fromHsv(i * 24, 200, 200).rgb()), QColor(Qt::white)});
    }
    QString picked;
    ChoiceSelector selector =
        create_color_palette_selector(options, [&](const QString& value) { picked = value; });
    std::unique_ptr<QWidget> owner(selector.widget);
    selector.widget->show();
    drain_events();
    auto* grid = qobject_cast<QGridLayout*>(selector.widget->layout());
    ASSERT_NE(grid, nullptr);
    // Fifteen options at five per row fill exactly three rows.
    EXPECT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->columnCount(), 5);
    EXPECT_EQ(grid->horizontalSpacing(), 8);
    EXPECT_EQ(grid->verticalSpacing(), 8);
    ASSERT_EQ(selector.buttons.size(), 15);
    for (int i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        QPushButton* swatch = selector.buttons[i].second;
        // If the swatch were missing from the grid, indexOf would give -1 and these starting
        // values would stay, so the position check would fail.
        int row = -1, column = -1, row_span = 0, column_span = 0;
        grid->getItemPosition(grid->indexOf(swatch), &row, &column, &row_span, &column_span);
        // Options fill row by row: index 7 belongs in column 7 % 5 = 2 of row 7 / 5 = 1.
        EXPECT_EQ(QPoint(column, row), QPoint(i % 5, i / 5));
        EXPECT_TRUE(swatch->text().isEmpty());
        // With no caption on the swatch, the tooltip is where the option's label appears.
        EXPECT_EQ(swatch->toolTip(), options[i].label);
        EXPECT_EQ(swatch->size(), QSize(38, 26));
        // The point (19, 13) is the centre of a 38 by 26 swatch, clear of any border.
        EXPECT_EQ(pixel(swatch, 19, 13), options[i].background);
    }
    // The index counts from 0, so this is the swatch with the value c7.
    QPushButton* seventh = selector.buttons[7].second;
    EXPECT_EQ(pixel(seventh, 0, 13), QColor(0x3d, 0x44, 0x4d));
    seventh->click();
    EXPECT_EQ(picked, QStringLiteral("c7"));
    EXPECT_TRUE(seventh->isChecked());
    // Being checked is shown by a different colour, sampled at x = 3, further in than the outline
    // pixel read at x = 0 before the click.
    EXPECT_EQ(pixel(seventh, 3, 13), QColor(0xf7, 0x81, 0x66));
}

}  // namespace
