/*
 * Checks the window's frame, the per-user folder lookup and the theme colours by what they show or
 * return. The window tests build a fresh MainWindow, drive it by page name, click, resize or
 * close, and read its widgets directly. Where geometry or visibility matters, the window is shown
 * and settle() runs the event loop before anything is measured. Environment variables belong to
 * the whole process, so the tests that change them save the old values first and restore them at
 * the end.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "app/app_paths.h"
#include "app/main_window.h"
#include "recording_dialogs.h"
#include "ui/theme_palette.h"

namespace {

// Three passes are made because handling one event can post another, such as a layout request
// after a resize, and a later pass picks that up.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

TEST(MainWindowFrame, BuildsTitleSizesPagesAndButtons) {
    MainWindow window;
    EXPECT_EQ(window.windowTitle(), "Pictorelle");
    EXPECT_EQ(window.minimumSize(), QSize(1200, 760));
    ASSERT_NE(window.page_stack, nullptr);
    EXPECT_EQ(window.page_stack->count(), 2);
    EXPECT_EQ(window.page_stack->indexOf(window.main_page), 0);
    EXPECT_EQ(window.page_stack->indexOf(window.settings_page), 1);
    EXPECT_EQ(window.page_stack->currentIndex(), 0);
    EXPECT_TRUE(window._settings_ready);
    EXPECT_EQ(window.theme_name, "dark");
    EXPECT_EQ(window.page_switch_overlay->objectName(), "pageSwitchOverlay");
    EXPECT_EQ(window.page_switch_overlay->parentWidget(), window.centralWidget());

    struct Button {
        QPushButton* button;
        const char* text;
        bool checked;
    };
    for (const Button& b : {Button{window.btn_page_main, "メイン", true},
                            Button{window.btn_page_sub, "サブ", false}}) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(b.button->text(), QString::fromUtf8(b.text));
        EXPECT_TRUE(b.button->isCheckable());
        EXPECT_GE(b.button->minimumWidth(), 72);
        EXPECT_EQ(b.button->isChecked(), b.checked);
    }
}

TEST(MainWindowFrame, StartsWithTheOutputFolderMade) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // qgetenv gives an empty array both for an unset and for an empty variable, so the restore
    // below takes empty to mean that XDG_CONFIG_HOME was unset.
    const QByteArray saved_home = qgetenv("HOME");
    const QByteArray saved_config = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/.config"));
    {
        // The window has its own scope so that it is destroyed while HOME still points into the
        // temporary folder.
        MainWindow window;
        const QString output = window.effective_output_dir();
        EXPECT_TRUE(output.startsWith(home.path())) << output.toStdString();
        EXPECT_TRUE(QFileInfo(output).isDir()) << output.toStdString();
    }
    qputenv("HOME", saved_home);
    if (saved_config.isEmpty()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", saved_config);
    }
}

TEST(MainWindowFrame, PageSwitchingFollowsNamesAndButtons) {
    MainWindow window;
    // "sub" comes twice to show that a repeated switch changes nothing, and "bogus" follows "sub"
    // so that the fallback has to move from index 1 back to 0.
    struct Step {
        const char* name;
        int index;
    };
    // Unknown names fall back to the main page.
    for (const Step& step :
         {Step{"sub", 1}, Step{"sub", 1}, Step{"main", 0}, Step{"sub", 1}, Step{"bogus", 0}}) {
        SCOPED_TRACE(step.name);
        window.set_active_page(QString::fromUtf8(step.name));
        EXPECT_EQ(window.page_stack->currentIndex(), step.index);
        EXPECT_EQ(window.is_sub_page_active(), step.index == 1);
        EXPECT_EQ(window.btn_page_main->isChecked(), step.index == 0);
        EXPECT_EQ(window.btn_page_sub->isChecked(), step.index == 1);
    }

    // Clicking the shown page's button unchecks it first (checkable); the switch re-checks it.
    window.btn_page_main->click();
    EXPECT_TRUE(window.btn_page_main->isChecked());
    EXPECT_FALSE(window.btn_page_sub->isChecked());
    window.btn_page_sub->click();
    EXPECT_TRUE(window.is_sub_page_active());
    EXPECT_FALSE(window.btn_page_main->isChecked());
}

TEST(MainWindowFrame, MainPageSettlesAPendingStampChangeAtOnce) {
    MainWindow window;
    window.set_active_page("sub");
    // The running timer proves that there is a change to settle. No event loop pass happens
    // between the calls, so set_active_page() itself must stop the timer and clear the pending
    // flag.
    window.queue_stamp_settings_change(320, true);
    ASSERT_TRUE(window._stamp_settings_timer->isActive());
    window.set_active_page("main");
    EXPECT_FALSE(window._stamp_settings_timer->isActive());
    EXPECT_FALSE(window._pending_stamp_settings_estimate);
}

TEST(MainWindowFrame, PageButtonsStayAtTheTopRightOfThePages) {
    MainWindow window;
    for (const QSize size : {QSize(1300, 800), QSize(1900, 1000), QSize(1200, 760)}) {
        window.resize(size);
        window.show();
        settle();
        const QRect stack = window.page_stack->geometry();
        const QRect overlay = window.page_switch_overlay->geometry();
        // The gap on the right is 6 pixels: a stack at x 0 that is 1300 wide puts the overlay's
        // right edge at 1294. Vertically the overlay sits 4 pixels below the stack's top but no
        // higher than 6, so a stack at y 0 gives 6 and one at y 10 gives 14.
        EXPECT_EQ(stack.x() + stack.width() - (overlay.x() + overlay.width()), 6);
        EXPECT_EQ(overlay.y(), std::max(6, stack.y() + 4));
        EXPECT_GE(overlay.x(), 6);
    }
}

TEST(MainWindowFrame, ClosingAsksAndOnlyQuitLetsTheWindowClose) {
    MainWindow window;
    auto log = record_dialogs(window);
    window.show();
    settle();

    // The answer is changed between closes on the same log, whose question count adds up: 1 after
    // the refusal, 2 after the accepted close.
    log->quit_answer = false;
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(log->exit_questions, 1);

    log->quit_answer = true;
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(log->exit_questions, 2);
}

TEST(MainWindowFrame, ExitQuestionBoxKeepsEditingOnEscape) {
    const auto box = make_exit_confirmation_box(nullptr);
    EXPECT_EQ(box->windowTitle(), "終了確認");
    EXPECT_EQ(box->text(), "終了してよろしいですか？");
    EXPECT_EQ(box->informativeText(), "トリミングなどの未確定の作業内容は失われる場合があります。");
    EXPECT_EQ(box->icon(), QMessageBox::Question);
    const auto buttons = box->buttons();
    ASSERT_EQ(buttons.size(), 2);
    QAbstractButton* keep = nullptr;
    QAbstractButton* quit = nullptr;
    // The order of buttons() is not relied on. Whatever lacks the keep-editing text lands in quit,
    // so two buttons with both pointers set mean one of each, and quit's own text is checked
    // below.
    for (QAbstractButton* button : buttons) {
        (button->text() == "編集を続ける" ? keep : quit) = button;
    }
    ASSERT_NE(keep, nullptr);
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->text(), "終了する");
    // Staying has the accept role and quitting the reject role, so code that reads the role must
    // not take accept to mean quit. Escape and Enter both lead to staying.
    EXPECT_EQ(box->buttonRole(keep), QMessageBox::AcceptRole);
    EXPECT_EQ(box->buttonRole(quit), QMessageBox::RejectRole);
    EXPECT_EQ(box->escapeButton(), keep);
    EXPECT_EQ(box->defaultButton(), keep);
}

TEST(AppPaths, LocalDataFolderFollowsLocalAppDataElseHome) {
    const QByteArray saved = qgetenv("LOCALAPPDATA");
    // Kept apart from the value, because an unset variable and an empty one both read as an empty
    // array.
    const bool had = qEnvironmentVariableIsSet("LOCALAPPDATA");

    // This check sits outside the platform branch: a set LOCALAPPDATA wins on other systems too.
    qputenv("LOCALAPPDATA", "/tmp/lad");
    EXPECT_EQ(app_local_data_dir(), QDir::toNativeSeparators("/tmp/lad/Orvelline/Quorvane"));
    qunsetenv("LOCALAPPDATA");
#ifdef _WIN32
    EXPECT_EQ(app_local_data_dir(),
              QDir::toNativeSeparators(QDir::homePath() + "/AppData/Local/Orvelline/Quorvane"));
#else
    const QByteArray saved_xdg = qgetenv("XDG_DATA_HOME");
    const bool had_xdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/tmp/xdg-data");
    EXPECT_EQ(app_local_data_dir(), "/tmp/xdg-data/Orvelline/Quorvane");
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(app_local_data_dir(), QDir::homePath() + "/.local/share/Orvelline/Quorvane");
    if (had_xdg) qputenv("XDG_DATA_HOME", saved_xdg);
#endif

    if (had) qputenv("LOCALAPPDATA", saved);
    EXPECT_EQ(app_asset_path({"assets", "quorvane_icon.png"}),
              QDir::toNativeSeparators(QCoreApplication::applicationDirPath() +
                                       "/assets/quorvane_icon.png"));
}

TEST(ThemePalette, BothThemesDefineTheListColoursAndUnknownMeansDark) {
    struct Case {
        const char* key;
        const char* light;
        const char* dark;
    };
    for (const Case& c :
         {Case{"list_selected_bg", "#dbeafe", "#2f81f7"},
          Case{"list_selected_text", "#1f2328", "#f0f6fc"}, Case{"text", "#1f2328", "#e6edf3"},
          Case{"checked_bg", "#f78166", "#f78166"}, Case{"field_border", "#b8c1cc", "#3d444d"}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(theme_color("light", c.key).name(), c.light);
        EXPECT_EQ(theme_color("dark", c.key).name(), c.dark);
        EXPECT_EQ(theme_color("", c.key).name(), c.dark);
    }
    // A key added to one theme alone breaks one of these counts; a key added to both needs both
    // numbers raised.
    EXPECT_EQ(theme_palette("light").size(), 31);
    EXPECT_EQ(theme_palette("dark").size(), 31);
}

}  // namespace
