#include <gtest/gtest.h>

// libvips (through GLib) must come before Qt, whose "signals" macro breaks GLib headers.
// clang-format off
#include "tests/core/fixtures.h"
// clang-format on

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTest>
#include <filesystem>
#include <string>

#include "adding_wait.h"
#include "app/main_window.h"
#include "intake/image_list.h"
#include "preview/line_crop_view.h"
#include "recording_dialogs.h"
#include "settings/settings_page.h"
#include "stamp/stamps.h"
#include "ui/stable_hover_line_edit.h"
#include "ui/theme_style.h"
#include "window_widgets.h"

namespace {

namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

class KeyboardAccess : public ::testing::Test {
  protected:
    KeyboardAccess()
        : log(record_dialogs(window)),
          listw(find_widget<QListWidget>(window, "listw")),
          preview(find_widget<LineCropView>(window, "preview")),
          edit_title(find_widget<StableHoverLineEdit>(window, "edit_title")),
          spin_quality(find_widget<QSpinBox>(window, "spin_quality")),
          btn_convert(find_widget<QPushButton>(window, "btn_convert")),
          btn_check_all_files(find_widget<QPushButton>(window, "btn_check_all_files")) {
        window.resize(1400, 900);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    void three_images() {
        QStringList list;
        for (int i = 0; i < 3; ++i) {
            const std::string path = temp.path("p" + std::to_string(i) + ".jpg");
            fx::write_image(path, 16, 12);
            fx::set_mtime(path, 1'600'000'000.0 + i * 3600.0);
            list << q(path);
        }
        window.image_list().add_files(list);
        EXPECT_TRUE(wait_for_adds(window.image_list()));
    }

    void press(QWidget* focus, Qt::Key key) {
        focus->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), focus);
        QTest::keyClick(focus, key);
        QApplication::processEvents();
    }

    // The controls a user meets on the page shown now, in the order Tab visits them (from
    // `start`, once round), each by its accessible name. Disabled controls are kept: Tab skips
    // them only while they are disabled.
    QStringList tab_chain(QWidget* start) {
        QStringList names;
        QWidget* widget = start;
        do {
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->focusProxy() == nullptr &&
                widget->isVisible()) {
                names << widget->accessibleName();
            }
            widget = widget->nextInFocusChain();
        } while (widget != nullptr && widget != start);
        return names;
    }

    // Every control of a page: what takes the focus (a view's viewport too, which assistive
    // technology lists on its own), and every button, field and list even when it does not
    // (the step buttons of the number fields). Qt's own buttons inside a field (the clear
    // button) and the field inside a spin box belong to their owner.
    QList<QWidget*> controls_of(QWidget* page) {
        QList<QWidget*> found;
        for (QWidget* widget : page->findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(page) ||
                qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) != nullptr ||
                widget->objectName() == QLatin1String("focusRing")) {
                continue;
            }
            const bool control = qobject_cast<QAbstractButton*>(widget) != nullptr ||
                                 qobject_cast<QAbstractSpinBox*>(widget) != nullptr ||
                                 qobject_cast<QLineEdit*>(widget) != nullptr ||
                                 qobject_cast<QComboBox*>(widget) != nullptr ||
                                 qobject_cast<QAbstractItemView*>(widget) != nullptr;
            if (qobject_cast<QLineEdit*>(widget->parentWidget()) != nullptr) continue;
            if (control || widget->focusPolicy() != Qt::NoFocus) found << widget;
        }
        return found;
    }

    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log;
    QListWidget* listw;
    LineCropView* preview;
    StableHoverLineEdit* edit_title;
    QSpinBox* spin_quality;
    QPushButton* btn_convert;
    QPushButton* btn_check_all_files;
};

TEST_F(KeyboardAccess, TabFollowsTheReadingOrderOfEachPage) {
    const QStringList main_page = {
        "画像プレビュー",
        "保存先を変更",
        "WebP品質",
        "出力ファイル名",
        "入力先1のフォルダを開く",
        "入力先2のフォルダを開く",
        "左に90°回転",
        "右に90°回転",
        "トリミング開始",
        "元画像に戻す",
        "変換する",
        "保存ファイルを確認",
        "メインページ",
        "サブページ（設定）",
        "すべての画像を選択",
        "画像ファイルリストへ貼り付け",
        "画像ファイルリスト",
        "チェックした画像ファイルを削除",
        "トリミング X",
        "トリミング Y",
        "トリミング W",
        "トリミング H",
    };
    EXPECT_EQ(tab_chain(preview).join('\n').toStdString(), main_page.join('\n').toStdString());

    window.set_active_page("sub");
    QApplication::processEvents();
    const QStringList settings_page = {
        "テーマ: ライトモード", "テーマ: ダークモード", "撮影情報: 撮影情報保持",
        "撮影情報: 撮影情報削除", "画像サイズ: 元サイズ", "画像サイズ: 1200",
        "画像サイズ: 1000", "画像サイズ: 800", "画像サイズ: 400",
        "文字スタンプ: あり", "文字スタンプ: なし", "文字サイズ: 小",
        "文字サイズ: 中", "文字サイズ: 大", "文字サイズ: 特大",
        "スタンプ文字", "文字フォント", "ロゴスタンプ: あり",
        "ロゴスタンプ: なし", "ロゴサイズ: 小", "ロゴサイズ: 中",
        "ロゴサイズ: 大", "ロゴ画像のパス",
        "ロゴ画像を参照", "ロゴ画像をクリア", "共通透明度",
    };
    const QList<QPushButton*> swatches = [&] {
        QList<QPushButton*> list;
        for (const auto& entry : window.stamps().controls().colors) list << entry.second;
        return list;
    }();
    QStringList expected = settings_page;
    for (QPushButton* swatch : swatches) expected << swatch->accessibleName();
    expected << "メインページ" << "サブページ（設定）";
    QWidget* first = window.settings_page().theme_buttons().front().second;
    EXPECT_EQ(tab_chain(first).join('\n').toStdString(), expected.join('\n').toStdString());
}

// The chain above is what Tab follows: real key presses move along it, skipping what is off.
TEST_F(KeyboardAccess, TabAndShiftTabMoveAlongTheChain) {
    three_images();
    listw->setCurrentRow(0);
    QApplication::processEvents();
    auto* choose_output = find_widget<QPushButton>(window, "btn_choose_output");
    const struct {
        QWidget* from;
        Qt::KeyboardModifiers modifiers;
        const char* to;
    } cases[] = {
        {choose_output, Qt::NoModifier, "spin_quality"},
        {spin_quality, Qt::NoModifier, "edit_title"},
        {btn_check_all_files, Qt::ShiftModifier, "btn_page_sub"},
        {listw, Qt::ShiftModifier, "btn_paste_files"},
        {preview, Qt::NoModifier, "btn_choose_output"},
        // Past the delete button and the crop fields, off with nothing checked or trimmed,
        // and round to the top.
        {listw, Qt::NoModifier, "preview"},
    };
    for (const auto& c : cases) {
        c.from->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, c.modifiers);
        QApplication::processEvents();
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(c.to))
            << "from " << c.from->objectName().toStdString();
    }
}

TEST_F(KeyboardAccess, UpAndDownStepTheListFromThePreviewAndButtonsButNotFromFields) {
    three_images();
    listw->setCurrentRow(0);
    QApplication::processEvents();

    press(preview, Qt::Key_Down);
    EXPECT_EQ(listw->currentRow(), 1);
    press(find_widget<QPushButton>(window, "btn_page_main"), Qt::Key_Down);
    EXPECT_EQ(listw->currentRow(), 2);
    press(btn_check_all_files, Qt::Key_Down);  // the last row stays
    EXPECT_EQ(listw->currentRow(), 2);
    press(preview, Qt::Key_Up);
    EXPECT_EQ(listw->currentRow(), 1);
    // In the list itself the list steps, once.
    press(listw, Qt::Key_Down);
    EXPECT_EQ(listw->currentRow(), 2);
    press(listw, Qt::Key_Up);
    EXPECT_EQ(listw->currentRow(), 1);

    // Text and number fields keep their keys.
    press(edit_title, Qt::Key_Down);
    EXPECT_EQ(listw->currentRow(), 1);
    const int quality = spin_quality->value();
    press(spin_quality, Qt::Key_Down);
    EXPECT_EQ(listw->currentRow(), 1);
    EXPECT_EQ(spin_quality->value(), quality - 1);

    // So does the font box.
    window.set_active_page("sub");
    QApplication::processEvents();
    auto* font = find_widget<QComboBox>(window, "combo_stamp_font");
    press(font, Qt::Key_Down);
    EXPECT_EQ(listw->currentRow(), 1);
}

// Holding C compares from wherever the focus is on the main page, the list included (whose
// type-ahead would jump to a name beginning with c); text fields keep the letter.
TEST_F(KeyboardAccess, HoldingCComparesFromTheListButTextFieldsTakeTheLetter) {
    QStringList list;
    for (const char* name : {"a.jpg", "cat.jpg"}) {
        const std::string path = fx::write_image(temp.path(name), 64, 48);
        fx::set_mtime(path, 1'600'000'000.0 + list.size() * 3600.0);
        list << q(path);
    }
    window.image_list().add_files(list);
    ASSERT_TRUE(wait_for_adds(window.image_list()));
    listw->setCurrentRow(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->can_compare(); }, 30000));

    listw->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    QTest::keyPress(listw, Qt::Key_C);
    EXPECT_TRUE(preview->showing_source());
    EXPECT_EQ(listw->currentRow(), 0);
    QTest::keyRelease(listw, Qt::Key_C);
    EXPECT_FALSE(preview->showing_source());

    press(edit_title, Qt::Key_C);
    EXPECT_FALSE(preview->showing_source());
    EXPECT_EQ(edit_title->text(), QStringLiteral("c"));
}

// The focused control wears a ring in the focus colour along its edge, in both themes, whatever
// its own style sheet: the list, the font box, a swatch, a choice button, number and text
// fields, outlined and plain buttons and the preview.
TEST_F(KeyboardAccess, TheFocusedControlShowsARingInBothThemes) {
    three_images();
    listw->setCurrentRow(0);
    window.stamps().set_stamp_text_enabled(true);
    QApplication::processEvents();
    for (const char* theme : {"light", "dark"}) {
        window.set_theme(QLatin1String(theme));
        const QColor ring = focus_indicator_style(QLatin1String(theme)).color;
        for (const char* page : {"main", "sub"}) {
            window.set_active_page(QLatin1String(page));
            QApplication::processEvents();
            QList<QWidget*> targets;
            if (QLatin1String(page) == QLatin1String("main")) {
                targets = {listw,
                           preview,
                           spin_quality,
                           edit_title,
                           find_widget<QPushButton>(window, "btn_choose_output"),
                           find_widget<QPushButton>(window, "btn_rotate_cw"),
                           find_widget<QPushButton>(window, "btn_page_sub")};
            } else {
                targets = {find_widget<QComboBox>(window, "combo_stamp_font"),
                           window.stamps().controls().colors.front().second,
                           window.stamps().controls().text_size.front().second,
                           window.settings_page().theme_buttons().front().second,
                           find_widget<QLineEdit>(window, "edit_stamp_text")};
            }
            for (QWidget* widget : targets) {
                SCOPED_TRACE(theme + std::string(" ") + widget->accessibleName().toStdString());
                btn_check_all_files->setFocus();
                window.activateWindow();
                QApplication::processEvents();
                const QImage before = widget->grab().toImage();
                widget->setFocus(Qt::TabFocusReason);
                QApplication::processEvents();
                ASSERT_TRUE(widget->hasFocus());
                const QImage after = widget->grab().toImage();
                ASSERT_EQ(before.size(), after.size());
                const qreal dpr = after.devicePixelRatio();
                const QList<QPoint> edge = {
                    QPoint(1, after.height() / 2),
                    QPoint(after.width() - 2, after.height() / 2),
                    QPoint(after.width() / 2, 1),
                    QPoint(after.width() / 2, after.height() - 2),
                };
                for (const QPoint& point : edge) {
                    EXPECT_EQ(after.pixelColor(point).rgb(), ring.rgb())
                        << point.x() << "," << point.y() << " dpr " << dpr;
                    EXPECT_NE(before.pixelColor(point).rgb(), ring.rgb())
                        << point.x() << "," << point.y();
                }
            }
        }
    }
}

// Every control of both pages has a name of its own for assistive technology.
TEST_F(KeyboardAccess, EveryControlHasAUniqueAccessibleName) {
    for (const char* page_name : {"main_page", "settings_page", "pageSwitchOverlay"}) {
        QWidget* page = find_widget(window, page_name);
        ASSERT_NE(page, nullptr);
        QSet<QString> seen;
        const QList<QWidget*> controls = controls_of(page);
        EXPECT_GT(controls.size(), 1);
        for (QWidget* widget : controls) {
            const QString name = widget->accessibleName();
            EXPECT_FALSE(name.isEmpty()) << page_name << ": " << widget->metaObject()->className()
                                         << " " << widget->objectName().toStdString() << " \""
                                         << (qobject_cast<QAbstractButton*>(widget) != nullptr
                                                 ? qobject_cast<QAbstractButton*>(widget)
                                                       ->text()
                                                       .toStdString()
                                                 : std::string())
                                         << "\"";
            EXPECT_FALSE(seen.contains(name)) << page_name << ": twice " << name.toStdString();
            seen.insert(name);
        }
    }
}

}  // namespace
