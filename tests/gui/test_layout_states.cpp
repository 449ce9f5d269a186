// Both pages at the smallest window and on a laptop screen, long folders in their labels, the
// disabled looks of the choice buttons and swatches, the image list's menu and the tooltip width.

// libvips (through GLib) must come before Qt.
// clang-format off
#include "tests/core/fixtures.h"
// clang-format on

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGraphicsView>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "adding_wait.h"
#include "app/main_window.h"
#include "core/intake/folders.h"
#include "interactive_wait.h"
#include "intake/folders.h"
#include "intake/image_list.h"
#include "preview/line_crop_view.h"
#include "recording_dialogs.h"
#include "settings/settings_page.h"
#include "stamp/stamps.h"
#include "ui/elided_text.h"
#include "ui/theme_palette.h"
#include "ui/themed_tool_tip.h"
#include "window_widgets.h"

namespace {

namespace fx = pictorelle::testing;

void drain_events() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// WCAG contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colours a widget is drawn in inside `area` (its border left out): the background is the
// most common colour, the text the one that stands out most from it. Anti-aliasing only ever
// lowers the contrast found, never raises it.
struct Drawn {
    QColor background;
    QColor text;
};
Drawn drawn_colours(QWidget* widget, const QRect& area) {
    const QImage image = widget->grab().toImage();
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    QColor text = QColor(background);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (contrast(QColor(it.key()), QColor(background)) > contrast(text, QColor(background))) {
            text = QColor(it.key());
        }
    }
    return {QColor(background), text};
}

Drawn drawn_button(QPushButton* button) {
    return drawn_colours(button, button->rect().adjusted(4, 4, -5, -5));
}

QRect rect_in(const QWidget* widget, const QWidget* ancestor) {
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

struct Window {
    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log = record_dialogs(window);
    Window() { window.folders().set_output_dir(q(temp.path("out"))); }
    void show(int width, int height) {
        // The test screen is smaller than the window's default size: leave the maximised state.
        window.setWindowState(Qt::WindowNoState);
        window.setMinimumSize(0, 0);
        window.resize(width, height);
        window.show();
        drain_events();
    }
    void open_sub_page() {
        find_widget<QPushButton>(window, "btn_page_sub")->click();
        drain_events();
    }
};

// ---- the settings page at the smallest window ----

TEST(SettingsPageAtTheSmallestWindow, EveryControlKeepsItsSizeAndScrollsIntoView) {
    Window w;
    w.show(2400, 1600);
    w.open_sub_page();
    const StampControls& controls = w.window.stamps().controls();
    QList<QSize> large_sizes;
    for (const auto& entry : controls.colors) large_sizes << entry.second->size();
    ASSERT_EQ(large_sizes.size(), 15);

    w.window.resize(1200, 760);
    drain_events();
    ASSERT_EQ(w.window.size(), QSize(1200, 760));
    QWidget* page = &w.window.settings_page();
    auto* left = find_widget<QScrollArea>(w.window, "settings_left_scroll");
    ASSERT_NE(left, nullptr);
    EXPECT_TRUE(left->widgetResizable());
    EXPECT_EQ(left->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The whole width of the column's content is shown: nothing is cut at the right.
    EXPECT_GE(left->viewport()->width(), left->widget()->minimumSizeHint().width());
    EXPECT_EQ(left->widget()->width(), left->viewport()->width());
    // 760 px is too low for the column: it scrolls rather than squeezes.
    EXPECT_TRUE(left->verticalScrollBar()->isVisible());
    EXPECT_GE(left->widget()->height(), left->widget()->minimumSizeHint().height());

    // Every swatch keeps its size and overlaps no other.
    QList<QRect> swatches;
    for (int i = 0; i < controls.colors.size(); ++i) {
        QPushButton* swatch = controls.colors.at(i).second;
        EXPECT_EQ(swatch->size(), large_sizes.at(i)) << i;
        swatches << rect_in(swatch, page);
    }
    for (int i = 0; i < swatches.size(); ++i) {
        for (int j = i + 1; j < swatches.size(); ++j) {
            EXPECT_FALSE(swatches[i].intersects(swatches[j])) << i << " and " << j;
        }
    }

    // Scrolled to, the opacity field and both its buttons are wholly in the viewport.
    auto* opacity = find_widget<QSpinBox>(w.window, "spin_stamp_opacity");
    ASSERT_NE(opacity, nullptr);
    QWidget* opacity_control = opacity->parentWidget();
    left->ensureWidgetVisible(opacity_control, 0, 0);
    drain_events();
    const QList<QPushButton*> steps =
        opacity_control->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(steps.size(), 2);
    for (QWidget* part : {static_cast<QWidget*>(opacity), static_cast<QWidget*>(steps[0]),
                          static_cast<QWidget*>(steps[1])}) {
        EXPECT_TRUE(left->viewport()->rect().contains(rect_in(part, left->viewport())))
            << rect_in(part, left->viewport()).y();
        EXPECT_GE(part->width(), part->minimumSizeHint().width());
    }
    // So is the last swatch row.
    left->ensureWidgetVisible(controls.colors.last().second, 0, 0);
    drain_events();
    EXPECT_TRUE(left->viewport()->rect().contains(
        rect_in(controls.colors.last().second, left->viewport())));

    // No choice button is narrower than its text: "特大" whole included.
    QList<QPushButton*> choices;
    for (const ChoiceButtons* buttons :
         {&w.window.settings_page().theme_buttons(), &w.window.settings_page().metadata_buttons(),
          &controls.text_enabled, &controls.text_size, &controls.logo_enabled,
          &controls.logo_size}) {
        for (const auto& entry : *buttons) choices << entry.second;
    }
    for (QPushButton* button : w.window.settings_page().resize_buttons()) choices << button;
    bool saw_largest = false;
    for (QPushButton* button : choices) {
        saw_largest = saw_largest || button->text() == QStringLiteral("特大");
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        EXPECT_TRUE(left->widget()->rect().contains(rect_in(button, left->widget())))
            << button->text().toStdString();
    }
    EXPECT_TRUE(saw_largest);

    // The stamp preview keeps its size in its own column.
    auto* preview = find_widget<QWidget>(w.window, "settings_stamp_preview");
    ASSERT_NE(preview, nullptr);
    EXPECT_GE(preview->height(), 520);
    EXPECT_GE(preview->width(), 560);
}

// ---- the main page on a 1366 x 768 screen ----

TEST(MainPageOnALaptopScreen, TheFittedPictureIsNotCoveredByTheBoxesBelowIt) {
    Window w;
    // The client area of a window maximised on a 1366 x 768 screen.
    w.show(1366, 749);
    for (const auto& [name, width, height] :
         {std::tuple{"wide.jpg", 1680, 1050}, std::tuple{"tall.jpg", 900, 1600}}) {
        SCOPED_TRACE(name);
        w.window.image_list().clear_all();
        const std::string path = fx::write_image(w.temp.path(name), width, height);
        w.window.image_list().add_files({q(path)});
        EXPECT_TRUE(wait_for_adds(w.window.image_list()));
        settle(w.window);
        ASSERT_TRUE(wait_for_interactive_work(w.window));
        drain_events();
        auto* preview = find_widget<LineCropView>(w.window, "preview");
        QWidget* lower = find_widget<QWidget>(w.window, "previewLowerPanel");
        ASSERT_TRUE(preview && lower);
        ASSERT_TRUE(preview->has_image());
        const QRect preview_rect = rect_in(preview, &w.window);
        const QRect lower_rect = rect_in(lower, &w.window);
        EXPECT_FALSE(preview_rect.intersects(lower_rect));
        const QRect picture =
            preview->viewportTransform()
                .mapRect(QRectF(0, 0, preview->image_width(), preview->image_height()))
                .toAlignedRect();
        const QRect shown(preview->viewport()->mapTo(&w.window, picture.topLeft()),
                          picture.size());
        EXPECT_TRUE(rect_in(preview->viewport(), &w.window).contains(shown.adjusted(1, 1, -1, -1)));
        EXPECT_LE(shown.bottom(), lower_rect.top())
            << "window " << w.window.width() << "x" << w.window.height() << " preview "
            << preview_rect.y() << "+" << preview_rect.height() << " shown " << shown.y() << "+"
            << shown.height() << " lower " << lower_rect.y() << "+" << lower_rect.height();
        // And it is not shrunk to a stamp: it nearly fills the height or the width of the view.
        EXPECT_GE(std::max(shown.height() * 10 / preview->viewport()->height(),
                           shown.width() * 10 / preview->viewport()->width()),
                  8);
    }
}

// ---- long folder names ----

TEST(LongFolderNames, AreShortenedInTheMiddleWithoutWideningTheLayout) {
    Window w;
    w.show(1600, 1000);
    auto* listw = find_widget<QListWidget>(w.window, "listw");
    auto* input_box = find_widget<QWidget>(w.window, "input_box");
    auto* label = find_widget<QLabel>(w.window, "lbl_input_dir_1");
    ASSERT_TRUE(listw && input_box && label);
    const int list_width = listw->width();
    const int box_width = input_box->width();

    for (int length : {82, 200}) {
        SCOPED_TRACE(length);
        const std::string folder = w.temp.path(std::string(static_cast<std::size_t>(length), 'f'));
        pictorelle::FolderSettings folders = w.window.folders().settings();
        folders.input_dirs[0] = folder;
        folders.input_dir_user_set[0] = true;
        w.window.folders().apply_settings(folders);
        drain_events();
        drain_events();
        EXPECT_EQ(listw->width(), list_width);
        EXPECT_EQ(input_box->width(), box_width);
        // The label keeps the whole text; it draws it shortened, and the tooltip has the folder.
        EXPECT_TRUE(label->text().startsWith(QStringLiteral("入力先1: ")));
        EXPECT_TRUE(label->text().contains(QString(length, QLatin1Char('f'))));
        EXPECT_EQ(label->toolTip(), q(folder));
        auto* elided = qobject_cast<ElidedLabel*>(label);
        ASSERT_NE(elided, nullptr);
        const QString shown = elided->shown_text();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("入力先1")));
        EXPECT_TRUE(shown.endsWith(QLatin1Char('f')));
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    }

    // The logo field on the settings page likewise.
    w.open_sub_page();
    auto* left = find_widget<QScrollArea>(w.window, "settings_left_scroll");
    auto* logo = find_widget<QLineEdit>(w.window, "edit_stamp_logo_path");
    ASSERT_TRUE(left && logo);
    const int column_width = left->width();
    const int field_width = logo->width();
    const std::string dir = w.temp.path(std::string(200, 'g'));
    std::filesystem::create_directories(dir);
    const std::string logo_file = fx::write_image(dir + "/logo.png", 40, 20);
    w.log->open_file_answer = q(logo_file);
    w.window.stamps().set_stamp_logo_enabled(true);
    drain_events();
    ASSERT_TRUE(logo->text().endsWith(QStringLiteral(" > logo.png")));
    EXPECT_EQ(logo->toolTip(), q(logo_file));
    EXPECT_EQ(left->width(), column_width);
    EXPECT_EQ(logo->width(), field_width);
    auto* elided = qobject_cast<ElidedLineEdit*>(logo);
    ASSERT_NE(elided, nullptr);
    const QString shown = elided->shown_text();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("logo.png")));
    EXPECT_LT(logo->fontMetrics().horizontalAdvance(shown), logo->width());
}

// ---- readable disabled states ----

TEST(DisabledLooks, ChoiceButtonsStayReadableAndSwatchesLookOff) {
    Window w;
    w.show(1600, 1000);
    w.open_sub_page();
    const StampControls& controls = w.window.stamps().controls();
    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        w.window.set_theme(QString::fromLatin1(theme));
        // The text stamp off: its size buttons (one of them selected) and swatches are disabled.
        w.window.stamps().set_stamp_text_enabled(false);
        drain_events();
        struct Look {
            Drawn drawn;
            QColor swatch;
        };
        QList<Look> off;
        int selected_disabled = 0;
        for (const auto& entry : controls.text_size) {
            QPushButton* button = entry.second;
            ASSERT_FALSE(button->isEnabled());
            selected_disabled += button->isChecked() ? 1 : 0;
            const Drawn drawn = drawn_button(button);
            EXPECT_GE(contrast(drawn.text, drawn.background), 3.0)
                << button->text().toStdString() << (button->isChecked() ? " selected" : "");
            off << Look{drawn, {}};
        }
        EXPECT_EQ(selected_disabled, 1);
        QList<QColor> swatches_off;
        for (const auto& entry : controls.colors) {
            ASSERT_FALSE(entry.second->isEnabled());
            swatches_off << entry.second->grab().toImage().pixelColor(entry.second->rect().center());
        }

        w.window.stamps().set_stamp_text_enabled(true);
        drain_events();
        for (int i = 0; i < controls.text_size.size(); ++i) {
            QPushButton* button = controls.text_size.at(i).second;
            ASSERT_TRUE(button->isEnabled());
            const Drawn on = drawn_button(button);
            // Disabled looks different from enabled: another background or another text colour.
            EXPECT_TRUE(on.background != off[i].drawn.background || on.text != off[i].drawn.text)
                << button->text().toStdString();
        }
        for (int i = 0; i < controls.colors.size(); ++i) {
            QPushButton* swatch = controls.colors.at(i).second;
            const QColor on = swatch->grab().toImage().pixelColor(swatch->rect().center());
            EXPECT_NE(on, swatches_off[i]) << swatch->toolTip().toStdString();
            // Duller when off: a strong colour loses saturation.
            if (on.hsvSaturation() > 128) {
                EXPECT_LT(swatches_off[i].hsvSaturation(), on.hsvSaturation())
                    << swatch->toolTip().toStdString();
            }
        }
    }
}

TEST(DisabledLooks, TheImageListMenuGreysDisabledEntriesAndHighlightsTheHoveredOne) {
    Window w;
    w.show(1600, 1000);
    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        const QString name = QString::fromLatin1(theme);
        w.window.set_theme(name);
        drain_events();
        // An empty list: only "貼り付け" can be used.
        QMenu* menu = w.window.image_list().build_file_list_context_menu();
        ASSERT_NE(menu, nullptr);
        const QList<QAction*> actions = menu->actions();
        ASSERT_EQ(actions.size(), 4);
        ASSERT_TRUE(actions[0]->isEnabled());
        ASSERT_FALSE(actions[3]->isEnabled());
        menu->popup(QPoint(100, 100));
        drain_events();

        const QRect paste = menu->actionGeometry(actions[0]);
        const QRect clear = menu->actionGeometry(actions[3]);
        const Drawn paste_idle = drawn_colours(menu, paste.adjusted(2, 2, -2, -2));
        const Drawn clear_idle = drawn_colours(menu, clear.adjusted(2, 2, -2, -2));
        const QColor text = theme_color(name, QStringLiteral("text"));
        const QColor greyed = theme_color(name, QStringLiteral("disabled_text"));
        EXPECT_EQ(paste_idle.background, clear_idle.background);
        // The disabled entry's text is drawn in the greyed colour, the usable one's is not.
        EXPECT_LT(contrast(clear_idle.text, greyed), contrast(clear_idle.text, text));
        EXPECT_LT(contrast(paste_idle.text, text), contrast(paste_idle.text, greyed));

        menu->setActiveAction(actions[0]);
        drain_events();
        const Drawn hovered = drawn_colours(menu, paste.adjusted(2, 2, -2, -2));
        EXPECT_EQ(hovered.background, theme_color(name, QStringLiteral("list_selected_bg")));
        menu->hide();
        delete menu;
    }
}

// ---- tooltip width ----

TEST(ThemedToolTipWidth, WrapsOnlyAtItsLimit) {
    ThemedToolTip popup;
    popup.show_text(QStringLiteral("短い"), QPoint(40, 40), QStringLiteral("dark"));
    const QSize short_size = popup.size();
    EXPECT_LT(short_size.width(), 120);

    // One line of about 250 px stays one line.
    QString medium = QStringLiteral("説明");
    while (popup.fontMetrics().horizontalAdvance(medium + QStringLiteral("説明")) < 250) {
        medium += QStringLiteral("説明");
    }
    popup.show_text(medium, QPoint(40, 40), QStringLiteral("dark"));
    EXPECT_GT(popup.width(), 250);
    EXPECT_LE(popup.width(), 320);
    EXPECT_EQ(popup.height(), short_size.height());

    // A long text fills the limit and wraps there.
    const QString long_text = QStringLiteral("この画像はトリミングの範囲を確定すると変換の対象になります。")
                                  .repeated(4);
    popup.show_text(long_text, QPoint(40, 40), QStringLiteral("dark"));
    EXPECT_GE(popup.width(), 300);
    EXPECT_LE(popup.width(), 320);
    EXPECT_GT(popup.height(), 3 * short_size.height() / 2);
    // Everything is shown: the wrapped text fits the popup's height.
    EXPECT_GE(popup.height(), popup.heightForWidth(popup.width()));
}

}  // namespace
