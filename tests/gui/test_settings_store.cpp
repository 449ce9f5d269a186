// The settings store: what a first start reads, what is written and read back, how older layouts
// are carried over and a broken store is recovered; and the same seen from the window: what a
// start shows, what a change writes and when it reaches the disk.

// libvips (through GLib) must come before Qt.
// clang-format off
#include "../core/fixtures.h"
// clang-format on

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <filesystem>
#include <functional>

#include "app/main_window.h"
#include "convert/conversion.h"
#include "core/intake/folders.h"
#include "core/stamp/fonts.h"
#include "core/stamp/stamp_settings.h"
#include "intake/folders.h"
#include "recording_dialogs.h"
#include "settings/app_settings.h"
#include "stamp/stamps.h"
#include "ui/theme.h"
#include "window_widgets.h"

namespace {

namespace fx = pictorelle::testing;
namespace fs = std::filesystem;

// ---- the store on its own ----

// A store file of its own and a set of user folders that exist, in a temporary folder.
struct StoreOnDisk {
    // Declared before the store on purpose: the store's file path is built from this folder, and
    // members are destroyed in reverse order, so the store, which writes pending changes in its
    // destructor, goes first.
    fx::TempDir temp;
    pictorelle::KnownFolders known;
    QSettings store;

    // Naming a file and the INI format keeps these tests off the settings that the window tests
    // further down open by organisation and application name.
    StoreOnDisk()
        : store(QString::fromStdString(temp.path("store.ini")), QSettings::IniFormat) {
        // The folders have to exist because a remembered folder that is gone is read back as the
        // pictures folder. A test that needs a missing folder uses a name not in this list, such
        // as "gone".
        for (const char* name : {"home", "downloads", "pictures", "desktop", "in1", "in2",
                                 "custom", "logos", "share"}) {
            fs::create_directories(temp.path(name));
        }
        // The values are matched to the fields by position: home, downloads, pictures, desktop.
        // Each is a different folder, so a default that picks the wrong one shows up as a failed
        // comparison.
        known = {temp.path("home"), temp.path("downloads"), temp.path("pictures"),
                 temp.path("desktop")};
    }

    // Puts raw values in the store without going through write_settings, so a test can set up
    // older keys, damaged numbers and combinations that a normal write would not produce.
    void put(std::initializer_list<std::pair<const char*, QVariant>> values) {
        for (const auto& [key, value] : values) store.setValue(QString::fromUtf8(key), value);
        store.sync();
    }

    // Writes, flushes and reads back through a second store object on the same file, so that
    // nothing is answered from the first one's memory.
    SettingsRead round_trip(const AppSettings& settings) {
        // Writes over whatever the store already holds. Calling this twice on one disk therefore
        // also shows which keys a later write removes, which the test of forgotten folders depends
        // on.
        write_settings(store, settings);
        store.sync();
        QSettings again(store.fileName(), QSettings::IniFormat);
        return read_settings(again, known);
    }
};

// Every field, each with its own failure message.
void expect_same_settings(const AppSettings& got, const AppSettings& want) {
    // The checks are EXPECT and not ASSERT, so one run lists all the fields that differ instead of
    // stopping at the first.
    EXPECT_EQ(got.window_geometry, want.window_geometry);
    EXPECT_EQ(got.quality, want.quality);
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.browser_sort_key, want.browser_sort_key);
    EXPECT_EQ(got.browser_order_key, want.browser_order_key);
    EXPECT_EQ(got.browser_thumb_size, want.browser_thumb_size);
    EXPECT_EQ(got.theme_name, want.theme_name);
    EXPECT_EQ(got.keep_metadata_enabled, want.keep_metadata_enabled);
    EXPECT_EQ(got.resize_long_edge, want.resize_long_edge);
    const pictorelle::FolderSettings& g = got.folders;
    const pictorelle::FolderSettings& w = want.folders;
    EXPECT_EQ(g.input_dirs, w.input_dirs);
    EXPECT_EQ(g.input_dir_user_set, w.input_dir_user_set);
    EXPECT_EQ(g.active_input_slot, w.active_input_slot);
    EXPECT_EQ(g.output_preset_key, w.output_preset_key);
    EXPECT_EQ(g.output_custom_dir, w.output_custom_dir);
    EXPECT_EQ(g.output_custom_fs.has_value(), w.output_custom_fs.has_value());
    // A mismatch in the line above does not stop the function, so both sides are tested again
    // before they are dereferenced; reading an empty optional is undefined.
    if (g.output_custom_fs && w.output_custom_fs) {
        EXPECT_EQ(g.output_custom_fs->device, w.output_custom_fs->device);
        EXPECT_EQ(g.output_custom_fs->mount_point, w.output_custom_fs->mount_point);
    }
    EXPECT_EQ(g.subfolder_enabled, w.subfolder_enabled);
    EXPECT_EQ(g.subfolder_name, w.subfolder_name);
    EXPECT_EQ(g.output_dir, w.output_dir);
    EXPECT_EQ(g.remember_input_dirs, w.remember_input_dirs);
    EXPECT_EQ(g.remember_output_dir, w.remember_output_dir);
    EXPECT_EQ(g.nas_root, w.nas_root);
    // These two comparisons report no values when they fail, only that the objects differ. The
    // text and the two cells are compared again below so that the most telling values get printed.
    EXPECT_TRUE(got.stamp == want.stamp);
    EXPECT_TRUE(got.stamp.stamp_presets == want.stamp.stamp_presets);
    EXPECT_EQ(got.stamp.stamp_text, want.stamp.stamp_text);
    EXPECT_EQ(got.stamp.stamp_text_position_index, want.stamp.stamp_text_position_index);
    EXPECT_EQ(got.stamp.stamp_logo_position_index, want.stamp.stamp_logo_position_index);
}

// Compares the read with default_settings first and then pins the defaults to literal values. The
// first half alone would still pass if both sides changed together.
TEST(SettingsStoreRead, EmptyStoreGivesTheDefaults) {
    StoreOnDisk disk;
    const SettingsRead read = read_settings(disk.store, disk.known);
    EXPECT_FALSE(read.damaged);
    const AppSettings defaults = default_settings(disk.known);
    // Presets missing from the store start from the loaded stamp, not from the built-in ones.
    AppSettings expected = defaults;
    // Cells are numbered row by row in a 6 x 6 grid, and a position is the centre of its cell as a
    // fraction of the image. Cell 35 is row 5, column 5, so both coordinates are (2 * 5 + 1) / 12
    // = 11/12.
    expected.stamp.stamp_presets.text = {"", 100, "medium", "white", "yugothic", 35, 11.0 / 12,
                                         11.0 / 12};
    // Cell 0 is row 0, column 0, with its centre at 1/12 both ways. The presets are the one place
    // where reading an empty store differs from default_settings.
    expected.stamp.stamp_presets.logo = {"", 100, "medium", 0, 1.0 / 12, 1.0 / 12};
    expect_same_settings(read.settings, expected);

    // The defaults themselves: a first start on this machine.
    EXPECT_TRUE(defaults.window_geometry.isEmpty());
    EXPECT_EQ(defaults.quality, 85);
    EXPECT_EQ(defaults.title, QString());
    EXPECT_EQ(defaults.theme_name, "dark");
    EXPECT_FALSE(defaults.keep_metadata_enabled);
    EXPECT_EQ(defaults.resize_long_edge, 1200);
    EXPECT_EQ(defaults.browser_sort_key, QStringLiteral("名前"));
    EXPECT_EQ(defaults.browser_order_key, QStringLiteral("昇順"));
    EXPECT_EQ(defaults.browser_thumb_size, QStringLiteral("中"));
    const pictorelle::FolderSettings& f = defaults.folders;
    // Without a share root both input slots start in the pictures folder, and neither counts as
    // chosen by the user. With a share root they start there instead, as the damaged store test
    // below shows.
    EXPECT_EQ(f.input_dirs[0], disk.known.pictures);
    EXPECT_EQ(f.input_dirs[1], disk.known.pictures);
    EXPECT_FALSE(f.input_dir_user_set[0]);
    EXPECT_FALSE(f.input_dir_user_set[1]);
    EXPECT_EQ(f.output_preset_key, "downloads");
    // The custom folder has a value even while the preset is not "custom", so switching to
    // "custom" has a folder to start from. No drive is recorded for it until one is known.
    EXPECT_EQ(f.output_custom_dir, disk.known.downloads);
    EXPECT_FALSE(f.output_custom_fs.has_value());
    EXPECT_EQ(f.output_dir, disk.known.downloads);
    EXPECT_FALSE(f.subfolder_enabled);
    EXPECT_EQ(f.subfolder_name, "webp");
    EXPECT_TRUE(f.remember_input_dirs);
    EXPECT_TRUE(f.remember_output_dir);
    EXPECT_EQ(f.nas_root, "");
    const pictorelle::StampSettings& st = defaults.stamp;
    EXPECT_FALSE(st.stamp_text_enabled);
    EXPECT_FALSE(st.stamp_logo_enabled);
    EXPECT_EQ(st.stamp_logo_dir, disk.known.pictures);
    EXPECT_EQ(st.stamp_text_position_index, 35);
    EXPECT_EQ(st.stamp_logo_position_index, 0);
    // The built-in presets: the text preset sits in cell 15.
    EXPECT_EQ(st.stamp_presets.text.position_index, 15);
    // Cell 15 is row 2, column 3, so x is (2 * 3 + 1) / 12 = 7/12. The loaded stamp sits in cell
    // 35 instead, which lets other tests tell built-in presets from presets copied from the stamp.
    EXPECT_EQ(st.stamp_presets.text.position_x, 7.0 / 12);
    EXPECT_EQ(st.stamp_presets.logo.position_index, 0);

    // A read of an empty store writes nothing into it.
    EXPECT_TRUE(disk.store.allKeys().isEmpty());
}

// A number that does not parse ends the read: the whole result is the defaults, never a mix of
// what was read before the damage and the defaults after it.
TEST(SettingsStoreRead, DamagedStoreGivesExactlyTheDefaults) {
    // One broken key with its value. Each case gets a store of its own, so no damage is hidden by
    // the damage of another case.
    struct Case {
        const char* key;
        QVariant value;
    };
    // Each value fails as a whole number in its own way: a fraction, an empty string, a unit
    // suffix, a word, an exponent, and 9999999999, which is above the 32-bit limit of 2147483647.
    // Keys from different groups are used because damage anywhere has to reset everything.
    const Case cases[] = {
        {"main/quality", "85.0"},
        {"main/quality", ""},
        {"processing/resize_long_edge", "1200px"},
        {"stamp/grid_columns", "four"},
        {"stamp/text_position_index", "9999999999"},
        {"stamp/opacity", "half"},
        {"stamp_presets/text/opacity", "1e3"},
        {"stamp_presets/logo/position_index", "first"},
    };
    for (const Case& c : cases) {
        // Names the case in any failure below, since all cases share the same lines.
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.toString().toStdString());
        StoreOnDisk disk;
        // Readable values on both sides of the damage.
        disk.put({{"main/title", "kept?"},
                  {"app/theme", "light"},
                  {"paths/subfolder_name", "out"},
                  {"stamp/text_enabled", true},
                  {"stamp/text", "夜景"},
                  {c.key, c.value}});
        const SettingsRead read = read_settings(disk.store, disk.known);
        EXPECT_TRUE(read.damaged);
        // This also tells a reset from an ordinary read: default_settings has the text preset in
        // cell 15, while a read that merely found no presets would have copied cell 35 from the
        // stamp.
        expect_same_settings(read.settings, default_settings(disk.known));
        // The read leaves the store as it was; clearing it is the window's decision.
        EXPECT_EQ(disk.store.value("main/title").toString(), "kept?");
    }

    // The share root is a site setting: a reset keeps it, whether the broken value comes before
    // or after it in the store.
    for (const char* broken : {"stamp/opacity", "main/quality", "processing/resize_long_edge"}) {
        // The three broken keys belong to different groups, so the result does not depend on which
        // group is being read when the damage is met.
        SCOPED_TRACE(broken);
        StoreOnDisk disk;
        disk.put({{"paths/nas_root", QString::fromStdString(disk.temp.path("share"))},
                  {broken, "half"}});
        const SettingsRead read = read_settings(disk.store, disk.known);
        EXPECT_TRUE(read.damaged);
        // The share root is passed to default_settings because it also changes other defaults: the
        // input folders start in the share instead of the pictures folder. Putting nas_root alone
        // back after a reset would not give this result.
        expect_same_settings(read.settings, default_settings(disk.known, disk.temp.path("share")));
        EXPECT_EQ(read.settings.folders.input_dirs[0], disk.temp.path("share"));
    }
}

// Values that parse but are not among the choices are replaced one by one; the rest is read.
TEST(SettingsStoreRead, ValuesOutsideTheirListsAreReplacedOneByOne) {
    StoreOnDisk disk;
    // Good values are mixed in with the bad ones: the sort key and the quality of 60 must survive
    // next to their rejected neighbours. The size 1600 is a valid number but not an offered one,
    // while 800 and 0 pass the round trip below.
    disk.put({{"processing/resize_long_edge", 1600},
              {"app/theme", "sepia"},
              {"paths/output_preset_key", "nowhere"},
              {"browser/sort_key", "サイズ"},
              {"browser/order_key", "up"},
              {"browser/thumb_size", "huge"},
              {"stamp/font_key", "auto"},
              {"stamp/text_color", "teal"},
              {"stamp/logo_enabled", true},
              {"stamp/opacity", 40},
              {"stamp_presets/text/text_size_key", "huge"},
              {"stamp_presets/text/text_color", "teal"},
              {"stamp_presets/logo/logo_size_key", "xlarge"},
              {"main/quality", 60}});
    const SettingsRead read = read_settings(disk.store, disk.known);
    // The line between damage and a bad choice: text that is no number resets the whole store,
    // while a number or word outside its list costs just that one value.
    ASSERT_FALSE(read.damaged);
    const AppSettings& a = read.settings;
    EXPECT_EQ(a.quality, 60);
    EXPECT_EQ(a.resize_long_edge, 1200);
    EXPECT_EQ(a.theme_name, "dark");
    EXPECT_EQ(a.folders.output_preset_key, "downloads");
    EXPECT_EQ(a.browser_sort_key, QStringLiteral("サイズ"));
    EXPECT_EQ(a.browser_order_key, QStringLiteral("昇順"));
    EXPECT_EQ(a.browser_thumb_size, QStringLiteral("中"));
    EXPECT_EQ(a.stamp.stamp_font_key, "yugothic");
    // The stamp's colour is checked where it is shown; the preset's here.
    EXPECT_EQ(a.stamp.stamp_text_color, "teal");
    // The stored 40 is dropped because the opacity belongs to the text stamp, and with the logo
    // alone it reads as 100. In the round trips below 40 survives with the text stamp on, and 70
    // with both on.
    EXPECT_EQ(a.stamp.stamp_opacity, 100);  // only the logo stamp is on
    EXPECT_EQ(a.stamp.stamp_presets.text.text_size_key, "medium");
    EXPECT_EQ(a.stamp.stamp_presets.text.text_color, "white");
    // The logo sizes are a list of their own: "xlarge" is refused here, although the text stamp
    // accepts it in the round trip below.
    EXPECT_EQ(a.stamp.stamp_presets.logo.logo_size_key, "medium");
}

TEST(SettingsStoreRead, BooleansStoredAsText) {
    StoreOnDisk disk;
    // Case and surrounding spaces do not matter, and "0" is false. An unknown word gives the
    // field's own default. The two "maybe" values show this: remembering input folders defaults to
    // on and the subfolder to off, so a fixed fallback would fail one of them.
    disk.put({{"stamp/text_enabled", "Yes"},
              {"processing/keep_metadata", " on "},
              {"paths/remember_output_dir", "0"},
              {"paths/remember_input_dirs", "maybe"},
              {"paths/subfolder_enabled", "maybe"}});
    const SettingsRead read = read_settings(disk.store, disk.known);
    // A switch that cannot be understood is not damage, unlike a number that does not parse.
    ASSERT_FALSE(read.damaged);
    EXPECT_TRUE(read.settings.stamp.stamp_text_enabled);
    EXPECT_TRUE(read.settings.keep_metadata_enabled);
    EXPECT_FALSE(read.settings.folders.remember_output_dir);
    EXPECT_TRUE(read.settings.folders.remember_input_dirs);
    EXPECT_FALSE(read.settings.folders.subfolder_enabled);
}

// Layouts of older versions: one stamp switch with a kind, a 4 x 4 placement grid, the "auto"
// font, a stamp text longer than the field.
TEST(SettingsStoreRead, OlderLayoutsAreCarriedOver) {
    using Check = std::function<void(const AppSettings&)>;
    // Each case has its own check, because a case pins just the fields its old keys affect, not
    // the whole result.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, QVariant>> values;
        Check check;
    };
    // Eight characters more than the field holds, so a missing cut shows in the length.
    const std::string long_text(40, 'x');
    const std::vector<Case> cases = {
        {"single switch, logo",
         {{"stamp/enabled", true}, {"stamp/kind", "logo"}, {"stamp/position_index", 5}},
         [](const AppSettings& a) {
             // With none of the two newer switches stored, the kind decides which of them the old
             // single switch turns on.
             EXPECT_TRUE(a.stamp.stamp_logo_enabled);
             EXPECT_FALSE(a.stamp.stamp_text_enabled);
             EXPECT_TRUE(a.stamp.stamp_enabled);
             EXPECT_EQ(a.stamp.stamp_kind, "logo");
             // Cell 5 of the 4 x 4 grid is cell 14 of the 6 x 6 one; the logo took the next.
             EXPECT_EQ(a.stamp.stamp_text_position_index, 14);
             // Cell 5 of the old grid is row 1, column 1, with its centre at 0.375. Times 6 that
             // is 2.25, which falls in row 2, column 2 of the new grid: 2 * 6 + 2 = 14. The logo's
             // 15 is one column further, so its x is 7/12 and its y stays 5/12.
             EXPECT_EQ(a.stamp.stamp_logo_position_index, 15);
             EXPECT_EQ(a.stamp.stamp_text_position,
                       (pictorelle::NormalizedPosition{5.0 / 12, 5.0 / 12}));
             EXPECT_EQ(a.stamp.stamp_logo_position,
                       (pictorelle::NormalizedPosition{7.0 / 12, 5.0 / 12}));
         }},
        {"single switch, text",
         {{"stamp/enabled", "true"}, {"stamp/kind", "text"}},
         [](const AppSettings& a) {
             // The old switch is stored as the text "true" here and as a real boolean in the case
             // before; both have to work.
             EXPECT_TRUE(a.stamp.stamp_text_enabled);
             EXPECT_FALSE(a.stamp.stamp_logo_enabled);
             EXPECT_EQ(a.stamp.stamp_kind, "text");
             // No index: the last cell of the older grid, which is the last of the new one.
             EXPECT_EQ(a.stamp.stamp_text_position_index, 35);
             // The cell after the last one wraps round to the first, so the two stamps do not
             // share a cell.
             EXPECT_EQ(a.stamp.stamp_logo_position_index, 0);
         }},
        {"single switch off",
         {{"stamp/enabled", false}, {"stamp/kind", "logo"}},
         [](const AppSettings& a) {
             // The kind "logo" has no effect while the old switch is off.
             EXPECT_FALSE(a.stamp.stamp_text_enabled);
             EXPECT_FALSE(a.stamp.stamp_logo_enabled);
             EXPECT_FALSE(a.stamp.stamp_enabled);
         }},
        {"two switches win over the older one",
         {{"stamp/enabled", true}, {"stamp/kind", "logo"}, {"stamp/text_enabled", true}},
         [](const AppSettings& a) {
             // One newer switch is enough for the old pair to be ignored. The missing logo switch
             // then reads as off and is not filled in from the old kind, which says "logo".
             EXPECT_TRUE(a.stamp.stamp_text_enabled);
             EXPECT_FALSE(a.stamp.stamp_logo_enabled);
         }},
        {"the new grid is not remapped",
         {{"stamp/grid_columns", 6},
          {"stamp/grid_rows", 6},
          {"stamp/text_position_index", 20},
          {"stamp/logo_position_index", 3}},
         [](const AppSettings& a) {
             // Index 20 does not exist in a 4 x 4 grid, but index 3 does, as its top right cell.
             // If it were remapped it would land in cell 5, the top right of the new grid, so the
             // 3 is the telling value.
             EXPECT_EQ(a.stamp.stamp_text_position_index, 20);
             EXPECT_EQ(a.stamp.stamp_logo_position_index, 3);
         }},
        {"stored positions win over their cells",
         {{"stamp/text_position_index", 3},
          {"stamp/text_position_x", "0.1"},
          {"stamp/text_position_y", 1.7},
          {"stamp/logo_position_x", "left"}},
         [](const AppSettings& a) {
             // The x is read from text, and the y of 1.7 is limited to 1.0, the far edge. An
             // unreadable coordinate such as "left" is not damage, unlike an unreadable index.
             EXPECT_EQ(a.stamp.stamp_text_position, (pictorelle::NormalizedPosition{0.1, 1.0}));
             // The cell is worked out from the point and the stored 3 is dropped. x gives column 0
             // (0.1 * 6 = 0.6); y = 1.0 gives 6, which is held to the last row, 5; so the cell is
             // 5 * 6 + 0 = 30.
             EXPECT_EQ(a.stamp.stamp_text_position_index, 30);
             // No older index: the logo cell is the one after the older grid's last, cell 0,
             // whose centre stands in for the unreadable x and the missing y.
             EXPECT_EQ(a.stamp.stamp_logo_position_index, 0);
             EXPECT_EQ(a.stamp.stamp_logo_position,
                       (pictorelle::NormalizedPosition{1.0 / 12, 1.0 / 12}));
         }},
        {"auto font",
         {{"stamp/font_key", "auto"}, {"stamp_presets/text/font_key", "meiryo"}},
         [](const AppSettings& a) {
             // The replacement is made in the stamp's font alone. The preset has a valid font of
             // its own and keeps it, so it is not overwritten from the stamp.
             EXPECT_EQ(a.stamp.stamp_font_key, "yugothic");
             EXPECT_EQ(a.stamp.stamp_presets.text.font_key, "meiryo");
         }},
        {"text longer than the field",
         {{"stamp/text", QString::fromStdString(long_text)}},
         [](const AppSettings& a) {
             // The second check below depends on order: the stamp text has to be cut before the
             // preset is copied from it, or the preset would hold all 40 characters.
             EXPECT_EQ(a.stamp.stamp_text, std::string(32, 'x'));
             // A missing preset starts from the loaded stamp.
             EXPECT_EQ(a.stamp.stamp_presets.text.text, std::string(32, 'x'));
         }},
        {"missing presets start from the stamp",
         {{"stamp/text", "夜景"},
          {"stamp/opacity", 55},
          {"stamp/size_key", "large"},
          {"stamp/text_color", "navy"},
          {"stamp/logo_size_key", "small"},
          {"stamp/logo_path", "/gone/logo.png"},
          {"stamp/text_position_index", 8},
          {"stamp/logo_position_index", 9},
          {"stamp/grid_columns", 6},
          {"stamp/grid_rows", 6}},
         [](const AppSettings& a) {
             // All stored values differ from the defaults, so a field that was not copied from the
             // stamp would show its default and fail. Text and logo get different cells, 8 and 9,
             // so mixing them up fails as well.
             const pictorelle::TextStampPreset& t = a.stamp.stamp_presets.text;
             EXPECT_EQ(t.text, "夜景");
             EXPECT_EQ(t.opacity, 55);
             EXPECT_EQ(t.text_size_key, "large");
             EXPECT_EQ(t.text_color, "navy");
             EXPECT_EQ(t.position_index, 8);
             const pictorelle::LogoStampPreset& l = a.stamp.stamp_presets.logo;
             // The path is carried over as text; nothing here creates a file there.
             EXPECT_EQ(l.logo_path, "/gone/logo.png");
             // The stored opacity of 55 goes to the text preset and not to this one, in line with
             // the opacity belonging to the text stamp.
             EXPECT_EQ(l.opacity, 100);
             EXPECT_EQ(l.logo_size_key, "small");
             EXPECT_EQ(l.position_index, 9);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreOnDisk disk;
        // Writes straight to the store, because the values come as a vector and put takes an
        // initializer list. The sync after the loop does the rest of what put does.
        for (const auto& [key, value] : c.values) disk.store.setValue(key, value);
        disk.store.sync();
        const SettingsRead read = read_settings(disk.store, disk.known);
        // An ASSERT leaves the whole test, so the cases after a damaged one are not run. The
        // scoped trace names the case that stopped it.
        ASSERT_FALSE(read.damaged);
        c.check(read.settings);
    }
}

// Each field written and read back on its own, from the defaults; the rest must stay the defaults.
TEST(SettingsStoreRoundTrip, EveryFieldSurvivesAWriteAndARead) {
    using Change = std::function<void(AppSettings&, const StoreOnDisk&)>;
    // The change gets the disk as well as the settings, because real folder paths exist only once
    // the temporary folder of that case has been made.
    struct Case {
        const char* name;
        Change change;
    };
    const auto dir = [](const StoreOnDisk& d, const char* name) { return d.temp.path(name); };
    const std::vector<Case> cases = {
        {"geometry",
         [](AppSettings& a, const StoreOnDisk&) {
             // The length is given because the data contains a zero byte, and without it the array
             // would end after four bytes. It counts 5 bytes, the 8 letters and the last byte: 14.
             // The geometry has to come back as raw bytes, zero included.
             a.window_geometry = QByteArray("\x01\xd9\xd0\xcb\x00geometry\xff", 14);
         }},
        {"quality", [](AppSettings& a, const StoreOnDisk&) { a.quality = 42; }},
        {"title with a comma",
         [](AppSettings& a, const StoreOnDisk&) { a.title = QStringLiteral("夏祭り, 2026"); }},
        {"browser",
         [](AppSettings& a, const StoreOnDisk&) {
             // All three differ from the defaults and are among the accepted choices; anything
             // else would be replaced on reading and the comparison would fail.
             a.browser_sort_key = QStringLiteral("日付");
             a.browser_order_key = QStringLiteral("降順");
             a.browser_thumb_size = QStringLiteral("大");
         }},
        {"theme", [](AppSettings& a, const StoreOnDisk&) { a.theme_name = "light"; }},
        {"metadata", [](AppSettings& a, const StoreOnDisk&) { a.keep_metadata_enabled = true; }},
        {"long edge 800", [](AppSettings& a, const StoreOnDisk&) { a.resize_long_edge = 800; }},
        {"original size", [](AppSettings& a, const StoreOnDisk&) { a.resize_long_edge = 0; }},
        {"input folders",
         [dir](AppSettings& a, const StoreOnDisk& d) {
             // Both folders are made by StoreOnDisk. The flags have to be set with them, since a
             // folder that is not user-set is not written and would come back as the default.
             a.folders.input_dirs = {dir(d, "in1"), dir(d, "in2")};
             a.folders.input_dir_user_set = {true, true};
         }},
        {"one input folder",
         [dir](AppSettings& a, const StoreOnDisk& d) {
             // Changes the second slot alone, so a mix-up between the slots shows: the first must
             // stay the default and not user-set.
             a.folders.input_dirs[1] = dir(d, "in2");
             a.folders.input_dir_user_set[1] = true;
         }},
        {"output preset",
         [](AppSettings& a, const StoreOnDisk&) { a.folders.output_preset_key = "desktop"; }},
        {"custom output folder on a mounted drive",
         [dir](AppSettings& a, const StoreOnDisk& d) {
             a.folders.output_preset_key = "custom";
             a.folders.output_custom_dir = dir(d, "custom");
             // The device number has its top bit set, so it is larger than a signed 64-bit integer
             // can hold. It survives only if it is written and parsed as unsigned.
             a.folders.output_custom_fs = pictorelle::FolderFsIdentity{0xfedcba9876543210ULL, true};
         }},
        {"custom output folder inside a drive",
         [dir](AppSettings& a, const StoreOnDisk& d) {
             a.folders.output_preset_key = "custom";
             a.folders.output_custom_dir = dir(d, "custom");
             // The same kind of identity with the mount point flag off, so that the flag is shown
             // to be stored and not assumed from the presence of a device.
             a.folders.output_custom_fs = pictorelle::FolderFsIdentity{2049, false};
         }},
        {"custom output folder without its drive",
         [dir](AppSettings& a, const StoreOnDisk& d) {
             // No identity is set, and the read must keep it unknown instead of making up a device
             // number such as 0.
             a.folders.output_preset_key = "custom";
             a.folders.output_custom_dir = dir(d, "custom");
         }},
        {"subfolder",
         [](AppSettings& a, const StoreOnDisk&) {
             a.folders.subfolder_enabled = true;
             a.folders.subfolder_name = "out";
         }},
        {"text stamp",
         [](AppSettings& a, const StoreOnDisk&) {
             pictorelle::StampSettings& s = a.stamp;
             s.stamp_text_enabled = true;
             s.stamp_text = "札幌 2026 ©";
             s.stamp_opacity = 40;
             s.stamp_size_key = "xlarge";
             s.stamp_text_color = "burgundy";
             s.stamp_font_key = "meiryo";
             // Only the point is set, and the cell still says 35 here. The settling step below
             // moves it to the cell that holds the point: column 1 (1.2), row 5 (5.4), so 5 * 6 +
             // 1 = 31.
             s.stamp_text_position = {0.2, 0.9};
         }},
        {"logo stamp",
         [dir](AppSettings& a, const StoreOnDisk& d) {
             pictorelle::StampSettings& s = a.stamp;
             s.stamp_logo_enabled = true;
             // No such file is created, so the path must be returned as it was saved. Its folder
             // does exist.
             s.stamp_logo_path = d.temp.path("logos/mark.png");
             s.stamp_logo_dir = dir(d, "logos");
             s.logo_size_key = "large";
             // Close to a cell border: 0.33 * 6 = 1.98 is still column 1, and rounding instead of
             // cutting off would give column 2. With row 1 the cell is 7.
             s.stamp_logo_position = {0.33, 0.2};
         }},
        {"both stamps",
         [](AppSettings& a, const StoreOnDisk&) {
             a.stamp.stamp_text_enabled = true;
             a.stamp.stamp_logo_enabled = true;
             a.stamp.stamp_opacity = 70;
             // Both stamps are put on the same point, cell 21, which is not allowed to stay so.
             // The settling step below separates them, and the read must then return the separated
             // state without moving anything again.
             a.stamp.stamp_text_position = {0.5, 0.5};
             a.stamp.stamp_logo_position = {0.5, 0.5};
         }},
        {"presets",
         [](AppSettings& a, const StoreOnDisk&) {
             pictorelle::StampPresets& p = a.stamp.stamp_presets;
             // Cell 7 and the point (0.3, 0.65) disagree on purpose, as the point lies in row 3,
             // column 1, which is cell 19. A preset returns both as written; its cell is not
             // worked out again from the point as the stamp's is.
             p.text = {"春", 35, "small", "orange", "meiryo", 7, 0.3, 0.65};
             p.logo = {"/logos/old.png", 60, "large", 28, 0.75, 0.8};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreOnDisk disk;
        AppSettings settings = default_settings(disk.known);
        c.change(settings, disk);
        // What any state becomes once settled: the switches and cells follow the flags and points,
        // and the output folder follows the folder choices.
        pictorelle::recompute_stamp_switches(settings.stamp);
        // Without this step and the one above, the expected side would hold stale switches and
        // cells, while the read returns settled ones, and the stamp cases would fail although
        // nothing was lost.
        pictorelle::ensure_distinct_stamp_positions(settings.stamp);
        // Comes after the change, because the result depends on the preset, the custom folder and
        // the subfolder together.
        settings.folders.output_dir = pictorelle::effective_output_dir(settings.folders, disk.known);
        const SettingsRead read = disk.round_trip(settings);
        ASSERT_FALSE(read.damaged);
        expect_same_settings(read.settings, settings);
    }
}

// The remember switches: forgotten folders are not written and read as the defaults.
TEST(SettingsStoreRoundTrip, ForgottenFoldersAreDroppedWithTheirDrive) {
    StoreOnDisk disk;
    AppSettings settings = default_settings(disk.known);
    // A reference into settings, so the later changes to f are what the next round_trip writes.
    pictorelle::FolderSettings& f = settings.folders;
    f.input_dirs = {disk.temp.path("in1"), disk.temp.path("in2")};
    f.input_dir_user_set = {true, true};
    f.output_preset_key = "custom";
    f.output_custom_dir = disk.temp.path("custom");
    f.output_custom_fs = pictorelle::FolderFsIdentity{77, true};
    f.output_dir = pictorelle::effective_output_dir(f, disk.known);
    // The first write has the folders remembered. It puts the keys in the store, and the checks
    // further down could not show a removal without it.
    ASSERT_FALSE(disk.round_trip(settings).damaged);
    ASSERT_TRUE(disk.store.contains("paths/input_dir_1"));
    // The device number is kept as text.
    EXPECT_EQ(disk.store.value("paths/output_custom_device").toString(), "77");
    EXPECT_TRUE(disk.store.contains("paths/output_custom_mount_point"));

    f.remember_input_dirs = false;
    f.remember_output_dir = false;
    const SettingsRead read = disk.round_trip(settings);
    ASSERT_FALSE(read.damaged);
    // Switching the remembering off has to remove what an earlier write stored, not merely stop
    // writing it, or the paths would stay in the file.
    for (const char* key : {"paths/input_dir_1", "paths/input_dir_2", "paths/input_dir_user_set_1",
                            "paths/input_dir_user_set_2", "paths/output_dir"}) {
        EXPECT_FALSE(disk.store.contains(QString::fromLatin1(key))) << key;
    }
    const pictorelle::FolderSettings& r = read.settings.folders;
    // The switches themselves are still saved; if they were dropped too, the next start would read
    // them as on.
    EXPECT_FALSE(r.remember_input_dirs);
    EXPECT_FALSE(r.remember_output_dir);
    EXPECT_EQ(r.input_dirs[0], disk.known.pictures);
    EXPECT_EQ(r.input_dirs[1], disk.known.pictures);
    EXPECT_FALSE(r.input_dir_user_set[0]);
    EXPECT_FALSE(r.input_dir_user_set[1]);
    // The output folder is not remembered: preset, folder and its drive are all the defaults.
    EXPECT_EQ(r.output_preset_key, "downloads");
    EXPECT_EQ(r.output_custom_dir, disk.known.downloads);
    EXPECT_FALSE(r.output_custom_fs.has_value());
    EXPECT_EQ(r.output_dir, disk.known.downloads);

    // A drive identity left in the store by a remembered folder is ignored too.
    disk.put({{"paths/remember_output_dir", false},
              {"paths/output_preset_key", "custom"},
              {"paths/output_custom_dir", QString::fromStdString(disk.temp.path("custom"))},
              {"paths/output_custom_device", "77"},
              {"paths/output_custom_mount_point", true}});
    EXPECT_FALSE(read_settings(disk.store, disk.known).settings.folders.output_custom_fs);

    // A write without a drive identity removes an older one.
    f.remember_output_dir = true;
    // Remembering is on again here, so it is the missing identity alone that has to remove the
    // keys. The put above left both of them in the store, which gives the write something to
    // remove.
    f.output_custom_fs.reset();
    // The result is not needed; the checks look at the keys in the store itself.
    disk.round_trip(settings);
    EXPECT_FALSE(disk.store.contains("paths/output_custom_device"));
    EXPECT_FALSE(disk.store.contains("paths/output_custom_mount_point"));
}

TEST(SettingsStoreRead, DriveIdentityThatIsNoNumberIsUnknown) {
    // Blank text, a name, and a number with something after it. Each leaves the drive unknown
    // while the folder itself is kept, and none counts as damage, unlike the damaged integers
    // above.
    for (const char* device : {"", "sda1", "-1x", "  "}) {
        SCOPED_TRACE(device);
        StoreOnDisk disk;
        disk.put({{"paths/output_preset_key", "custom"},
                  {"paths/output_custom_dir", QString::fromStdString(disk.temp.path("custom"))},
                  {"paths/output_custom_device", device},
                  {"paths/output_custom_mount_point", true}});
        const SettingsRead read = read_settings(disk.store, disk.known);
        EXPECT_FALSE(read.damaged);
        EXPECT_FALSE(read.settings.folders.output_custom_fs.has_value());
        EXPECT_EQ(read.settings.folders.output_custom_dir, disk.temp.path("custom"));
    }
    StoreOnDisk disk;
    // Spaces around the number are accepted, and a missing mount point key reads as false. The
    // identity is read even though no custom folder is stored.
    disk.put({{"paths/output_custom_device", " 12 "}});
    const auto fs_identity = read_settings(disk.store, disk.known).settings.folders.output_custom_fs;
    ASSERT_TRUE(fs_identity.has_value());
    EXPECT_EQ(fs_identity->device, 12u);
    EXPECT_FALSE(fs_identity->mount_point);
}

TEST(SettingsStoreRead, RememberedInputFoldersThatAreGoneOrBlank) {
    StoreOnDisk disk;
    // One slot names a folder that does not exist, the other holds nothing but spaces. Both fall
    // back to the pictures folder; the difference is in whether the flag survives.
    disk.put({{"paths/input_dir_user_set_1", true},
              {"paths/input_dir_1", QString::fromStdString(disk.temp.path("gone"))},
              {"paths/input_dir_user_set_2", true},
              {"paths/input_dir_2", "   "}});
    const pictorelle::FolderSettings f = read_settings(disk.store, disk.known).settings.folders;
    // A folder that has gone stays user-set, so that it is tried again later.
    EXPECT_TRUE(f.input_dir_user_set[0]);
    EXPECT_EQ(f.input_dirs[0], disk.known.pictures);
    // A blank path leaves nothing to try again, so this slot goes back to not chosen.
    EXPECT_FALSE(f.input_dir_user_set[1]);
    EXPECT_EQ(f.input_dirs[1], disk.known.pictures);
}

// ---- the store seen from the window ----

// The window's own store, read afresh.
QSettings& store() {
    // Each call destroys the object of the call before, so a reference kept from an earlier call
    // dangles. Use the result at once, or hold it only while store() is not called again.
    static QSettings* s = nullptr;
    delete s;
    s = new QSettings(QString::fromUtf8(pictorelle::SETTINGS_ORG.data()),
                      QString::fromUtf8(pictorelle::SETTINGS_APP.data()));
    return *s;
}

void put(std::initializer_list<std::pair<const char*, QVariant>> values) {
    // The reference is taken once and reused, since calling store() inside the loop would delete
    // the object being filled. Call put before the window is built: the window takes its settings
    // from the store as it starts.
    QSettings& s = store();
    for (const auto& [key, value] : values) s.setValue(QString::fromUtf8(key), value);
    s.sync();
}

void drain_events() {
    // Several passes, because handling one event can post another that a single pass might leave
    // behind.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// What the store file holds on disk right now, whatever any store object has pending.
// Making a QSettings object syncs the store's shared cache to disk, so the first call must come
// before any change a test means to find unsynced (the name is kept from then on).
QByteArray store_file_bytes() {
    static const QString name = QSettings(QString::fromUtf8(pictorelle::SETTINGS_ORG.data()),
                                          QString::fromUtf8(pictorelle::SETTINGS_APP.data()))
                                    .fileName();
    QFile file(name);
    // A file that does not exist or cannot be opened gives empty bytes, so a check that some text
    // is not on disk also passes when there is no file yet.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool quit_window(MainWindow& window) {
    // The recorder has to be in place before close, which may ask whether to quit; the answer is
    // set to yes beforehand so that no real dialog waits for input. The return value is false if
    // the window refused to close.
    auto log = record_dialogs(window);
    log->quit_answer = true;
    return window.close();
}

TEST(SettingsStore, FirstStartUsesTheBuiltInDefaults) {
    MainWindow window;
    // Attached before the events are handled, because the warning about a reset store arrives
    // through the event loop after construction. Draining first would miss it, or show a real
    // dialog.
    auto log = record_dialogs(window);
    drain_events();
    EXPECT_TRUE(log->warnings.empty());
    // With no saved geometry the size is worked out from the screen area passed in, which makes it
    // independent of the machine running the test.
    window.place_on_screen(QRect(0, 0, 3840, 2112));
    EXPECT_EQ(window.size(), QSize(2580, 1783));
    EXPECT_EQ(find_widget<QSpinBox>(window, "spin_quality")->value(), 85);
    EXPECT_EQ(find_widget<QLineEdit>(window, "edit_title")->text(), QString());
    EXPECT_EQ(window.theme().name(), "dark");
    EXPECT_EQ(window.conversion().resize_long_edge(), 1200);
    const pictorelle::StampSettings& stamp = window.stamps().settings();
    EXPECT_FALSE(stamp.stamp_text_enabled);
    EXPECT_FALSE(stamp.stamp_logo_enabled);
    EXPECT_EQ(stamp.stamp_text_position_index, 35);
    EXPECT_EQ(stamp.stamp_logo_position_index, 0);
    EXPECT_EQ(stamp.stamp_text_position, (pictorelle::NormalizedPosition{11.0 / 12, 11.0 / 12}));
    // A preset missing from the store starts from the loaded stamp itself.
    EXPECT_EQ(stamp.stamp_presets.text.position_index, 35);
    EXPECT_EQ(stamp.stamp_presets.logo.position_index, 0);
    EXPECT_EQ(window.folders().settings().subfolder_name, "webp");
    // Building the window writes nothing.
    EXPECT_TRUE(store().allKeys().isEmpty());
}

TEST(SettingsStore, QuitSavesAtOnceAndTheNextStartRestores) {
    // Declared outside the block because it is compared after the window is gone. The block ends
    // the first window before the second one starts, as with two runs of the program.
    QByteArray geometry;
    {
        MainWindow window;
        window.resize(1500, 900);
        find_widget<QSpinBox>(window, "spin_quality")->setValue(70);
        // The ASCII ending gives the raw search of the file below something to find however the
        // Japanese part is encoded.
        find_widget<QLineEdit>(window, "edit_title")->setText(QStringLiteral("夏祭り-closing"));
        window.set_theme(QStringLiteral("light"));
        // No events are handled between the changes and this close, so the delayed flush has had
        // no chance to run. Whatever is on disk afterwards was put there by quitting.
        ASSERT_TRUE(quit_window(window));
        // On disk before any timer could have run.
        EXPECT_TRUE(store_file_bytes().contains("closing")) << store_file_bytes().constData();
        geometry = window.saveGeometry();
    }
    EXPECT_EQ(store().value("window/geometry").toByteArray(), geometry);
    EXPECT_EQ(store().value("stamp/mode").toString(), "none");
    EXPECT_EQ(store().value("stamp_presets/text/position_index").toInt(), 35);
    // Remembering is on, but no folder was chosen, so no path is written. Storing the default
    // would fix it in place as if the user had picked it.
    EXPECT_FALSE(store().contains("paths/input_dir_1"));

    MainWindow again;
    auto log = record_dialogs(again);
    drain_events();
    EXPECT_TRUE(log->warnings.empty());
    EXPECT_EQ(find_widget<QSpinBox>(again, "spin_quality")->value(), 70);
    EXPECT_EQ(find_widget<QLineEdit>(again, "edit_title")->text(),
              QStringLiteral("夏祭り-closing"));
    EXPECT_EQ(again.theme().name(), "light");
    // The area is larger than 1500 x 900, so the saved size is used as it is, and not the size a
    // first start would work out.
    again.place_on_screen(QRect(0, 0, 1920, 1040));
    EXPECT_EQ(again.size(), QSize(1500, 900));
}

// The older layouts read above reach the window's stamp state.
TEST(SettingsStore, OlderSingleStampLayoutIsCarriedOver) {
    // The same values as the first older layout case above, this time followed through the window,
    // whose own controls could still change what was read.
    put({{"stamp/enabled", true}, {"stamp/kind", "logo"}, {"stamp/position_index", 5}});
    MainWindow window;
    const pictorelle::StampSettings& stamp = window.stamps().settings();
    EXPECT_TRUE(stamp.stamp_logo_enabled);
    EXPECT_FALSE(stamp.stamp_text_enabled);
    EXPECT_TRUE(stamp.stamp_enabled);
    EXPECT_EQ(stamp.stamp_kind, "logo");
    EXPECT_EQ(stamp.stamp_text_position_index, 14);
    EXPECT_EQ(stamp.stamp_logo_position_index, 15);
    EXPECT_EQ(stamp.stamp_text_position, (pictorelle::NormalizedPosition{5.0 / 12, 5.0 / 12}));
    EXPECT_EQ(stamp.stamp_logo_position, (pictorelle::NormalizedPosition{7.0 / 12, 5.0 / 12}));
}

TEST(SettingsStore, StoredPositionsWinOverTheirCells) {
    put({{"stamp/text_position_index", 3},
         {"stamp/text_position_x", "0.1"},
         {"stamp/text_position_y", 1.7},
         {"stamp/logo_position_x", "left"}});
    MainWindow window;
    const pictorelle::StampSettings& stamp = window.stamps().settings();
    EXPECT_EQ(stamp.stamp_text_position, (pictorelle::NormalizedPosition{0.1, 1.0}));
    EXPECT_EQ(stamp.stamp_text_position_index, 30);
    EXPECT_EQ(stamp.stamp_logo_position_index, 0);
    EXPECT_EQ(stamp.stamp_logo_position, (pictorelle::NormalizedPosition{1.0 / 12, 1.0 / 12}));
}

TEST(SettingsStore, AnIntegerThatDoesNotParseResetsEverything) {
    // One bad number next to three values that are readable on their own. All four have to be
    // gone, as keeping some would leave a mix of stored values and defaults.
    put({{"main/quality", "85.0"},
         {"main/title", "kept?"},
         {"app/theme", "light"},
         {"paths/subfolder_name", "out"}});
    MainWindow window;
    auto log = record_dialogs(window);
    drain_events();
    // An ASSERT, because the next lines read the first entry and would run past an empty list.
    ASSERT_EQ(log->warnings.size(), 1u);
    EXPECT_EQ(log->warnings[0].title, QStringLiteral("設定を初期化しました"));
    EXPECT_EQ(log->warnings[0].text,
              QStringLiteral("設定の読み込みに失敗したため、初期値で起動しました。"));
    EXPECT_EQ(find_widget<QSpinBox>(window, "spin_quality")->value(), 85);
    EXPECT_EQ(find_widget<QLineEdit>(window, "edit_title")->text(), QString());
    EXPECT_EQ(window.theme().name(), "dark");
    EXPECT_EQ(window.folders().settings().subfolder_name, "webp");
    // The built-in presets, not ones taken from the loaded stamp.
    const pictorelle::StampSettings& stamp = window.stamps().settings();
    EXPECT_EQ(stamp.stamp_presets.text.position_index, 15);
    EXPECT_EQ(stamp.stamp_presets.text.position_x, 7.0 / 12);
    // The broken store is emptied, on disk too.
    EXPECT_TRUE(store().allKeys().isEmpty());
    EXPECT_FALSE(store_file_bytes().contains("kept?"));
}

TEST(SettingsStore, ValuesOutsideTheirListsAreReplacedOneByOne) {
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
    drain_events();
    EXPECT_TRUE(log->warnings.empty());
    EXPECT_EQ(find_widget<QSpinBox>(window, "spin_quality")->value(), 60);
    EXPECT_EQ(window.conversion().resize_long_edge(), 1200);
    EXPECT_EQ(window.theme().name(), "dark");
    EXPECT_EQ(window.folders().settings().output_preset_key, "downloads");
    // The browser choices are taken from the settings the window would save now, which covers the
    // way into the window and back out.
    const AppSettings current = window.current_settings();
    EXPECT_EQ(current.browser_sort_key, QStringLiteral("サイズ"));
    EXPECT_EQ(current.browser_order_key, QStringLiteral("昇順"));
    // "auto" reads as "yugothic"; the font box then decides: here "yugothic" shares its face with
    // "meiryo" and is not offered, so the first offered font is taken.
    const pictorelle::StampSettings& stamp = window.stamps().settings();
    EXPECT_EQ(stamp.stamp_font_key, pictorelle::preferred_stamp_font_key());
    // The read on its own leaves "teal" in place; it is replaced once the window shows it, so the
    // two tests expect different values for the same store.
    EXPECT_EQ(stamp.stamp_text_color, "white");
    EXPECT_EQ(stamp.stamp_opacity, 100);  // only the logo stamp is on
    EXPECT_EQ(stamp.stamp_presets.text.text_size_key, "medium");
}

TEST(SettingsStore, BooleansStoredAsText) {
    // The same values as in the store test above. Here they must also reach the parts of the
    // window that own them: stamps, conversion and folders.
    put({{"stamp/text_enabled", "Yes"},
         {"processing/keep_metadata", " on "},
         {"paths/remember_output_dir", "0"},
         {"paths/remember_input_dirs", "maybe"},
         {"paths/subfolder_enabled", "maybe"}});
    MainWindow window;
    EXPECT_TRUE(window.stamps().settings().stamp_text_enabled);
    EXPECT_TRUE(window.conversion().keep_metadata_enabled());
    EXPECT_FALSE(window.folders().settings().remember_output_dir);
    EXPECT_TRUE(window.folders().settings().remember_input_dirs);
    EXPECT_FALSE(window.folders().settings().subfolder_enabled);
}

TEST(SettingsStore, TypingSavesEveryKeystrokeAndFlushesOnce) {
    MainWindow window;
    // Work left over from the start is done before the counters are read, so it is not counted as
    // part of the typing.
    drain_events();
    // Called for its side effect alone: it makes the first, syncing call now, while there is
    // nothing unsynced to hide.
    store_file_bytes();
    auto* title = find_widget<QLineEdit>(window, "edit_title");
    ASSERT_NE(title, nullptr);
    const int saves_before = window.settings_save_count();
    const int flushes_before = window.settings_flush_count();
    for (const char c : QByteArray("hanabi2026")) {
        if (c == '\0') break;
        // The key code is 0 because the line edit inserts the text carried by the event; the code
        // is not needed for plain characters.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
        // sendEvent delivers directly and does not run the event loop, so no timer can fire
        // between the keystrokes.
        QApplication::sendEvent(title, &press);
    }
    EXPECT_EQ(title->text(), "hanabi2026");
    // Ten characters give ten saves. A save only updates the store in memory, while a flush is
    // what takes it to disk; the two counters keep them apart.
    EXPECT_EQ(window.settings_save_count() - saves_before, 10);
    // Not on disk yet: the flush waits for the typing to stop.
    EXPECT_EQ(window.settings_flush_count(), flushes_before);
    EXPECT_FALSE(store_file_bytes().contains("hanabi2026"));

    // Waiting runs the event loop, which lets the timer fire. It returns as soon as a flush is
    // counted; the ten seconds are just the upper limit on a slow machine.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.settings_flush_count() > flushes_before; }, 10000));
    drain_events();
    // The ten saves must share a single flush. Handling events once more before this check gives a
    // second one the chance to show itself.
    EXPECT_EQ(window.settings_flush_count() - flushes_before, 1);
    EXPECT_TRUE(store_file_bytes().contains("hanabi2026"));
}

TEST(SettingsStore, RememberedInputFoldersSurviveAndForgottenOnesAreRemoved) {
    put({{"paths/input_dir_user_set_1", true},
         {"paths/input_dir_1", QCoreApplication::applicationDirPath()},
         {"paths/input_dir_user_set_2", true},
         {"paths/input_dir_2", "   "}});
    MainWindow window;
    EXPECT_TRUE(window.folders().settings().input_dir_user_set[0]);
    EXPECT_EQ(window.folders().input_dir(0), QCoreApplication::applicationDirPath());
    EXPECT_FALSE(window.folders().settings().input_dir_user_set[1]);

    // A copy is changed and handed back through apply_settings, so the folders part takes on the
    // new switch the way it takes on any other change.
    pictorelle::FolderSettings folders = window.folders().settings();
    folders.remember_input_dirs = false;
    window.folders().apply_settings(folders);
    window.save_settings();
    // The save updates the store and the flush takes it to disk, so the checks below see the
    // removal and not just the window's own state.
    window.flush_settings();
    EXPECT_FALSE(store().contains("paths/input_dir_1"));
    EXPECT_FALSE(store().contains("paths/input_dir_user_set_1"));
}

TEST(SettingsStore, ASaveWritesEveryKeyAndDropsTheOlderOnes) {
    // One key that a save has to remove and one that it has to leave alone.
    put({{"processing/exif_enabled", true}, {"stamp/grid_columns", 4}});
    MainWindow window;
    // Changing the value is what triggers the save, as there is no save call here. It has to
    // differ from the default 85, since setting a spin box to its current value signals no change.
    find_widget<QSpinBox>(window, "spin_quality")->setValue(64);
    window.flush_settings();
    QStringList keys = store().allKeys();
    keys.sort();
    // The whole key set is compared, so a key added to or dropped from a save must be changed here
    // too. The input folder paths and the drive identity are absent because no folder was chosen;
    // the two user-set flags are written even so.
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
    // Both lists are sorted the same way because the order in which the store returns its keys is
    // of no interest here.
    expected.sort();
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(store().value("main/quality").toInt(), 64);
    // No text cell was stored, so the last one is used and written in the numbering of the 6 x 6
    // grid.
    EXPECT_EQ(store().value("stamp/text_position_index").toInt(), 35);
}

}  // namespace
