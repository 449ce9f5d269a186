/*
 * Checks where key presses in the main window end up, depending on which widget has the focus. The
 * fixture shows a real, active window, records its dialogs and points the output at a folder
 * inside a temporary directory. Tests load images with three_images(), send keys through press(),
 * then read the outcome from the window's state and from the number of files written. A conversion
 * may still be running when press() returns, so a test waits for _convert_busy to drop before it
 * counts the files.
 */
#include <gtest/gtest.h>

// libvips (through GLib) must come before Qt, whose "signals" macro breaks GLib headers.
// clang-format off
#include "tests/core/fixtures.h"
// clang-format on

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QKeySequence>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "intake/file_list_widget.h"
#include "interactive_wait.h"
#include "recording_dialogs.h"
#include "ui/busy_flow_button.h"
#include "ui/stable_hover_line_edit.h"

namespace {

namespace fx = pictorelle::testing;
namespace fs = std::filesystem;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

class EventRouting : public ::testing::Test {
  protected:
    EventRouting() : log(record_dialogs(window)) {
        window.set_output_dir(q(temp.path("out")));
        window.resize(1400, 900);
        window.show();
        window.activateWindow();
        // Keyboard focus needs an active window. EXPECT is used because the ASSERT macros contain
        // a return that a constructor cannot hold.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    void three_images() {
        QStringList list;
        for (int i = 0; i < 3; ++i) {
            const std::string path = temp.path("p" + std::to_string(i) + ".jpg");
            fx::write_image(path, 16, 12);
            // One hour apart, so p0, p1, p2 is also the date order.
            fx::set_mtime(path, 1'600'000'000.0 + i * 3600.0);
            list << q(path);
        }
        window.add_files(list);
        // Convert is disabled while the title is empty, so the conversion tests depend on this.
        window.edit_title->setText("trip");
    }

    int written() const {
        const fs::path out = temp.path("out");
        // directory_iterator throws on a missing folder, so a folder not yet created counts as 0.
        if (!fs::exists(out)) return 0;
        return static_cast<int>(std::distance(fs::directory_iterator(out), {}));
    }

    // A key press as the keyboard delivers it: shortcuts first, then the focused widget.
    void press(QWidget* focus, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        focus->setFocus();
        QApplication::processEvents();
        // A failure here leaves press() only; the calling test runs on.
        ASSERT_EQ(QApplication::focusWidget(), focus);
        QTest::keyClick(focus, key, modifiers);
        QApplication::processEvents();
    }

    // Built in this order and destroyed in reverse: the window uses a path from temp, and log is
    // made from the window.
    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log;
};

TEST_F(EventRouting, ShortcutsAreTheWindowsFour) {
    const struct {
        QShortcut* shortcut;
        // Key_Return is the main key and Key_Enter the one on the keypad. Qt treats them as
        // different keys, so each action needs two shortcuts.
        QKeySequence keys;
    } cases[] = {{window.shortcut_confirm_crop, QKeySequence(Qt::Key_Return)},
                 {window.shortcut_confirm_crop_num, QKeySequence(Qt::Key_Enter)},
                 {window.shortcut_convert, QKeySequence(Qt::CTRL | Qt::Key_Return)},
                 {window.shortcut_convert_num, QKeySequence(Qt::CTRL | Qt::Key_Enter)}};
    for (const auto& c : cases) {
        ASSERT_NE(c.shortcut, nullptr);
        EXPECT_EQ(c.shortcut->key(), c.keys);
        EXPECT_EQ(c.shortcut->parent(), &window);
    }
}

TEST_F(EventRouting, KeysDoNothingWithTheFocusInATextField) {
    three_images();
    // The middle of three rows, so a step in either direction would show.
    window.listw->setCurrentRow(1);
    for (QWidget* field :
         {static_cast<QWidget*>(window.edit_title), static_cast<QWidget*>(window.spin_quality)}) {
        press(field, Qt::Key_Return, Qt::ControlModifier);
        press(field, Qt::Key_Enter, Qt::ControlModifier);
        press(field, Qt::Key_Return);
        press(field, Qt::Key_Down);
        press(field, Qt::Key_Left);
    }
    EXPECT_FALSE(window._convert_busy);  // no run started, not even one still at work
    EXPECT_EQ(written(), 0);
    EXPECT_EQ(window.listw->currentRow(), 1);
    EXPECT_FALSE(window.trim_editing);
    EXPECT_EQ(window.edit_title->text(), "trip");
}

TEST_F(EventRouting, CtrlEnterConvertsWithTheFocusOnAButtonOrTheList) {
    const auto run_ended = [this] {
        // Returns true at once if no run is going on, so the file counts below are what prove that
        // the key started one.
        return QTest::qWaitFor([this] { return !window._convert_busy; }, 30000);
    };
    three_images();
    press(window.btn_check_all_files, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(run_ended());
    EXPECT_EQ(written(), 3);
    EXPECT_TRUE(log->warnings.empty());

    press(window.listw, Qt::Key_Enter, Qt::ControlModifier);
    ASSERT_TRUE(run_ended());
    // The second run adds its three files beside the first three instead of replacing them.
    EXPECT_EQ(written(), 6);

    // Not while the button is disabled (no title).
    window.edit_title->setText("");
    ASSERT_FALSE(window.btn_convert->isEnabled());
    press(window.btn_check_all_files, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(window._convert_busy);
    EXPECT_EQ(written(), 6);
}

TEST_F(EventRouting, EnterSavesTheCropOnlyWhileTrimming) {
    three_images();
    window.listw->setCurrentRow(0);
    QApplication::processEvents();
    press(window.btn_check_all_files, Qt::Key_Return);
    EXPECT_TRUE(window.crops.isEmpty());

    window.start_trim_editing();
    ASSERT_TRUE(wait_for_interactive_work(window));  // the editing view is shown
    ASSERT_TRUE(window.trim_editing);
    ASSERT_TRUE(window.btn_confirm_crop->isEnabled());
    press(window.listw, Qt::Key_Enter);
    EXPECT_FALSE(window.trim_editing);
    EXPECT_EQ(window.crops.size(), 1);
}

// The window gets the arrow keys its focused widget leaves alone (buttons move the focus with
// them, the list steps by itself).
TEST_F(EventRouting, ArrowKeysStepThroughTheListWhenTheFocusLeavesThemAlone) {
    three_images();
    // With no current row, the first Down lands on row 0. Right and Down then lead to rows 1 and
    // 2, Up and Left back to 0.
    window.listw->setCurrentRow(-1);
    ASSERT_EQ(window.listw->currentRow(), -1);
    QWidget* plain = window.settings_page;
    plain->setFocusPolicy(Qt::StrongFocus);
    // press() needs the page on screen: a hidden widget does not become the focus widget.
    window.set_active_page("sub");
    press(plain, Qt::Key_Down);
    EXPECT_EQ(window.listw->currentRow(), 0);
    press(plain, Qt::Key_Right);
    press(plain, Qt::Key_Down);
    EXPECT_EQ(window.listw->currentRow(), 2);
    press(plain, Qt::Key_Down);  // the last row stays
    EXPECT_EQ(window.listw->currentRow(), 2);
    press(plain, Qt::Key_Up);
    press(plain, Qt::Key_Left);
    EXPECT_EQ(window.listw->currentRow(), 0);
    press(plain, Qt::Key_Up);
    EXPECT_EQ(window.listw->currentRow(), 0);
}

TEST_F(EventRouting, PasteKeyPastesOnlyWithTheFocusInTheList) {
    const std::string a = temp.path("a.jpg");
    fx::write_image(a, 8, 8);
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(q(a))});
    // The clipboard takes ownership of data, so the test must not delete it.
    QApplication::clipboard()->setMimeData(data);

    press(window.btn_paste_files, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(window.files.isEmpty());

    press(window.listw, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(window.files, QStringList({q(a)}));
    // The clipboard outlives this test, so the path is not left behind for later ones.
    QApplication::clipboard()->clear();
}

}  // namespace
