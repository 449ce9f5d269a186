// The settings store seen from the window: what a start reads, what a change writes and when it
// reaches the disk, and how a broken store is recovered.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QSettings>
#include <QSpinBox>
#include <QThread>
#include <QTimer>

#include "app/main_window.h"
#include "core/stamp/fonts.h"
#include "recording_dialogs.h"
#include "ui/stable_hover_line_edit.h"

namespace {

// Opens a fresh QSettings on each call and deletes the one before, so the returned reference is
// good only until the next store() call. Objects on the same store within one process see one
// another's unsaved values, which is why the tests read the file's bytes when they ask what has
// reached the disk.
QSettings& store() {
    static QSettings* s = nullptr;
    delete s;
    s = new QSettings(QStringLiteral("Orvelline"), QStringLiteral("Quorvane"));
    return *s;
}

void put(std::initializer_list<std::pair<const char*, QVariant>> values) {
    // Must run before the window is built, since the constructor reads the store. One reference
    // serves the whole loop, and sync() writes the values out.
    QSettings& s = store();
    for (const auto& [key, value] : values) s.setValue(QString::fromUtf8(key), value);
    s.sync();
}

void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// What the store file holds on disk right now, whatever any store object has pending.
QByteArray store_file_bytes() {
    QFile file(store().fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Answers the exit question with yes and returns what close() reports, so true means that the
// close went through.
bool quit_window(MainWindow& window) {
    auto log = record_dialogs(window);
    log->quit_answer = true;
    return window.close();
}

TEST(SettingsStore, FirstStartUsesTheBuiltInDefaults) {
    MainWindow window;
    auto log = record_dialogs(window);
    settle();
    EXPECT_TRUE(log->warnings.empty());
    EXPECT_EQ(window.size(), QSize(2580, 1783));
    EXPECT_EQ(window.spin_quality->value(), 85);
    EXPECT_EQ(window.edit_title->text(), QString());
    EXPECT_EQ(window.theme_name, "dark");
    EXPECT_EQ(window.resize_long_edge, 1200);
    EXPECT_FALSE(window.stamp.stamp_text_enabled);
    EXPECT_FALSE(window.stamp.stamp_logo_enabled);
    EXPECT_EQ(window.stamp.stamp_text_position_index, 35);
    EXPECT_EQ(window.stamp.stamp_logo_position_index, 0);
    // Cells are numbered row by row on a 6 by 6 grid, and a position defaults to its cell's
    // centre: 35 is row 5, column 5, and (2 * 5 + 1) / 12 gives 11/12.
    EXPECT_EQ(window.stamp.stamp_text_position,
              (pictorelle::NormalizedPosition{11.0 / 12, 11.0 / 12}));
    // A preset missing from the store starts from the loaded stamp itself.
    EXPECT_EQ(window.stamp.stamp_presets.text.position_index, 35);
    EXPECT_EQ(window.stamp.stamp_presets.logo.position_index, 0);
    EXPECT_EQ(window.folders.subfolder_name, "webp");
    // Building the window writes nothing.
    EXPECT_TRUE(store().allKeys().isEmpty());
}

TEST(SettingsStore, QuitSavesAtOnceAndTheNextStartRestores) {
    QByteArray geometry;
    {
        MainWindow window;
        window.resize(1500, 900);
        window.spin_quality->setValue(70);
        window.edit_title->setText(QStringLiteral("夏祭り-closing"));
        window.set_theme(QStringLiteral("light"));
        ASSERT_TRUE(quit_window(window));
        // On disk before any timer could have run.
        EXPECT_TRUE(store_file_bytes().contains("closing")) << store_file_bytes().constData();
        // Taken after the close but before the window is destroyed, to compare with the bytes that
        // the close stored.
        geometry = window.saveGeometry();
    }
    EXPECT_EQ(store().value("window/geometry").toByteArray(), geometry);
    EXPECT_EQ(store().value("stamp/mode").toString(), "none");
    EXPECT_EQ(store().value("stamp_presets/text/position_index").toInt(), 35);
    EXPECT_FALSE(store().contains("paths/input_dir_1"));

    MainWindow again;
    auto log = record_dialogs(again);
    settle();
    EXPECT_TRUE(log->warnings.empty());
    EXPECT_EQ(again.spin_quality->value(), 70);
    EXPECT_EQ(again.edit_title->text(), QStringLiteral("夏祭り-closing"));
    EXPECT_EQ(again.theme_name, "light");
    EXPECT_EQ(again.size(), QSize(1500, 900));
}

TEST(SettingsStore, OlderSingleStampLayoutIsCarriedOver) {
    // The single older cell goes to the text stamp and the next one to the logo, while the stored
    // kind decides which stamp is on. The numbers agree with an older 4 by 4 grid: cell 5 has its
    // centre at 1.5 / 4 = 0.375 both ways, which falls in column 2, row 2 of the 6 by 6 grid, so 2
    // * 6 + 2 = 14. Cell 6 has x 0.625, which is column 3, giving 15.
    put({{"stamp/enabled", true}, {"stamp/kind", "logo"}, {"stamp/position_index", 5}});
    MainWindow window;
    EXPECT_TRUE(window.stamp.stamp_logo_enabled);
    EXPECT_FALSE(window.stamp.stamp_text_enabled);
    EXPECT_TRUE(window.stamp.stamp_enabled);
    EXPECT_EQ(window.stamp.stamp_kind, "logo");
    EXPECT_EQ(window.stamp.stamp_text_position_index, 14);
    EXPECT_EQ(window.stamp.stamp_logo_position_index, 15);
    EXPECT_EQ(window.stamp.stamp_text_position,
              (pictorelle::NormalizedPosition{5.0 / 12, 5.0 / 12}));
    EXPECT_EQ(window.stamp.stamp_logo_position,
              (pictorelle::NormalizedPosition{7.0 / 12, 5.0 / 12}));
}

TEST(SettingsStore, StoredPositionsWinOverTheirCells) {
    // Readable coordinates beat the stored cell 3. The text "0.1" is parsed, 1.7 is clamped to
    // 1.0, and the cell is worked out again from them: 0.1 * 6 = 0.6 is column 0, and y 1.0
    // belongs to the last row, 5, so 5 * 6 + 0 = 30.
    put({{"stamp/text_position_index", 3},
         {"stamp/text_position_x", "0.1"},
         {"stamp/text_position_y", 1.7},
         {"stamp/logo_position_x", "left"}});
    MainWindow window;
    EXPECT_EQ(window.stamp.stamp_text_position, (pictorelle::NormalizedPosition{0.1, 1.0}));
    EXPECT_EQ(window.stamp.stamp_text_position_index, 30);
    // No older index: the logo cell is the one after the older grid's last, cell 0, whose centre
    // stands in for the unreadable x and the missing y.
    EXPECT_EQ(window.stamp.stamp_logo_position_index, 0);
    EXPECT_EQ(window.stamp.stamp_logo_position,
              (pictorelle::NormalizedPosition{1.0 / 12, 1.0 / 12}));
}

TEST(SettingsStore, AnIntegerThatDoesNotParseResetsEverything) {
    // "85.0" is not a whole number, and that one failure discards the whole store. The other three
    // values are usable on their own, so finding their defaults below shows a full reset.
    put({{"main/quality", "85.0"},
         {"main/title", "kept?"},
         {"app/theme", "light"},
         {"paths/subfolder_name", "out"}});
    MainWindow window;
    // The recorder is attached after the constructor has returned, and settle() gives a warning
    // queued during construction the chance to appear.
    auto log = record_dialogs(window);
    settle();
    ASSERT_EQ(log->warnings.size(), 1u);
    EXPECT_EQ(log->warnings[0].title, QStringLiteral("設定を初期化しました"));
    EXPECT_EQ(log->warnings[0].text,
              QStringLiteral("設定の読み込みに失敗したため、初期値で起動しました。"));
    EXPECT_EQ(window.spin_quality->value(), 85);
    EXPECT_EQ(window.edit_title->text(), QString());
    EXPECT_EQ(window.theme_name, "dark");
    EXPECT_EQ(window.folders.subfolder_name, "webp");
    // The built-in presets, not ones taken from the loaded stamp.
    EXPECT_EQ(window.stamp.stamp_presets.text.position_index, 15);
    // Cell 15 is row 2, column 3, so its x is (2 * 3 + 1) / 12 = 7/12.
    EXPECT_EQ(window.stamp.stamp_presets.text.position_x, 7.0 / 12);
    EXPECT_TRUE(store().allKeys().isEmpty());
    EXPECT_FALSE(store_file_bytes().contains("kept?"));
}

TEST(SettingsStore, ValuesOutsideTheirListsAreReplacedOneByOne) {
    // Unlike a number that does not parse, a value that parses but is not on offer costs only
    // itself: 1600 becomes 1200 and "sepia" becomes "dark", while quality 60 and the sort key stay
    // as stored.
    put({{"processing/resize_long_edge", 1600},
         {"app/theme", "sepia"},
         {"paths/output_preset_key", "nowhere"},
         {"browser/sort_key", "サイズ"},
         {"browser/order_key", "up"},
         {"stamp/font_key", "auto"},
         {"stamp/text_color", "teal"},
         {"stamp/logo_enabled", true},
         {"stamp/opacity", 40},
         {"stamp_presets/text/text_size_key", "huge"},
         {"main/quality", 60}});
    MainWindow window;
    auto log = record_dialogs(window);
    settle();
    EXPECT_TRUE(log->warnings.empty());
    EXPECT_EQ(window.spin_quality->value(), 60);
    EXPECT_EQ(window.resize_long_edge, 1200);
    EXPECT_EQ(window.theme_name, "dark");
    EXPECT_EQ(window.folders.output_preset_key, "downloads");
    EXPECT_EQ(window.browser_sort_key, QStringLiteral("サイズ"));
    EXPECT_EQ(window.browser_order_key, QStringLiteral("昇順"));
    // "auto" reads as "yugothic"; the font box then decides: here "yugothic" shares its face with
    // "meiryo" and is not offered, so the first offered font is taken.
    EXPECT_EQ(window.stamp.stamp_font_key, pictorelle::preferred_stamp_font_key());
    EXPECT_EQ(window.stamp.stamp_text_color, "white");
    EXPECT_EQ(window.stamp.stamp_opacity, 100);  // only the logo stamp is on
    EXPECT_EQ(window.stamp.stamp_presets.text.text_size_key, "medium");
}

TEST(SettingsStore, BooleansStoredAsText) {
    // Case and surrounding spaces do not matter. Text that is neither yes nor no falls back to
    // that key's own default, so "maybe" gives true for remember_input_dirs and false for
    // subfolder_enabled.
    put({{"stamp/text_enabled", "Yes"},
         {"processing/keep_metadata", " on "},
         {"paths/remember_output_dir", "0"},
         {"paths/remember_input_dirs", "maybe"},
         {"paths/subfolder_enabled", "maybe"}});
    MainWindow window;
    EXPECT_TRUE(window.stamp.stamp_text_enabled);
    EXPECT_TRUE(window.keep_metadata_enabled);
    EXPECT_FALSE(window.folders.remember_output_dir);
    EXPECT_TRUE(window.folders.remember_input_dirs);
    EXPECT_FALSE(window.folders.subfolder_enabled);
}

TEST(SettingsStore, TypingSavesEveryKeystrokeAndFlushesOnce) {
    MainWindow window;
    settle();
    const int saves_before = window._settings_save_count;
    const int flushes_before = window._settings_flush_count;
    for (const char c : QByteArray("hanabi2026")) {
        if (c == '\0') break;
        // The line edit inserts the event's text, so key code 0 is enough. sendEvent() delivers at
        // once without running the event loop, so the sync timer cannot fire between keystrokes
        // and the counts below are exact: ten characters, ten saves, no flush.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
        QApplication::sendEvent(window.edit_title, &press);
    }
    EXPECT_EQ(window.edit_title->text(), "hanabi2026");
    EXPECT_EQ(window._settings_save_count - saves_before, 10);
    EXPECT_EQ(window._settings_flush_count, flushes_before);
    EXPECT_TRUE(window._settings_sync_timer->isActive());

    QElapsedTimer waited;
    waited.start();
    // The timer going idle marks the flush. The 10 second limit keeps a timer that stays active
    // from hanging the test, and the flush count below then reports it.
    while (window._settings_sync_timer->isActive() && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    settle();
    EXPECT_EQ(window._settings_flush_count - flushes_before, 1);
    EXPECT_TRUE(store_file_bytes().contains("hanabi2026"));
}

TEST(SettingsStore, RememberedInputFoldersSurviveAndForgottenOnesAreRemoved) {
    // The keys count folders from 1, the window from 0. Folder 1 names a directory that exists;
    // folder 2 is blank, so its flag is dropped although it was stored as true.
    put({{"paths/input_dir_user_set_1", true},
         {"paths/input_dir_1", QCoreApplication::applicationDirPath()},
         {"paths/input_dir_user_set_2", true},
         {"paths/input_dir_2", "   "}});
    MainWindow window;
    EXPECT_TRUE(window.folders.input_dir_user_set[0]);
    EXPECT_EQ(window.input_dir(0), QCoreApplication::applicationDirPath());
    EXPECT_FALSE(window.folders.input_dir_user_set[1]);

    // With remembering turned off, a save removes the path and its flag instead of leaving the old
    // ones in the store.
    window.folders.remember_input_dirs = false;
    window.save_settings();
    window.flush_settings();
    EXPECT_FALSE(store().contains("paths/input_dir_1"));
    EXPECT_FALSE(store().contains("paths/input_dir_user_set_1"));
}

TEST(SettingsStore, ASaveWritesEveryKeyAndDropsTheOlderOnes) {
    put({{"processing/exif_enabled", true}, {"stamp/grid_columns", 4}});
    MainWindow window;
    window.spin_quality->setValue(64);
    window.flush_settings();
    QStringList keys = store().allKeys();
    keys.sort();
    // The list is exact: a key that a save gains or loses has to change here too. The two input
    // folder paths are absent because no folder was chosen, and both lists are sorted so that
    // order does not count.
    QStringList expected = {
        "window/geometry", "main/quality", "main/title", "paths/remember_input_dirs",
        "paths/remember_output_dir", "paths/output_preset_key", "paths/output_custom_dir",
        "paths/subfolder_enabled", "paths/subfolder_name", "browser/sort_key", "browser/order_key",
        "browser/thumb_size", "paths/input_dir_user_set_1", "paths/input_dir_user_set_2",
        "paths/output_dir", "app/theme", "processing/keep_metadata", "processing/resize_long_edge",
        "stamp/mode", "stamp/enabled", "stamp/text_enabled", "stamp/logo_enabled", "stamp/kind",
        "stamp/position_index", "stamp/text_position_index", "stamp/logo_position_index",
        "stamp/text_position_x", "stamp/text_position_y", "stamp/logo_position_x",
        "stamp/logo_position_y", "stamp/text", "stamp/logo_path", "stamp/remember_logo_dir",
        "stamp/logo_dir", "stamp/opacity", "stamp/size_key", "stamp/logo_size_key",
        "stamp/text_color", "stamp/font_key", "stamp_presets/text/text",
        "stamp_presets/text/opacity", "stamp_presets/text/text_size_key",
        "stamp_presets/text/text_color", "stamp_presets/text/font_key",
        "stamp_presets/text/position_index", "stamp_presets/text/position_x",
        "stamp_presets/text/position_y", "stamp_presets/logo/logo_path",
        "stamp_presets/logo/opacity", "stamp_presets/logo/logo_size_key",
        "stamp_presets/logo/position_index", "stamp_presets/logo/position_x",
        "stamp_presets/logo/position_y",
        // Read but never written: it stays as the older version left it.
        "stamp/grid_columns"};
    expected.sort();
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(store().value("main/quality").toInt(), 64);
    // A stored grid_columns without an older position index still leads to the last cell, as on a
    // first start.
    EXPECT_EQ(store().value("stamp/text_position_index").toInt(), 35);
}

}  // namespace
