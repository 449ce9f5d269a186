/*
 * Builds real MainWindow objects and drives them through their public methods and through child
 * widgets looked up by object name, then compares the widgets with what the window reports. The
 * window tests cover placement, page switching, closing and the output folder; separate tests
 * cover data paths, theme colours and Qt's own translations. Settings outlive a window, which is
 * how the restart check works: one window saves and flushes before the next is built. Environment
 * variables and the translator belong to the whole process, so the tests that change them put them
 * back at the end.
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
#include <QTranslator>

#include "app/app_paths.h"
#include "app/main_window.h"
#include "app/qt_translation.h"
#include "intake/folders.h"
#include "recording_dialogs.h"
#include "settings/settings_page.h"
#include "stamp/stamps.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "window_widgets.h"

namespace {

// Several passes are made because handling one event can post others, such as the layout requests
// that follow a show or resize. Geometry and visibility are read only after this.
void drain_events() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The frame's widgets, found by name.
struct Frame {
    // Looks up all the widgets once. The pointers belong to the window, so a Frame must not be
    // used after its window is gone.
    explicit Frame(MainWindow& window)
        : page_stack(find_widget<QStackedWidget>(window, "page_stack")),
          main_page(find_widget(window, "main_page")),
          settings_page(find_widget(window, "settings_page")),
          overlay(find_widget(window, "pageSwitchOverlay")),
          btn_page_main(find_widget<QPushButton>(window, "btn_page_main")),
          btn_page_sub(find_widget<QPushButton>(window, "btn_page_sub")) {}

    // False as soon as one lookup gave null. Tests assert this before they follow a pointer, so a
    // renamed widget fails the test instead of crashing it.
    bool complete() const {
        return page_stack && main_page && settings_page && overlay && btn_page_main && btn_page_sub;
    }

    QStackedWidget* page_stack;
    QWidget* main_page;
    QWidget* settings_page;
    QWidget* overlay;
    QPushButton* btn_page_main;
    QPushButton* btn_page_sub;
};

TEST(MainWindowFrame, BuildsTitleSizesPagesAndButtons) {
    MainWindow window;
    const Frame frame(window);
    ASSERT_TRUE(frame.complete());
    EXPECT_EQ(window.windowTitle(), "Pictorelle");
    // The screen area is passed in, so the minimum size checked next does not depend on the
    // display the tests run on.
    window.place_on_screen(QRect(0, 0, 3840, 2112));
    EXPECT_EQ(window.minimumSize(), QSize(1200, 760));
    EXPECT_EQ(frame.page_stack->count(), 2);
    EXPECT_EQ(frame.page_stack->indexOf(frame.main_page), 0);
    EXPECT_EQ(frame.page_stack->indexOf(frame.settings_page), 1);
    // The stack must hold the very object that settings_page() returns, not a second page of the
    // same kind.
    EXPECT_EQ(frame.settings_page, static_cast<QWidget*>(&window.settings_page()));
    EXPECT_EQ(frame.page_stack->currentIndex(), 0);
    // Built and ready: building wrote nothing, a save now writes the store.
    EXPECT_EQ(window.settings_save_count(), 0);
    window.save_settings();
    EXPECT_EQ(window.settings_save_count(), 1);
    EXPECT_EQ(window.theme().name(), "dark");
    // The overlay with the page buttons hangs on the central widget and not on a page, so it stays
    // in view whichever page the stack shows.
    EXPECT_EQ(frame.overlay->parentWidget(), window.centralWidget());

    struct Button {
        QPushButton* button;
        const char* text;
        bool checked;
    };
    for (const Button& b :
         {Button{frame.btn_page_main, "メイン", true}, Button{frame.btn_page_sub, "サブ", false}}) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(b.button->text(), QString::fromUtf8(b.text));
        EXPECT_TRUE(b.button->isCheckable());
        EXPECT_GE(b.button->minimumWidth(), 72);
        EXPECT_EQ(b.button->isChecked(), b.checked);
    }
}

// Screens as people have them, given to the window in place of the one it runs on.
TEST(MainWindowFrame, FirstStartFitsTheScreenAndARememberedSizeIsBroughtInside) {
    struct Case {
        const char* name;
        QRect available;
        bool maximised;
        QSize size;  // when not maximised
        QSize minimum;
    };
    // On 1366x728 the usual minimum height of 760 would not fit, so 680 is expected, which is 728
    // - 48. The two smaller screens start maximised and therefore have no size to compare.
    const Case cases[] = {
        {"4K", {0, 0, 3840, 2112}, false, {2580, 1783}, {1200, 760}},
        {"1920x1080", {0, 0, 1920, 1040}, true, {}, {1200, 760}},
        {"1366x768", {0, 0, 1366, 728}, true, {}, {1200, 680}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow window;
        window.place_on_screen(c.available);
        EXPECT_EQ(window.isMaximized(), c.maximised);
        EXPECT_EQ(window.minimumSize(), c.minimum);
        // normalGeometry() is the place the window returns to when it is no longer maximised, so
        // this check holds for maximised windows too.
        EXPECT_TRUE(c.available.contains(window.normalGeometry())) << c.name;
        if (!c.maximised) EXPECT_EQ(window.size(), c.size);
    }

    // A size remembered from a large screen comes back inside a smaller one after a restart.
    {
        // This window saves and flushes inside its own block, so its size is stored and the window
        // is gone before the restarted one reads the settings.
        MainWindow big;
        big.place_on_screen(QRect(0, 0, 3840, 2112));
        big.save_settings();
        big.flush_settings();
    }
    MainWindow restarted;
    const QRect laptop(0, 0, 1366, 728);
    restarted.place_on_screen(laptop);
    // The same area maximises a window on a first start, as the 1366x768 case shows. A remembered
    // size takes precedence over that.
    EXPECT_FALSE(restarted.isMaximized());
    EXPECT_TRUE(laptop.contains(restarted.normalGeometry()));
    // Leaves 48 pixels of the screen's height free: on 728 the window may be at most 680 high.
    EXPECT_LE(restarted.height() + 48, laptop.height());
}

// Points the home and configuration folders at a temporary folder before the window is built,
// because the output folder is worked out and made during construction. The checks made while the
// variables are changed are EXPECTs: a failing ASSERT would return early and leave the changed
// environment to later tests.
TEST(MainWindowFrame, StartsWithTheOutputFolderMade) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray saved_home = qgetenv("HOME");
    const QByteArray saved_config = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/.config"));
    {
        // The inner block destroys the window while the temporary home is still in force.
        MainWindow window;
        const QString output = window.folders().effective_output_dir();
        EXPECT_TRUE(output.startsWith(home.path())) << output.toStdString();
        EXPECT_TRUE(QFileInfo(output).isDir()) << output.toStdString();
    }
    qputenv("HOME", saved_home);
    // qgetenv() gives an empty value for an unset variable, so empty is put back as unset.
    if (saved_config.isEmpty()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", saved_config);
    }
}

// Each step checks four views of the same state: the stack's index, is_sub_page_active() and both
// buttons. "sub" comes twice to show that asking for the page already shown changes nothing, and
// "bogus" follows "sub" so that the fallback has to move from index 1 to 0.
TEST(MainWindowFrame, PageSwitchingFollowsNamesAndButtons) {
    MainWindow window;
    const Frame frame(window);
    ASSERT_TRUE(frame.complete());
    struct Step {
        const char* name;
        int index;
    };
    // Unknown names fall back to the main page.
    for (const Step& step :
         {Step{"sub", 1}, Step{"sub", 1}, Step{"main", 0}, Step{"sub", 1}, Step{"bogus", 0}}) {
        SCOPED_TRACE(step.name);
        window.set_active_page(QString::fromUtf8(step.name));
        EXPECT_EQ(frame.page_stack->currentIndex(), step.index);
        EXPECT_EQ(window.is_sub_page_active(), step.index == 1);
        EXPECT_EQ(frame.btn_page_main->isChecked(), step.index == 0);
        EXPECT_EQ(frame.btn_page_sub->isChecked(), step.index == 1);
    }

    // Clicking the shown page's button unchecks it first (checkable); the switch re-checks it.
    frame.btn_page_main->click();
    EXPECT_TRUE(frame.btn_page_main->isChecked());
    EXPECT_FALSE(frame.btn_page_sub->isChecked());
    // The main page's button must lose its check without being clicked itself, so the two buttons
    // never both show as selected.
    frame.btn_page_sub->click();
    EXPECT_TRUE(window.is_sub_page_active());
    EXPECT_FALSE(frame.btn_page_main->isChecked());
}

TEST(MainWindowFrame, MainPageSettlesAPendingStampChangeAtOnce) {
    MainWindow window;
    window.set_active_page("sub");
    window.stamps().queue_stamp_settings_change(320, true);
    // Makes sure the change is still waiting here. Without this the checks after the page switch
    // would pass even if nothing had been queued.
    ASSERT_TRUE(window.stamps().change_pending());
    window.set_active_page("main");
    EXPECT_FALSE(window.stamps().change_pending());
    // Applied, estimate request included: nothing is left to apply.
    EXPECT_FALSE(window.stamps().flush_pending_change());
}

TEST(MainWindowFrame, PageButtonsStayAtTheTopRightOfThePages) {
    MainWindow window;
    const Frame frame(window);
    ASSERT_TRUE(frame.complete());
    // The sizes grow and then shrink, so the overlay has to follow the right edge in both
    // directions.
    for (const QSize size : {QSize(1300, 800), QSize(1900, 1000), QSize(1200, 760)}) {
        window.resize(size);
        window.show();
        // The layout is brought up to date by events, so the rectangles below would be stale
        // without this.
        drain_events();
        const QRect stack = frame.page_stack->geometry();
        const QRect overlay = frame.overlay->geometry();
        // The gap between the right edges is 6 pixels: with a stack from 0 to 1300 the overlay
        // ends at 1294.
        EXPECT_EQ(stack.x() + stack.width() - (overlay.x() + overlay.width()), 6);
        // Four pixels below the top of the stack, but at least 6 from the top: a stack at y 0
        // gives 6, one at y 10 gives 14.
        EXPECT_EQ(overlay.y(), std::max(6, stack.y() + 4));
        EXPECT_GE(overlay.x(), 6);
    }
}

TEST(MainWindowFrame, ClosingAsksAndOnlyQuitLetsTheWindowClose) {
    MainWindow window;
    // The recorder answers the window's questions in place of real dialogs, which would block the
    // test waiting for a user. The answer has to be set before close() is called.
    auto log = record_dialogs(window);
    window.show();
    drain_events();

    log->quit_answer = false;
    // close() returns false when the window refuses the close event, so the window must still be
    // visible afterwards.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(log->exit_questions, 1);

    log->quit_answer = true;
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    // The count goes from 1 to 2: an earlier refusal is not remembered, and the second attempt
    // asks again.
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
    // The order of the buttons is left open. A button with any other text lands in quit, where the
    // text check below catches it, and two buttons of one kind leave the other pointer null.
    for (QAbstractButton* button : buttons) {
        (button->text() == "編集を続ける" ? keep : quit) = button;
    }
    ASSERT_NE(keep, nullptr);
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->text(), "終了する");
    EXPECT_EQ(box->buttonRole(keep), QMessageBox::AcceptRole);
    EXPECT_EQ(box->buttonRole(quit), QMessageBox::RejectRole);
    // The quit button is the only one with the reject role, and Qt would pick such a button for
    // Escape by itself. The box has to name the keep button as its escape button, or Escape would
    // end the program.
    EXPECT_EQ(box->escapeButton(), keep);
    EXPECT_EQ(box->defaultButton(), keep);
}

TEST(AppPaths, LocalDataFolderFollowsLocalAppDataElseHome) {
    const QByteArray saved = qgetenv("LOCALAPPDATA");
    // Kept apart from the value because qgetenv() cannot tell an unset variable from an empty one.
    const bool had = qEnvironmentVariableIsSet("LOCALAPPDATA");

    // LOCALAPPDATA is tried first on each platform, so it has to be set here and removed again
    // before the fallbacks can be seen.
    qputenv("LOCALAPPDATA", "/tmp/lad");
    EXPECT_EQ(app_local_data_dir(), QDir::toNativeSeparators("/tmp/lad/Orvelline/Quorvane"));
    qunsetenv("LOCALAPPDATA");
#ifdef _WIN32
    EXPECT_EQ(app_local_data_dir(),
              QDir::toNativeSeparators(QDir::homePath() + "/AppData/Local/Orvelline/Quorvane"));
#else
    const QByteArray saved_xdg = qgetenv("XDG_DATA_HOME");
    const bool had_xdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    // Without LOCALAPPDATA the order elsewhere than on Windows is XDG_DATA_HOME, then .local/share
    // in the home folder.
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
          Case{"checked_bg", "#f78166", "#f78166"}, Case{"field_border", "#b8c1cc", "#3d444d"},
          Case{"warning_text", "#b42318", "#ff7b72"}}) {
        SCOPED_TRACE(c.key);
        // QColor::name() writes colours as lower-case #rrggbb, so the expected values must be
        // written that way too.
        EXPECT_EQ(theme_color("light", c.key).name(), c.light);
        EXPECT_EQ(theme_color("dark", c.key).name(), c.dark);
        EXPECT_EQ(theme_color("", c.key).name(), c.dark);
    }
    // Both themes must define the same number of colours. A colour added to one of them alone
    // fails here, and a new colour means raising both counts.
    EXPECT_EQ(theme_palette("light").size(), 36);
    EXPECT_EQ(theme_palette("dark").size(), 36);
}

}  // namespace

// The folder chooser and the other dialogs Qt draws itself speak Japanese like the program.
TEST(QtTranslation, QtsOwnTextsAreJapanese) {
    // Read before the translator is installed, to show that the Japanese text comes from the
    // installation and was not there already.
    const QString before = QCoreApplication::translate("QFileDialog", "Look in:");
    QTranslator* translator = install_qt_translation(*QCoreApplication::instance());
    ASSERT_NE(translator, nullptr) << "Qt's Japanese catalogue is missing";
    EXPECT_EQ(before, "Look in:");
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"),
              QStringLiteral("キャンセル"));
    // An installed translator serves the whole application, so it is taken out again and later
    // tests see Qt's source texts. The test also deletes the object it was given.
    QCoreApplication::removeTranslator(translator);
    delete translator;
}
