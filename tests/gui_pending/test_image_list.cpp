/*
 * Checks how the main window's image list takes files in, orders them, tracks their checks and
 * lets them go. Tests write small images into a temporary directory, pass the paths to
 * add_files(), and compare window.files with the rows of the list widget, which must match one to
 * one. Checks, crops and rotations are looked up by the key that key() computes from a path, so
 * they do not depend on row numbers. The fixture does not show the window: tests call its methods,
 * click its buttons or set check states directly. Warnings end up in log, where their titles and
 * texts are compared.
 */
#include <gtest/gtest.h>

// libvips (through GLib) must come before Qt, whose "signals" macro breaks GLib headers.
// clang-format off
#include "tests/core/fixtures.h"
// clang-format on

#include <QListWidget>
#include <QPushButton>
#include <filesystem>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "core/common/format.h"
#include "core/intake/paths.h"
#include "intake/file_list_widget.h"
#include "recording_dialogs.h"

namespace {

namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The form in which the window stores a path in an item's UserRole data and in its sets and maps.
// Looking up a plain path there could miss.
QString key(const std::string& path) {
    return q(pictorelle::path_key(path));
}

class ImageListTest : public ::testing::Test {
  protected:
    ImageListTest() : log(record_dialogs(window)) {}

    // A small JPEG whose list date is `day` (seconds offset via the file time).
    std::string image(const std::string& name, double day) {
        const std::string path = fx::write_image(temp.path(name), 8, 6);
        // Set after writing, since writing the file would reset its time. Day 1, for example,
        // gives 1,600,086,400 seconds; fractions of a day work too.
        fx::set_mtime(path, 1'600'000'000.0 + day * 86400.0);
        return path;
    }

    QStringList names() const {
        QStringList out;
        // Reads the window's own list of paths, while row_texts() reads the widget, so comparing
        // the two shows whether they are in step.
        for (const QString& path : window.files) {
            out << q(pictorelle::file_name_of(path.toStdString()));
        }
        return out;
    }

    QStringList row_texts() const {
        QStringList out;
        for (int row = 0; row < window.listw->count(); ++row)
            out << window.listw->item(row)->text();
        return out;
    }

    // Finds the row by key, since the row text may carry a suffix after the file name. Setting the
    // state makes the widget report an item change, through which the window updates
    // checked_file_keys. An unlisted path fails the test without stopping it.
    void check(const std::string& path, bool on = true) {
        for (int row = 0; row < window.listw->count(); ++row) {
            QListWidgetItem* item = window.listw->item(row);
            if (item->data(Qt::UserRole).toString() == key(path)) {
                item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
                return;
            }
        }
        ADD_FAILURE() << "no row for " << path;
    }

    // Declared first so that the directory outlives the window, which holds paths into it.
    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log;
};

TEST_F(ImageListTest, AddsInDateOrderOnceEachAndMakesTheOldestCurrent) {
    // EXIF shooting dates win over file times; names are deliberately out of date order.
    const std::string a = fx::write_image(temp.path("a.jpg"), 8, 6,
                                          {{"exif-ifd2-DateTimeOriginal", "2020:03:01 10:00:00"}});
    const std::string b = fx::write_image(temp.path("b.jpg"), 8, 6,
                                          {{"exif-ifd2-DateTimeOriginal", "2019:01:01 10:00:00"}});
    const std::string c = fx::write_image(temp.path("c.png"), 8, 6);
    fx::set_mtime(c, 1'500'000'000.0);  // 2017
    // Equal file times, later than both shooting dates. If file times decided, a and b would tie
    // and stay in the order given: c, a, b instead of c, b, a.
    for (const std::string& path : {a, b}) fx::set_mtime(path, 1'700'000'000.0);

    // a is given twice in one call and must still get a single row.
    window.add_files({q(a), q(b), q(c), q(a)});
    EXPECT_EQ(names(), QStringList({"c.png", "b.jpg", "a.jpg"}));
    EXPECT_EQ(row_texts(), names());
    EXPECT_EQ(window.listw->currentRow(), 0);
    EXPECT_TRUE(log->warnings.empty());

    // The same files again, spelled differently, add nothing and say nothing.
    const std::string respelled = temp.dir().string() + "//./b.jpg";
    // The extra "//./" changes the text of the path but not the file it leads to, so its key
    // matches the listed one.
    window.add_files({q(respelled), q(a)});
    EXPECT_EQ(names(), QStringList({"c.png", "b.jpg", "a.jpg"}));
    EXPECT_TRUE(log->warnings.empty());

    for (int row = 0; row < window.listw->count(); ++row) {
        QListWidgetItem* item = window.listw->item(row);
        // Row i must stand for files[i]; code that goes from a row to a path relies on this.
        EXPECT_EQ(item->data(Qt::UserRole).toString(), key(window.files[row].toStdString()));
        EXPECT_TRUE(item->flags().testFlag(Qt::ItemIsUserCheckable));
        EXPECT_EQ(item->checkState(), Qt::Unchecked);
    }
}

TEST_F(ImageListTest, KeepsTheRowPositionAndEqualDatesKeepTheirOrder) {
    const std::string d1 = image("d1.jpg", 1), d2 = image("d2.jpg", 2), d3 = image("d3.jpg", 3);
    window.add_files({q(d3), q(d1), q(d2)});
    // Row 2 is d3 here. After d0 is put in front, row 2 is d2, so the position is kept and the
    // current image changes.
    window.listw->setCurrentRow(2);
    // An older image shifts every row down; the current row stays row 2.
    const std::string d0 = image("d0.jpg", 0);
    window.add_files({q(d0)});
    EXPECT_EQ(names(), QStringList({"d0.jpg", "d1.jpg", "d2.jpg", "d3.jpg"}));
    EXPECT_EQ(window.listw->currentRow(), 2);

    // Same date: listed ones keep their place, new ones follow in the order given.
    const std::string x = image("x.jpg", 2), w = image("w.jpg", 2);
    // Both share day 2 with d2. They land after it and before d3, with x ahead of w as given,
    // although w comes first by name.
    window.add_files({q(x), q(w)});
    EXPECT_EQ(names(), QStringList({"d0.jpg", "d1.jpg", "d2.jpg", "x.jpg", "w.jpg", "d3.jpg"}));
}

TEST_F(ImageListTest, RefusedFilesAreNamedAndNothingListedChanges) {
    const std::string good = image("good.jpg", 1);
    window.add_files({q(good)});
    // Gives the listed image a check, so that the end of this step can show that a refused batch
    // leaves it alone.
    check(good);
    ASSERT_EQ(window.listw->currentRow(), 0);

    // These files have image extensions but unsuitable content, so the extension alone does not
    // get a file listed.
    const std::string text_png = fx::write_bytes(temp.path("notes.png"), "just some text\n");
    const std::string svg_jpg = fx::write_bytes(
        temp.path("vector.jpg"),
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"></svg>");
    const std::string truncated = temp.path("cut.jpg");
    {
        const std::string whole = fx::read_bytes(image("whole.jpg", 5));
        // Keeps only the first 20 bytes, so the file starts like a JPEG but has no complete image.
        fx::write_bytes(truncated, whole.substr(0, 20));
    }
    // Silently skipped: a folder, a text file, a missing file.
    std::filesystem::create_directory(temp.path("folder.jpg"));
    const std::string txt = fx::write_bytes(temp.path("readme.txt"), "hello");

    window.add_files({q(text_png), q(temp.path("folder.jpg")), q(txt), q(svg_jpg),
                      q(temp.path("missing.jpg")), q(truncated)});
    // One warning covers the whole batch. It names the refused files in the order given and leaves
    // out the skipped ones.
    ASSERT_EQ(log->warnings.size(), 1u);
    EXPECT_EQ(log->warnings[0].title, "読めない画像を除外しました");
    EXPECT_EQ(log->warnings[0].text,
              "次の画像は読み込めないため除外しました。\nnotes.png、vector.jpg、cut.jpg");
    EXPECT_EQ(names(), QStringList({"good.jpg"}));
    EXPECT_EQ(window.listw->count(), 1);
    EXPECT_EQ(window.listw->currentRow(), 0);
    EXPECT_TRUE(window.checked_file_keys.contains(key(good)));

    // More than three: the first three, then " ほか".
    log->warnings.clear();
    std::vector<std::string> bad;
    QStringList given;
    for (const char* name : {"b1.png", "b2.png", "b3.png", "b4.png"}) {
        given << q(fx::write_bytes(temp.path(name), "not an image"));
    }
    window.add_files(given);
    ASSERT_EQ(log->warnings.size(), 1u);
    EXPECT_EQ(log->warnings[0].text,
              "次の画像は読み込めないため除外しました。\nb1.png、b2.png、b3.png ほか");
}

TEST_F(ImageListTest, OversizedImagesAreRefusedWithTheirNotes) {
    // 8000 x 5000 is exactly the pixel limit; a flat image keeps the file tiny.
    const std::string big = temp.path("big.png");
    vips::VImage::black(8000, 5000).cast(VIPS_FORMAT_UCHAR).pngsave(big.c_str());
    // A small image padded to exactly the byte limit (decoders ignore the tail).
    const std::string heavy = image("heavy.jpg", 1);
    // 80 x 1024 x 1024 = 83,886,080 bytes. The limit itself is already refused, while light.jpg,
    // one byte smaller, is accepted.
    fx::resize_file(heavy, 83'886'080);
    const std::string light = image("light.jpg", 2);
    fx::resize_file(light, 83'886'079);

    window.add_files({q(big), q(heavy), q(light)});
    ASSERT_EQ(log->warnings.size(), 1u);
    EXPECT_EQ(log->warnings[0].title, "大きい画像を除外しました");
    // Computed from the file on disk, because the size of a PNG depends on how it was compressed.
    // The size of heavy.jpg is fixed by the padding, so it can be written out.
    const QString size =
        q(pictorelle::format_size(static_cast<std::int64_t>(pictorelle::safe_file_size(big))));
    EXPECT_EQ(log->warnings[0].text,
              "極端に大きい画像は安全のため追加しませんでした。\n4,000万ピクセル以上、または "
              "80MB 以上の画像は既定で除外します。\n\nbig.png (8000x5000 / " +
                  size + ")\nheavy.jpg (8x6 / 80.0 MB)");
    EXPECT_EQ(names(), QStringList({"light.jpg"}));
}

TEST_F(ImageListTest, ChecksToggleAllAndTheButtonsFollow) {
    const std::string a = image("a.jpg", 1), b = image("b.jpg", 2), c = image("c.jpg", 3);
    // With an empty list there is nothing to check or remove, so both buttons start disabled.
    EXPECT_FALSE(window.btn_check_all_files->isEnabled());
    EXPECT_FALSE(window.btn_remove_checked_files->isEnabled());
    window.add_files({q(a), q(b), q(c)});
    EXPECT_TRUE(window.btn_check_all_files->isEnabled());
    EXPECT_EQ(window.btn_check_all_files->text(), "すべてを選択");
    EXPECT_FALSE(window.btn_remove_checked_files->isEnabled());

    check(b);
    // The set follows from the item change alone; the test does not touch it.
    EXPECT_EQ(window.checked_file_keys, QSet<QString>({key(b)}));
    EXPECT_TRUE(window.btn_remove_checked_files->isEnabled());

    // Some checked: check all. All checked: uncheck all.
    window.btn_check_all_files->click();
    // Only b was checked, so the first click completes the selection rather than clearing it. The
    // second click finds all three checked and clears them.
    EXPECT_EQ(window.checked_file_count(), 3);
    EXPECT_EQ(window.btn_check_all_files->text(), "すべてを解除");
    for (int row = 0; row < 3; ++row) EXPECT_EQ(window.listw->item(row)->checkState(), Qt::Checked);
    window.btn_check_all_files->click();
    EXPECT_TRUE(window.checked_file_keys.isEmpty());
    EXPECT_EQ(window.btn_check_all_files->text(), "すべてを選択");
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(window.listw->item(row)->checkState(), Qt::Unchecked);

    // Removing with nothing checked changes nothing.
    window.remove_checked_files();
    EXPECT_EQ(window.files.size(), 3);

    // A label change arrives as an item change too and only re-reads the check.
    window.crops.insert(key(c), CropRect{0, 0, 4, 4});
    // Row 2 is c, the newest. setText() raises the same item change signal as a check does, so the
    // handler must not take it for a new check.
    window.listw->item(2)->setText(window.list_item_label(q(c)));
    EXPECT_EQ(window.listw->item(2)->text(), "c.jpg  [トリミング済み]");
    EXPECT_TRUE(window.checked_file_keys.isEmpty());
}

TEST_F(ImageListTest, RemovingKeepsTheRowPositionAndForgetsState) {
    const std::string a = image("a.jpg", 1), b = image("b.jpg", 2), c = image("c.jpg", 3),
                      d = image("d.jpg", 4);
    window.add_files({q(a), q(b), q(c), q(d)});
    // All four images get state, so an entry missing later was dropped by the removal and one
    // still there was kept.
    for (const std::string& path : {a, b, c, d}) {
        window.crops.insert(key(path), CropRect{1, 1, 4, 4});
        window.rotations.insert(key(path), 90);
    }

    struct Case {
        const char* name;
        int current_row;
        std::vector<std::string> to_remove;
        QStringList left;
        // The row that is current after the removal, counted in the shortened list.
        int expected_row;
    };
    // Current kept: it stays current. Current removed: its row's new occupant, or row 0 past the
    // end.
    const std::vector<Case> cases = {
        {"current kept", 2, {b}, {"a.jpg", "c.jpg", "d.jpg"}, 1},
        {"current removed", 1, {c}, {"a.jpg", "d.jpg"}, 1},
        {"last row removed", 1, {d}, {"a.jpg"}, 0},
    };
    // The cases build on each other, each starting from the list the last one left. From a, b, c,
    // d with c current, removing b moves c to row 1. Removing c then puts d in row 1. Removing d
    // leaves only a, so row 1 no longer exists and row 0 becomes current. Reordering the cases
    // would break their expected values.
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        window.listw->setCurrentRow(tc.current_row);
        for (const std::string& path : tc.to_remove) check(path);
        window.remove_checked_files();
        EXPECT_EQ(names(), tc.left);
        EXPECT_EQ(row_texts().size(), tc.left.size());
        EXPECT_EQ(window.listw->currentRow(), tc.expected_row);
        for (const std::string& path : tc.to_remove) {
            EXPECT_FALSE(window.crops.contains(key(path)));
            EXPECT_FALSE(window.rotations.contains(key(path)));
            EXPECT_TRUE(std::filesystem::exists(path)) << "sources stay on disk";
        }
        EXPECT_TRUE(window.checked_file_keys.isEmpty());
        EXPECT_FALSE(window.btn_remove_checked_files->isEnabled());
    }
    // Images that stay listed keep their crops.
    EXPECT_TRUE(window.crops.contains(key(a)));

    // Removes the last image, which must leave an empty list and disable the check-all button
    // again.
    check(a);
    window.remove_checked_files();
    EXPECT_TRUE(window.files.isEmpty());
    EXPECT_EQ(window.listw->count(), 0);
    EXPECT_FALSE(window.btn_check_all_files->isEnabled());
}

TEST_F(ImageListTest, OnlyTemporaryPastedFilesAreDeleted) {
    const std::string pasted = image("pasted_1.png", 1), kept = image("own.jpg", 2),
                      other = image("other.jpg", 3);
    window.add_files({q(pasted), q(kept), q(other)});
    // Membership in this set is what lets a removal delete the file from disk. The name
    // pasted_1.png plays no part: other.jpg is deleted below once its key is in the set.
    window.temporary_pasted_files.insert(key(pasted));
    check(pasted);
    check(kept);
    window.remove_checked_files();
    EXPECT_FALSE(std::filesystem::exists(pasted));
    EXPECT_TRUE(std::filesystem::exists(kept));
    // The key goes along with the file, so no entry is left for a path that has been deleted.
    EXPECT_TRUE(window.temporary_pasted_files.isEmpty());

    window.temporary_pasted_files.insert(key(other));
    window.crops.insert(key(other), CropRect{0, 0, 2, 2});
    // This key belongs to no listed image, so clear_all() has to empty the whole map; dropping the
    // entries of the listed files would leave it behind.
    window.drafts.insert(q("stale-key"), CropRect{0, 0, 2, 2});
    check(other);
    window.clear_all();
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_TRUE(window.files.isEmpty());
    EXPECT_EQ(window.listw->count(), 0);
    EXPECT_TRUE(window.crops.isEmpty());
    EXPECT_TRUE(window.drafts.isEmpty());
    EXPECT_TRUE(window.checked_file_keys.isEmpty());
    EXPECT_FALSE(window.btn_check_all_files->isEnabled());
}

TEST_F(ImageListTest, WarnsFromThreeHundredImagesOnwardAfterTheRowsShow) {
    const std::string seed = image("seed.png", 0);
    QStringList many;
    for (int i = 0; i < 299; ++i) {
        const std::string copy = temp.path("copy" + std::to_string(i) + ".png");
        // The copies have identical content but different paths. Duplicates are recognised by
        // path, so all 299 are listed.
        std::filesystem::copy_file(seed, copy);
        many << q(copy);
    }
    window.add_files(many);
    EXPECT_EQ(window.files.size(), 299);
    EXPECT_TRUE(log->warnings.empty());

    // The 300th image. The warning starts at exactly this count, as 299 gave none.
    window.add_files({q(seed)});
    ASSERT_EQ(log->warnings.size(), 1u);
    EXPECT_EQ(log->warnings[0].title, "画像枚数が多いです");
    EXPECT_EQ(log->warnings[0].text,
              "現在 300 枚あります。環境によっては動作が重くなる場合があります。");
    EXPECT_EQ(window.listw->count(), 300);

    // Every later addition warns again; one that adds nothing does not.
    window.add_files({q(seed)});
    // seed is already listed, so the count stays at 300 and no second warning comes.
    EXPECT_EQ(log->warnings.size(), 1u);
    window.add_files({q(image("late.jpg", 9))});
    ASSERT_EQ(log->warnings.size(), 2u);
    EXPECT_EQ(log->warnings[1].text,
              "現在 301 枚あります。環境によっては動作が重くなる場合があります。");
}

}  // namespace
