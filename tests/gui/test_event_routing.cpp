/*
 * Sends key presses to a real, shown main window and checks who reacts: the window's shortcuts,
 * the focused widget, or nobody. Most tests fill the list through three_images(), give one widget
 * the focus with press(), then look at the list row, the saved crops or the files in the output
 * folder. Adding and converting go on after the call that starts them, so results are read only
 * after a wait. Where a key must do nothing, the idle state is checked as well.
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

#include "adding_wait.h"
#include "app/main_window.h"
#include "convert/conversion.h"
#include "intake/file_list_widget.h"
#include "intake/folders.h"
#include "intake/image_list.h"
#include "interactive_wait.h"
#include "preview/trimming.h"
#include "recording_dialogs.h"
#include "settings/settings_page.h"
#include "ui/busy_flow_button.h"
#include "ui/stable_hover_line_edit.h"
#include "window_widgets.h"

namespace {

namespace fx = pictorelle::testing;
namespace fs = std::filesystem;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Members are built in declaration order: temp before window, and window before the log and widget
// pointers that are looked up in it. Destruction runs the other way, so the window is gone before
// its temporary folder.
class EventRouting : public ::testing::Test {
  protected:
    EventRouting()
        : log(record_dialogs(window)),
          listw(find_widget<FileDropListWidget>(window, "listw")),
          edit_title(find_widget<StableHoverLineEdit>(window, "edit_title")),
          spin_quality(find_widget<QSpinBox>(window, "spin_quality")),
          btn_check_all_files(find_widget<QPushButton>(window, "btn_check_all_files")),
          btn_paste_files(find_widget<QPushButton>(window, "btn_paste_files")),
          btn_confirm_crop(find_widget<QPushButton>(window, "btn_confirm_crop")),
          btn_convert(find_widget<BusyFlowButton>(window, "btn_convert")) {
        window.folders().set_output_dir(q(temp.path("out")));
        window.resize(1400, 900);
        window.show();
        window.activateWindow();
        // Qt reports a focus widget only for the active window, so without this wait the focus
        // check in press() could fail.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Leaves three listed images with file times one hour apart (offsets 0, 3600 and 7200 seconds)
    // and the title "trip". The title matters for the conversion tests: with an empty one the
    // convert button is disabled.
    void three_images() {
        QStringList list;
        for (int i = 0; i < 3; ++i) {
            const std::string path = temp.path("p" + std::to_string(i) + ".jpg");
            fx::write_image(path, 16, 12);
            fx::set_mtime(path, 1'600'000'000.0 + i * 3600.0);
            list << q(path);
        }
        window.image_list().add_files(list);
        // Adding finishes later than add_files() returns; rows and crops can be relied on only
        // from here.
        EXPECT_TRUE(wait_for_adds(window.image_list()));
        edit_title->setText("trip");
    }

    // How many images of the list have a saved crop.
    int saved_crops() {
        int count = 0;
        for (const QString& path : window.image_list().files()) {
            count += window.image_list().crop(path).has_value() ? 1 : 0;
        }
        return count;
    }

    // Counts every entry of the output folder, whatever its type. A folder that does not exist yet
    // counts as 0, since iterating over it would throw.
    int written() const {
        const fs::path out = temp.path("out");
        if (!fs::exists(out)) return 0;
        return static_cast<int>(std::distance(fs::directory_iterator(out), {}));
    }

    // A key press as the keyboard delivers it: shortcuts first, then the focused widget.
    void press(QWidget* focus, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        focus->setFocus();
        QApplication::processEvents();
        // A hidden or disabled widget would not take the focus and the key would test the wrong
        // route. A failure here leaves only this helper; the calling test goes on.
        ASSERT_EQ(QApplication::focusWidget(), focus);
        QTest::keyClick(focus, key, modifiers);
        QApplication::processEvents();
    }

    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log;
    FileDropListWidget* listw;
    StableHoverLineEdit* edit_title;
    QSpinBox* spin_quality;
    QPushButton* btn_check_all_files;
    QPushButton* btn_paste_files;
    QPushButton* btn_confirm_crop;
    BusyFlowButton* btn_convert;
};

// Enter and Ctrl+Enter, each on both Enter keys, belong to the window itself; no other key is a
// window shortcut while no run goes.
TEST_F(EventRouting, ShortcutsAreTheWindowsFour) {
    const QList<QShortcut*> shortcuts = window.findChildren<QShortcut*>(Qt::FindDirectChildrenOnly);
    QList<QKeySequence> keys;
    for (const QShortcut* shortcut : shortcuts) {
        EXPECT_EQ(shortcut->parent(), &window);
        keys << shortcut->key();
    }
    // The comparison includes the order of the keys, so adding the same four shortcuts in another
    // order fails too.
    EXPECT_EQ(keys, (QList<QKeySequence>{QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter),
                                         QKeySequence(Qt::CTRL | Qt::Key_Return),
                                         QKeySequence(Qt::CTRL | Qt::Key_Enter)}));
    // None is parented elsewhere under the window.
    EXPECT_EQ(window.findChildren<QShortcut*>().size(), shortcuts.size());
}

TEST_F(EventRouting, KeysDoNothingWithTheFocusInATextField) {
    three_images();
    listw->setCurrentRow(1);
    // The casts give both entries the common type QWidget*, which the braced list needs for its
    // element type to be deduced.
    for (QWidget* field :
         {static_cast<QWidget*>(edit_title), static_cast<QWidget*>(spin_quality)}) {
        press(field, Qt::Key_Return, Qt::ControlModifier);
        press(field, Qt::Key_Enter, Qt::ControlModifier);
        press(field, Qt::Key_Return);
        press(field, Qt::Key_Down);
        press(field, Qt::Key_Left);
    }
    EXPECT_FALSE(window.conversion().busy());  // no run started, not even one still at work
    EXPECT_EQ(written(), 0);
    EXPECT_EQ(listw->currentRow(), 1);
    EXPECT_FALSE(window.trimming().editing());
    EXPECT_EQ(edit_title->text(), "trip");
}

TEST_F(EventRouting, CtrlEnterConvertsWithTheFocusOnAButtonOrTheList) {
    // True once the conversion is idle, false after 30 seconds. The callers assert it, so files
    // are not counted in the middle of a run.
    const auto run_ended = [this] {
        return QTest::qWaitFor([this] { return !window.conversion().busy(); }, 30000);
    };
    three_images();
    press(btn_check_all_files, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(run_ended());
    EXPECT_EQ(written(), 3);
    EXPECT_TRUE(log->warnings.empty());

    press(listw, Qt::Key_Enter, Qt::ControlModifier);
    ASSERT_TRUE(run_ended());
    // The second run adds its own three files beside the first ones, 3 + 3 = 6; had it overwritten
    // them the count would still be 3.
    EXPECT_EQ(written(), 6);

    // Not while the button is disabled (no title).
    edit_title->setText("");
    // Clearing the title has to disable the button first, otherwise the key press below would
    // rightly start a third run.
    ASSERT_FALSE(btn_convert->isEnabled());
    press(btn_check_all_files, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(window.conversion().busy());
    EXPECT_EQ(written(), 6);
}

// A run started from the settings page is shown: the main page comes up with its progress.
TEST_F(EventRouting, CtrlEnterOnTheSettingsPageShowsTheMainPage) {
    three_images();
    window.set_active_page(QStringLiteral("sub"));
    ASSERT_TRUE(window.is_sub_page_active());
    auto* btn_page_sub = find_widget<QPushButton>(window, "btn_page_sub");
    ASSERT_NE(btn_page_sub, nullptr);
    // This button can hold the focus while the settings page is up, so the same widget serves for
    // both presses.
    press(btn_page_sub, Qt::Key_Return, Qt::ControlModifier);
    // Checked before waiting for the run: the page has to change when the run starts, not when it
    // ends.
    EXPECT_FALSE(window.is_sub_page_active());
    EXPECT_TRUE(btn_convert->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window.conversion().busy(); }, 30000));
    EXPECT_EQ(written(), 3);

    // Without a run to start, the page stays.
    edit_title->setText("");
    window.set_active_page(QStringLiteral("sub"));
    press(btn_page_sub, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(window.is_sub_page_active());
}

TEST_F(EventRouting, EnterSavesTheCropOnlyWhileTrimming) {
    three_images();
    listw->setCurrentRow(0);
    QApplication::processEvents();
    // Enter without Ctrl while no crop is being edited: the shortcut exists, but it must not save
    // anything.
    press(btn_check_all_files, Qt::Key_Return);
    EXPECT_EQ(saved_crops(), 0);

    window.trimming().start_trim_editing();
    ASSERT_TRUE(wait_for_interactive_work(window));  // the editing view is shown
    ASSERT_TRUE(window.trimming().editing());
    // Enter is expected to save only when there is something to confirm, so the button's state is
    // made a precondition of the press.
    ASSERT_TRUE(btn_confirm_crop->isEnabled());
    press(listw, Qt::Key_Enter);
    EXPECT_FALSE(window.trimming().editing());
    // One crop for three listed images: only the current row, 0, is saved.
    EXPECT_EQ(saved_crops(), 1);
}

// The window gets the arrow keys its focused widget leaves alone (buttons move the focus with
// them, the list steps by itself).
TEST_F(EventRouting, ArrowKeysStepThroughTheListWhenTheFocusLeavesThemAlone) {
    three_images();
    // Starting with no current row shows that the first step down lands on row 0 instead of
    // skipping it.
    listw->setCurrentRow(-1);
    ASSERT_EQ(listw->currentRow(), -1);
    // The settings page itself stands in for a widget with no use for arrow keys. Its page has to
    // be shown before press(), because a hidden widget cannot get the focus.
    QWidget* plain = &window.settings_page();
    plain->setFocusPolicy(Qt::StrongFocus);
    window.set_active_page("sub");
    press(plain, Qt::Key_Down);
    EXPECT_EQ(listw->currentRow(), 0);
    // Right steps like Down and Left like Up. The rows go 0, 1, 2, stay at 2 on the extra Down,
    // then return over 1 to 0 and stay there on the extra Up.
    press(plain, Qt::Key_Right);
    press(plain, Qt::Key_Down);
    EXPECT_EQ(listw->currentRow(), 2);
    press(plain, Qt::Key_Down);  // the last row stays
    EXPECT_EQ(listw->currentRow(), 2);
    press(plain, Qt::Key_Up);
    press(plain, Qt::Key_Left);
    EXPECT_EQ(listw->currentRow(), 0);
    press(plain, Qt::Key_Up);
    EXPECT_EQ(listw->currentRow(), 0);
}

TEST_F(EventRouting, PasteKeyPastesOnlyWithTheFocusInTheList) {
    const std::string a = temp.path("a.jpg");
    fx::write_image(a, 8, 8);
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(q(a))});
    // The clipboard takes ownership of the data, so the test must not delete it or keep it on the
    // stack.
    QApplication::clipboard()->setMimeData(data);

    press(btn_paste_files, Qt::Key_V, Qt::ControlModifier);
    // An empty list alone would prove little, as a paste could still be adding in the background;
    // no adding may be under way either.
    EXPECT_FALSE(window.image_list().adding());
    EXPECT_TRUE(window.image_list().files().isEmpty());

    press(listw, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(wait_for_adds(window.image_list()));
    EXPECT_EQ(window.image_list().files(), QStringList({q(a)}));
    // The clipboard belongs to the application, not to the fixture, so its contents would
    // otherwise carry over into later tests.
    QApplication::clipboard()->clear();
}

}  // namespace
