/*
 * Checks the main window's image list from the outside: files go in through add_files() or a
 * paste, and the tests compare the list object, the row widgets, the buttons and the recorded
 * warnings. Adding is asynchronous, so add_files() returns before anything is listed and
 * wait_for_adds() has to run before results are read. Rows are matched by path key, and file times
 * or EXIF dates decide their order. The later tests leave out the wait on purpose, to look at adds
 * that are still queued or underway.
 */
#include <gtest/gtest.h>

// libvips (through GLib) must come before Qt, whose "signals" macro breaks GLib headers.
// clang-format off
#include "tests/core/fixtures.h"
// clang-format on

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "adding_wait.h"
#include "app/main_window.h"
#include "core/common/format.h"
#include "core/intake/paths.h"
#include "intake/file_list_widget.h"
#include "intake/image_list.h"
#include "intake/paste.h"
#include "local_data_folder.h"
#include "recording_dialogs.h"
#include "window_widgets.h"

namespace {

namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The key identifies a file independently of how its path is spelled. Rows carry it under
// Qt::UserRole, so comparisons with row data have to use it and not the raw path.
QString key(const std::string& path) {
    return q(pictorelle::path_key(path));
}

class ImageListTest : public ::testing::Test {
  protected:
    // record_dialogs() needs the finished window, which holds because window is declared before
    // log. Warnings then land in the log, where tests count them and read their text.
    ImageListTest() : log(record_dialogs(window)) {}

    // A small JPEG whose list date is `day` (seconds offset via the file time).
    std::string image(const std::string& name, double day) {
        const std::string path = fx::write_image(temp.path(name), 8, 6);
        // Day 0 is 1,600,000,000 and each day adds 86,400 seconds, so day 2 is 1,600,172,800.
        // Equal days give equal dates, which the ordering test uses.
        fx::set_mtime(path, 1'600'000'000.0 + day * 86400.0);
        return path;
    }

    // Reads the list object, while row_texts() reads the widget. Tests compare the two results to
    // show that both sides stayed in step.
    QStringList names() const {
        QStringList out;
        for (const QString& path : images.files()) {
            out << q(pictorelle::file_name_of(path.toStdString()));
        }
        return out;
    }

    // These are labels, not file names: a cropped image has a suffix in its row, so the result
    // equals names() only while no listed image is marked.
    QStringList row_texts() const {
        QStringList out;
        for (int row = 0; row < list->count(); ++row) out << list->item(row)->text();
        return out;
    }

    // Sets the check on the row item, so the list learns of it the way it does from a user's
    // click. A path without a row fails the test here, instead of letting a later removal quietly
    // do nothing.
    void check(const std::string& path, bool on = true) {
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem* item = list->item(row);
            if (item->data(Qt::UserRole).toString() == key(path)) {
                item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
                return;
            }
        }
        ADD_FAILURE() << "no row for " << path;
    }

    // The keys of `paths` the list holds as checked, listed or not.
    QSet<QString> checked_among(const std::vector<std::string>& paths) const {
        QSet<QString> out;
        for (const std::string& path : paths) {
            // Asking by key and not through the rows also finds a check that the list still
            // remembers for an image it no longer shows.
            if (images.is_checked(key(path))) out.insert(key(path));
        }
        return out;
    }

    // Pastes a copied picture; the list saves it as a file of its own and adds it.
    std::string paste_picture(const QColor& color) {
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(color);
        QApplication::clipboard()->setImage(picture);
        // A copy of the list from before the paste. The saved file's name is not known in advance,
        // so the new entry is found as the one path that this copy doesn't contain.
        const QStringList before = images.files();
        EXPECT_TRUE(window.paste().paste_images_from_clipboard());
        EXPECT_TRUE(wait_for_adds(window.image_list()));
        // Cleared only after the add has finished, so that neither the rest of this test nor a
        // later one meets the picture again.
        QApplication::clipboard()->clear();
        for (const QString& path : images.files()) {
            if (!before.contains(path)) return path.toStdString();
        }
        ADD_FAILURE() << "the pasted picture was not listed";
        return std::string();
    }

    // The order of these members matters. The window is created after the folder and destroyed
    // before it, and the reference and pointers below are looked up in a window that already
    // exists.
    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log;
    ImageList& images = window.image_list();
    FileDropListWidget* list = find_widget<FileDropListWidget>(window, "listw");
    QPushButton* btn_check_all_files = find_widget<QPushButton>(window, "btn_check_all_files");
    QPushButton* btn_remove_checked_files =
        find_widget<QPushButton>(window, "btn_remove_checked_files");
};

TEST_F(ImageListTest, AddsInDateOrderOnceEachAndMakesTheOldestCurrent) {
    // EXIF shooting dates win over file times; names are deliberately out of date order.
    const std::string a = fx::write_image(temp.path("a.jpg"), 8, 6,
                                          {{"exif-ifd2-DateTimeOriginal", "2020:03:01 10:00:00"}});
    const std::string b = fx::write_image(temp.path("b.jpg"), 8, 6,
                                          {{"exif-ifd2-DateTimeOriginal", "2019:01:01 10:00:00"}});
    // This image has no shooting date, so its file time has to serve. The order becomes c (2017),
    // b (2019), a (2020).
    const std::string c = fx::write_image(temp.path("c.png"), 8, 6);
    fx::set_mtime(c, 1'500'000'000.0);  // 2017
    // Both file times are equal and later than c's. If EXIF were ignored, a and b would tie and
    // keep the order given, producing c, a, b instead of c, b, a.
    for (const std::string& path : {a, b}) fx::set_mtime(path, 1'700'000'000.0);

    // The path of a appears twice in one call, which tests duplicates within a batch; the calls
    // below test them against rows already listed.
    images.add_files({q(a), q(b), q(c), q(a)});
    EXPECT_TRUE(wait_for_adds(images));
    EXPECT_EQ(names(), QStringList({"c.png", "b.jpg", "a.jpg"}));
    EXPECT_EQ(row_texts(), names());
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_TRUE(log->warnings.empty());

    // The same files again, spelled differently, add nothing and say nothing.
    const std::string respelled = temp.dir().string() + "//./b.jpg";
    // The extra "//./" changes the spelling but not the file, so both paths here are duplicates.
    // The lookups below accept the odd spelling too and find b in row 1.
    images.add_files({q(respelled), q(a)});
    EXPECT_TRUE(wait_for_adds(images));
    EXPECT_EQ(names(), QStringList({"c.png", "b.jpg", "a.jpg"}));
    EXPECT_TRUE(images.contains(q(respelled)));
    EXPECT_EQ(images.row_of(q(respelled)), 1);
    EXPECT_TRUE(log->warnings.empty());

    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        // Row i of the widget and entry i of files() must be the same image, as code that goes
        // from a row to a path depends on it.
        EXPECT_EQ(item->data(Qt::UserRole).toString(), key(images.files()[row].toStdString()));
        EXPECT_TRUE(item->flags().testFlag(Qt::ItemIsUserCheckable));
        EXPECT_EQ(item->checkState(), Qt::Unchecked);
    }
}

TEST_F(ImageListTest, KeepsTheRowPositionAndEqualDatesKeepTheirOrder) {
    const std::string d1 = image("d1.jpg", 1), d2 = image("d2.jpg", 2), d3 = image("d3.jpg", 3);
    images.add_files({q(d3), q(d1), q(d2)});
    EXPECT_TRUE(wait_for_adds(images));
    // Row 2 is d3 at this point. After d0 is inserted in front, row 2 holds d2, so it is the
    // position that is kept and not the image.
    list->setCurrentRow(2);
    // An older image shifts every row down; the current row stays row 2.
    const std::string d0 = image("d0.jpg", 0);
    images.add_files({q(d0)});
    EXPECT_TRUE(wait_for_adds(images));
    EXPECT_EQ(names(), QStringList({"d0.jpg", "d1.jpg", "d2.jpg", "d3.jpg"}));
    EXPECT_EQ(list->currentRow(), 2);

    // Same date: listed ones keep their place, new ones follow in the order given.
    const std::string x = image("x.jpg", 2), w = image("w.jpg", 2);
    images.add_files({q(x), q(w)});
    EXPECT_TRUE(wait_for_adds(images));
    EXPECT_EQ(names(), QStringList({"d0.jpg", "d1.jpg", "d2.jpg", "x.jpg", "w.jpg", "d3.jpg"}));
}

TEST_F(ImageListTest, RefusedFilesAreNamedAndNothingListedChanges) {
    const std::string good = image("good.jpg", 1);
    images.add_files({q(good)});
    EXPECT_TRUE(wait_for_adds(images));
    // A checked row and a current row are set up first, so the test can see whether a refused
    // batch disturbs either of them.
    check(good);
    ASSERT_EQ(list->currentRow(), 0);

    // The extension claims PNG but the content is text. The file gets past a test of names and has
    // to be refused on its content, and the same goes for the SVG saved as .jpg below.
    const std::string text_png = fx::write_bytes(temp.path("notes.png"), "just some text\n");
    const std::string svg_jpg = fx::write_bytes(
        temp.path("vector.jpg"),
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"></svg>");
    const std::string truncated = temp.path("cut.jpg");
    {
        // The cut file keeps the first 20 bytes of a valid JPEG: the start looks right but there
        // is no picture to decode. whole.jpg only supplies those bytes and is never added.
        const std::string whole = fx::read_bytes(image("whole.jpg", 5));
        fx::write_bytes(truncated, whole.substr(0, 20));
    }
    // Silently skipped: a folder, a text file, a missing file.
    std::filesystem::create_directory(temp.path("folder.jpg"));
    const std::string txt = fx::write_bytes(temp.path("readme.txt"), "hello");

    // Six paths go in mixed order. The three that look like images but can't be read are named in
    // the warning in the order given, and the other three leave no trace.
    images.add_files({q(text_png), q(temp.path("folder.jpg")), q(txt), q(svg_jpg),
                      q(temp.path("missing.jpg")), q(truncated)});
    EXPECT_TRUE(wait_for_adds(images));
    ASSERT_EQ(log->warnings.size(), 1u);
    EXPECT_EQ(log->warnings[0].title, "読めない画像を除外しました");
    EXPECT_EQ(log->warnings[0].text,
              "次の画像は読み込めないため除外しました。\nnotes.png、vector.jpg、cut.jpg");
    EXPECT_EQ(names(), QStringList({"good.jpg"}));
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_TRUE(images.is_checked(key(good)));

    // More than three: the first three, then " ほか".
    log->warnings.clear();
    QStringList given;
    for (const char* name : {"b1.png", "b2.png", "b3.png", "b4.png"}) {
        given << q(fx::write_bytes(temp.path(name), "not an image"));
    }
    images.add_files(given);
    EXPECT_TRUE(wait_for_adds(images));
    ASSERT_EQ(log->warnings.size(), 1u);
    EXPECT_EQ(log->warnings[0].text,
              "次の画像は読み込めないため除外しました。\nb1.png、b2.png、b3.png ほか");
}

TEST_F(ImageListTest, OversizedImagesAreRefusedWithTheirNotes) {
    // 8000 x 5000 is exactly the pixel limit; a flat image keeps the file tiny.
    const std::string big = temp.path("big.png");
    // 8000 x 5000 is 40,000,000 pixels. Being refused at exactly this number shows that the limit
    // itself is already too large.
    vips::VImage::black(8000, 5000).cast(VIPS_FORMAT_UCHAR).pngsave(big.c_str());
    // A small image padded to exactly the byte limit (decoders ignore the tail).
    const std::string heavy = image("heavy.jpg", 1);
    // 83,886,080 bytes is 80 x 1024 x 1024. The next file is one byte shorter and gets listed, so
    // the pair pins down the limit from both sides.
    fx::resize_file(heavy, 83'886'080);
    const std::string light = image("light.jpg", 2);
    fx::resize_file(light, 83'886'079);

    images.add_files({q(big), q(heavy), q(light)});
    EXPECT_TRUE(wait_for_adds(images));
    ASSERT_EQ(log->warnings.size(), 1u);
    EXPECT_EQ(log->warnings[0].title, "大きい画像を除外しました");
    // The size of the PNG depends on the encoder, so it is read from the file and formatted with
    // the same function instead of being written out here.
    const QString size =
        q(pictorelle::format_size(static_cast<std::int64_t>(pictorelle::safe_file_size(big))));
    // Both refused files share one warning, although one breaks the pixel limit and the other the
    // byte limit. Each line gives dimensions and size, so the reader can tell which one applied.
    EXPECT_EQ(log->warnings[0].text,
              "極端に大きい画像は安全のため追加しませんでした。\n4,000万ピクセル以上、または "
              "80MB 以上の画像は既定で除外します。\n\nbig.png (8000x5000 / " +
                  size + ")\nheavy.jpg (8x6 / 80.0 MB)");
    EXPECT_EQ(names(), QStringList({"light.jpg"}));
}

TEST_F(ImageListTest, ChecksToggleAllAndTheButtonsFollow) {
    const std::string a = image("a.jpg", 1), b = image("b.jpg", 2), c = image("c.jpg", 3);
    EXPECT_FALSE(btn_check_all_files->isEnabled());
    EXPECT_FALSE(btn_remove_checked_files->isEnabled());
    images.add_files({q(a), q(b), q(c)});
    EXPECT_TRUE(wait_for_adds(images));
    EXPECT_TRUE(btn_check_all_files->isEnabled());
    EXPECT_EQ(btn_check_all_files->text(), "すべてを選択");
    EXPECT_FALSE(btn_remove_checked_files->isEnabled());

    // One checked row out of three is enough to enable removal, but the other button must still
    // offer to select all.
    check(b);
    EXPECT_EQ(checked_among({a, b, c}), QSet<QString>({key(b)}));
    EXPECT_EQ(images.checked_file_count(), 1);
    EXPECT_TRUE(btn_remove_checked_files->isEnabled());

    // Some checked: check all. All checked: uncheck all.
    btn_check_all_files->click();
    // From a partly checked state the click completes the selection; it does not invert it, which
    // would give 2 here. The list's count and the row check marks are compared separately, since
    // both have to change.
    EXPECT_EQ(images.checked_file_count(), 3);
    EXPECT_EQ(btn_check_all_files->text(), "すべてを解除");
    for (int row = 0; row < 3; ++row) EXPECT_EQ(list->item(row)->checkState(), Qt::Checked);
    btn_check_all_files->click();
    EXPECT_TRUE(checked_among({a, b, c}).isEmpty());
    EXPECT_EQ(btn_check_all_files->text(), "すべてを選択");
    for (int row = 0; row < 3; ++row) EXPECT_EQ(list->item(row)->checkState(), Qt::Unchecked);

    // Removing with nothing checked changes nothing.
    images.remove_checked_files();
    // The click above unchecked every row, so a count of 3 shows that removal acts on checks and
    // not on the current row.
    EXPECT_EQ(images.count(), 3);

    // A label change arrives as an item change too and only re-reads the check.
    images.set_crop(q(c), CropRect{0, 0, 4, 4});
    // Changing the text fires the same item signal as changing the check. If the list took every
    // such signal for a toggle, c would now be checked.
    list->item(2)->setText(images.list_item_label(q(c)));
    EXPECT_EQ(list->item(2)->text(), "c.jpg  [トリミング済み]");
    EXPECT_TRUE(checked_among({a, b, c}).isEmpty());
}

TEST_F(ImageListTest, RemovingKeepsTheRowPositionAndForgetsState) {
    const std::string a = image("a.jpg", 1), b = image("b.jpg", 2), c = image("c.jpg", 3),
                      d = image("d.jpg", 4);
    images.add_files({q(a), q(b), q(c), q(d)});
    EXPECT_TRUE(wait_for_adds(images));
    // Each image gets a crop and a rotation, so that state which survives a removal becomes
    // visible.
    for (const std::string& path : {a, b, c, d}) {
        images.set_crop(q(path), CropRect{1, 1, 4, 4});
        images.set_rotation(q(path), 90);
    }

    struct Case {
        const char* name;
        int current_row;
        std::vector<std::string> to_remove;
        QStringList left;
        int expected_row;
    };
    // Current kept: it stays current. Current removed: its row's new occupant, or row 0 past the
    // end.
    const std::vector<Case> cases = {
        {"current kept", 2, {b}, {"a.jpg", "c.jpg", "d.jpg"}, 1},
        {"current removed", 1, {c}, {"a.jpg", "d.jpg"}, 1},
        {"last row removed", 1, {d}, {"a.jpg"}, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        list->setCurrentRow(tc.current_row);
        for (const std::string& path : tc.to_remove) check(path);
        images.remove_checked_files();
        EXPECT_EQ(names(), tc.left);
        // Only the number of rows is compared, because the crops add a suffix to the labels and
        // the texts differ from the plain names.
        EXPECT_EQ(row_texts().size(), tc.left.size());
        EXPECT_EQ(list->currentRow(), tc.expected_row);
        for (const std::string& path : tc.to_remove) {
            // Looked up by path after the row is gone: a forgotten image reports no crop and a
            // rotation of 0, as one that was never edited.
            EXPECT_FALSE(images.crop(q(path)).has_value());
            EXPECT_EQ(images.rotation(q(path)), 0);
            EXPECT_TRUE(std::filesystem::exists(path)) << "sources stay on disk";
        }
        EXPECT_TRUE(checked_among({a, b, c, d}).isEmpty());
        EXPECT_FALSE(btn_remove_checked_files->isEnabled());
    }
    // Image a stayed through all three removals, so its edits must be untouched; forgetting is
    // limited to the removed paths.
    EXPECT_TRUE(images.crop(q(a)).has_value());
    EXPECT_EQ(images.rotation(q(a)), 90);

    check(a);
    images.remove_checked_files();
    EXPECT_TRUE(images.is_empty());
    EXPECT_EQ(list->count(), 0);
    EXPECT_FALSE(btn_check_all_files->isEnabled());
}

TEST_F(ImageListTest, OnlyTemporaryPastedFilesAreDeleted) {
    // Has to exist before the first paste, so that pasted pictures are saved below this test's own
    // folder.
    const LocalDataFolder local(temp.path("local"));
    const std::string kept = image("own.jpg", 2), other = image("other.jpg", 3);
    images.add_files({q(kept), q(other)});
    EXPECT_TRUE(wait_for_adds(images));
    const std::string pasted = paste_picture(QColor(200, 40, 90));
    ASSERT_TRUE(window.paste().is_temporary(q(pasted)));
    ASSERT_TRUE(std::filesystem::exists(pasted));
    EXPECT_FALSE(window.paste().is_temporary(q(kept)));

    // A pasted file and a user's own file are removed in the same step. Both leave the list, but
    // only the pasted one may disappear from disk.
    check(pasted);
    check(kept);
    images.remove_checked_files();
    EXPECT_FALSE(std::filesystem::exists(pasted));
    EXPECT_TRUE(std::filesystem::exists(kept));
    // The path must also stop counting as temporary, or a later file of that name could be deleted
    // as if it had been pasted.
    EXPECT_FALSE(window.paste().is_temporary(q(pasted)));
    EXPECT_EQ(names(), QStringList({"other.jpg"}));

    const std::string pasted_again = paste_picture(QColor(20, 140, 90));
    ASSERT_TRUE(window.paste().is_temporary(q(pasted_again)));
    images.set_crop(q(pasted_again), CropRect{0, 0, 2, 2});
    // This draft belongs to a key that no row has. Clearing row by row would miss it, so its
    // absence below shows that clear_all() drops the drafts as a whole.
    images.set_draft(q("stale-key"), CropRect{0, 0, 2, 2});
    check(pasted_again);
    images.clear_all();
    EXPECT_FALSE(std::filesystem::exists(pasted_again));
    EXPECT_FALSE(window.paste().is_temporary(q(pasted_again)));
    // Clearing follows the same deletion rule as removing: the user's file stays although it was
    // listed when the list was emptied.
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(images.is_empty());
    EXPECT_EQ(list->count(), 0);
    EXPECT_FALSE(images.crop(q(pasted_again)).has_value());
    EXPECT_FALSE(images.draft(q("stale-key")).has_value());
    EXPECT_TRUE(checked_among({other, pasted_again}).isEmpty());
    EXPECT_FALSE(btn_check_all_files->isEnabled());
}

TEST_F(ImageListTest, WarnsFromThreeHundredImagesOnwardAfterTheRowsShow) {
    const std::string seed = image("seed.png", 0);
    QStringList many;
    for (int i = 0; i < 299; ++i) {
        const std::string copy = temp.path("copy" + std::to_string(i) + ".png");
        // The copies have identical content but different paths, and all of them are listed.
        // Duplicates are recognised by path, not by picture.
        std::filesystem::copy_file(seed, copy);
        many << q(copy);
    }
    images.add_files(many);
    EXPECT_TRUE(wait_for_adds(images));
    EXPECT_EQ(images.count(), 299);
    EXPECT_TRUE(log->warnings.empty());

    // The seed was not part of the first batch, so it brings the count from 299 to exactly 300,
    // the first number that warns.
    images.add_files({q(seed)});
    EXPECT_TRUE(wait_for_adds(images));
    ASSERT_EQ(log->warnings.size(), 1u);
    EXPECT_EQ(log->warnings[0].title, "画像枚数が多いです");
    EXPECT_EQ(log->warnings[0].text,
              "現在 300 枚あります。環境によっては動作が重くなる場合があります。");
    EXPECT_EQ(list->count(), 300);

    // Every later addition warns again; one that adds nothing does not.
    images.add_files({q(seed)});
    EXPECT_TRUE(wait_for_adds(images));
    // The seed was listed already, so the count stays at 300 without a new warning: being at the
    // limit is not enough, rows must have been added.
    EXPECT_EQ(log->warnings.size(), 1u);
    images.add_files({q(image("late.jpg", 9))});
    EXPECT_TRUE(wait_for_adds(images));
    ASSERT_EQ(log->warnings.size(), 2u);
    EXPECT_EQ(log->warnings[1].text,
              "現在 301 枚あります。環境によっては動作が重くなる場合があります。");
}

}  // namespace

// ---- adding in the background ----

TEST_F(ImageListTest, AddingReadsTheFilesWhileTheEventLoopTurns) {
    const std::string seed = image("seed.jpg", 0);
    QStringList many;
    for (int i = 0; i < 300; ++i) {
        const std::string copy = temp.path("photo" + std::to_string(i) + ".jpg");
        std::filesystem::copy_file(seed, copy);
        // Later files get earlier times: photo0 is 18,000 seconds after the base and photo299 only
        // 60. The list has to reverse the order given, so rows appended unsorted would be noticed.
        fx::set_mtime(copy, 1'600'000'000.0 + (300 - i) * 60.0);
        many << q(copy);
    }
    int added_signals = 0;
    QObject::connect(&images, &ImageList::files_added, &images, [&] { ++added_signals; });
    // A timer that ticks while the list is still waiting for the files shows the window turning.
    int ticks_while_adding = 0;
    QTimer ticker;
    // With an interval of 0 the timer fires whenever the event loop has handled its pending
    // events, so a loop blocked by file reading would yield no ticks.
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // Ticks count only before the first row appears. Later ones would say nothing about
        // whether the window kept turning during the reading.
        if (images.adding() && images.is_empty()) ++ticks_while_adding;
    });
    ticker.start();

    images.add_files(many);
    // Nothing is read on the caller's turn: the rows come later, through the event loop.
    EXPECT_TRUE(images.adding());
    EXPECT_TRUE(images.is_empty());
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(added_signals, 0);

    ASSERT_TRUE(wait_for_adds(images));
    ticker.stop();
    EXPECT_GE(ticks_while_adding, 1);
    // The whole batch of 300 is announced once, so listeners are not called for each file.
    EXPECT_EQ(added_signals, 1);
    ASSERT_EQ(images.count(), 300);
    EXPECT_EQ(list->count(), 300);
    // Date order: the last given is the oldest.
    EXPECT_EQ(names().front(), "photo299.jpg");
    EXPECT_EQ(names().back(), "photo0.jpg");
}

TEST_F(ImageListTest, AddsMadeInQuickSuccessionKeepOrderAndListEachFileOnce) {
    const std::string a = image("a.jpg", 1), b = image("b.jpg", 2), c = image("c.jpg", 3),
                      d = image("d.jpg", 4);
    const std::string bad = fx::write_bytes(temp.path("bad.jpg"), "not a picture");
    // The second drop repeats a file of the first and comes before the first is read.
    images.add_files({q(c), q(a)});
    // Nothing has been listed yet, so the repeated a can't be found among the rows when this call
    // is made. It has to be recognised against the earlier add as well, and the respelled d in the
    // next call likewise.
    images.add_files({q(a), q(d), q(bad), q(b)});
    images.add_files({q(temp.dir().string() + "//./d.jpg")});
    EXPECT_TRUE(images.is_empty());
    ASSERT_TRUE(wait_for_adds(images));
    EXPECT_EQ(names(), QStringList({"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    EXPECT_EQ(row_texts(), names());
    // Of the seven paths given, two are repeats and one is unreadable. That leaves four rows and a
    // single warning, which names bad.jpg alone.
    ASSERT_EQ(log->warnings.size(), 1u);
    EXPECT_EQ(log->warnings[0].text, "次の画像は読み込めないため除外しました。\nbad.jpg");
}

TEST_F(ImageListTest, RemovingOrClearingWhileAnAddIsUnderway) {
    const std::string a = image("a.jpg", 1), b = image("b.jpg", 2), c = image("c.jpg", 3);
    images.add_files({q(a), q(b)});
    ASSERT_TRUE(wait_for_adds(images));
    check(a);

    // Removed rows stay removed when the add started before the removal arrives.
    images.add_files({q(c)});
    ASSERT_TRUE(images.adding());
    // The removal takes effect at once, without waiting for the add. When c arrives it must join
    // the rows as they are now; a list rebuilt from the state at the start of the add would bring
    // a back.
    images.remove_checked_files();
    EXPECT_EQ(names(), QStringList({"b.jpg"}));
    ASSERT_TRUE(wait_for_adds(images));
    EXPECT_EQ(names(), QStringList({"b.jpg", "c.jpg"}));
    EXPECT_EQ(row_texts(), names());

    // A clear drops the adds underway and queued, as if they had come before it.
    QStringList dropped;
    QObject::connect(&images, &ImageList::adds_dropped, &images,
                     [&](const QStringList& paths) { dropped += paths; });
    // Counting starts after the earlier adds have finished, so any signal seen here would come
    // from the two adds that are about to be dropped.
    int added_signals = 0;
    QObject::connect(&images, &ImageList::files_added, &images, [&] { ++added_signals; });
    images.add_files({q(a)});
    images.add_files({q(image("e.jpg", 5))});
    images.clear_all();
    // One path comes from the add underway and one from the queued add. The listed b is cleared as
    // well but is not reported, because the signal concerns files that never became rows.
    EXPECT_EQ(dropped.size(), 2);
    EXPECT_TRUE(dropped.contains(q(a)));
    // The result of the add that was underway still arrives, and is thrown away.
    ASSERT_TRUE(wait_for_adds(images));
    EXPECT_TRUE(images.is_empty());
    EXPECT_EQ(list->count(), 0);
    // No signal may follow for the discarded result, as listeners would otherwise react to images
    // that are not in the list.
    EXPECT_EQ(added_signals, 0);

    // The list takes adds again afterwards.
    images.add_files({q(c)});
    // This would fail if clearing left the list thinking that an add was still running, or if it
    // threw away the next result too.
    ASSERT_TRUE(wait_for_adds(images));
    EXPECT_EQ(names(), QStringList({"c.jpg"}));
}
