/*
 * Drives a real main window through its folder settings and its clipboard paste, with dialogs
 * going to a log that the tests read back. FolderWindow supplies a temporary folder, the window
 * and its labels; PasteTest adds a separate local data folder and an emptied clipboard. Folder
 * tests change settings or press buttons, then compare labels, the dialog log and, after a flush,
 * the settings store. Paste tests fill the clipboard or install FakeOwner, start a paste and wait
 * until the list has finished adding before they look at it, because rows arrive later through the
 * event loop.
 */
#include <gtest/gtest.h>

// libvips (through GLib) must come before Qt, whose "signals" macro breaks GLib headers.
// clang-format off
#include "tests/core/fixtures.h"
// clang-format on

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adding_wait.h"
#include "app/main_window.h"
#include "convert/conversion.h"
#include "core/common/constants.h"
#include "core/intake/folders.h"
#include "core/intake/paths.h"
#include "intake/file_list_widget.h"
#include "intake/folders.h"
#include "intake/image_list.h"
#include "intake/paste.h"
#include "local_data_folder.h"
#include "platform/clipboard.h"
#include "platform/folders.h"
#include "recording_dialogs.h"
#include "ui/stable_hover_line_edit.h"
#include "window_widgets.h"

namespace {

namespace fx = pictorelle::testing;
namespace fs = std::filesystem;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

QStringList files_in(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// What the settings store holds on disk, read as the next start reads it.
QVariant stored(const char* key) {
    // A separate store object is opened for each call, so a test has to call flush_settings() on
    // the window first; changes still held by the window would not show up here.
    QSettings store(QString::fromUtf8(pictorelle::SETTINGS_ORG.data()),
                    QString::fromUtf8(pictorelle::SETTINGS_APP.data()));
    return store.value(QLatin1String(key));
}

// Changes the window's folder settings the way a loaded store would.
template <typename Edit>
void edit_folder_settings(MainWindow& window, Edit edit) {
    // The edit works on a copy and the complete set goes back in one call. Fields that the edit
    // does not touch therefore keep the values the window had, and the window sees one change
    // instead of several half-finished ones.
    pictorelle::FolderSettings folders = window.folders().settings();
    edit(folders);
    window.folders().apply_settings(folders);
}

class FolderWindow : public ::testing::Test {
  protected:
    // The log and the labels are taken from the window, so they rely on temp and window being
    // declared before them: members are initialised in declaration order, whatever the order of
    // this list.
    FolderWindow()
        : log(record_dialogs(window)),
          lbl_input_dir_1(find_widget<QLabel>(window, "lbl_input_dir_1")),
          lbl_input_dir_2(find_widget<QLabel>(window, "lbl_input_dir_2")),
          lbl_result_summary(find_widget<QLabel>(window, "lbl_result_summary")) {}

    // This is a reference to the list's own data, so it follows later adds and removals. A test
    // that needs an entry after removing it has to copy the string beforehand.
    const QStringList& files() { return window.image_list().files(); }

    // Writes an 8 x 6 picture, creating parent folders for names such as "trip/a.jpg". The file
    // time is set from `day`, which gives tests control over list order: day 1 is 1,600,086,400
    // and day 3 is 1,600,259,200, so day 1 sorts first.
    std::string image(const std::string& name, double day = 1) {
        fs::create_directories(fs::path(temp.path(name)).parent_path());
        const std::string path = fx::write_image(temp.path(name), 8, 6);
        fx::set_mtime(path, 1'600'000'000.0 + day * 86400.0);
        return path;
    }

    // Declared before the window so that it is destroyed after it; the window can still reach its
    // files while it shuts down.
    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log;
    QLabel* lbl_input_dir_1;
    QLabel* lbl_input_dir_2;
    QLabel* lbl_result_summary;
};

TEST_F(FolderWindow, SlotsShowUnsetUntilRecordedThenTheirBreadcrumb) {
    // Stops the test when a label was not found, because the next lines dereference both pointers.
    ASSERT_TRUE(lbl_input_dir_1 && lbl_input_dir_2);
    EXPECT_EQ(lbl_input_dir_1->text(), "入力先1: 未設定");
    EXPECT_EQ(lbl_input_dir_2->text(), "入力先2: 未設定");
    EXPECT_TRUE(lbl_input_dir_2->toolTip().isEmpty());

    // The second Explorer button makes slot 2 the one the next drop records.
    edit_folder_settings(window, [&](pictorelle::FolderSettings& folders) {
        // Slots count from 0 in the settings and from 1 in labels and store keys, so input_dirs[1]
        // is the folder behind lbl_input_dir_2 and "paths/input_dir_2".
        folders.input_dirs[1] = temp.dir().string();
    });
    find_widget<QPushButton>(window, "btn_open_input_2")->click();
    EXPECT_EQ(window.folders().current_input_slot(), 1);
    ASSERT_EQ(log->opened_folders.size(), 1u);
    EXPECT_EQ(log->opened_folders[0], q(temp.dir().string()));

    const std::string a = image("trip/a.jpg");
    // Dropping a file records the folder that contains it, not the file: temp/trip/a.jpg puts
    // temp/trip into the current slot. That slot is 1 because of the button press above, so slot 0
    // must still read as unset afterwards.
    window.image_list().handle_dropped_image_files({q(a)});
    EXPECT_TRUE(wait_for_adds(window.image_list()));
    const QString folder = q(temp.path("trip"));
    EXPECT_EQ(window.folders().input_dir(1), folder);
    EXPECT_EQ(lbl_input_dir_2->text(),
              "入力先2: " + q(pictorelle::format_path_breadcrumb(folder.toStdString())));
    EXPECT_TRUE(lbl_input_dir_2->text().contains(" > trip"));
    EXPECT_EQ(lbl_input_dir_2->toolTip(), folder);
    EXPECT_EQ(lbl_input_dir_1->text(), "入力先1: 未設定");

    // Recorded for good: the store carries it.
    window.flush_settings();
    // The user-set flag is saved beside the path. Checking both matters because the path alone
    // does not tell a recorded folder from a default one.
    EXPECT_EQ(stored("paths/input_dir_2").toString(), folder);
    EXPECT_TRUE(stored("paths/input_dir_user_set_2").toBool());
}

TEST_F(FolderWindow, ChoosingTheOutputFolderKeepsTheSubfolderAndCancelKeepsAll) {
    // The subfolder is switched on but its name is only blanks. The later checks show that "webp"
    // is then used as the name, so choosing temp/chosen gives temp/chosen/webp.
    edit_folder_settings(window, [](pictorelle::FolderSettings& folders) {
        folders.subfolder_enabled = true;
        folders.subfolder_name = "  ";
    });
    const QString before = window.folders().effective_output_dir();

    log->chosen_folder.clear();  // cancelled
    find_widget<QPushButton>(window, "btn_choose_output")->click();
    // Exactly one question proves that the button reached the folder dialog. Its second value is
    // the folder the dialog starts from, which has to be the effective output folder, subfolder
    // included.
    ASSERT_EQ(log->folder_questions.size(), 1u);
    EXPECT_EQ(log->folder_questions[0].first, "出力先フォルダを選択");
    EXPECT_EQ(log->folder_questions[0].second, before);
    EXPECT_EQ(window.folders().effective_output_dir(), before);

    log->chosen_folder = q(temp.path("chosen"));
    // Called directly this time, since the button's connection was already covered by the
    // cancelled round.
    window.folders().choose_output_dir();
    EXPECT_EQ(window.folders().settings().output_preset_key, "custom");
    EXPECT_EQ(window.folders().effective_output_dir(), q(temp.path("chosen/webp")));
    EXPECT_EQ(q(window.folders().settings().output_dir), q(temp.path("chosen/webp")));
    window.flush_settings();
    // The store keeps the folder as chosen, without the subfolder, while the settings in memory
    // hold the full path. If the full path were saved here, adding the subfolder again on the next
    // load could yield chosen/webp/webp.
    EXPECT_EQ(stored("paths/output_custom_dir").toString(), q(temp.path("chosen")));
    EXPECT_EQ(stored("paths/output_preset_key").toString(), "custom");
}

TEST_F(FolderWindow, OpeningTheOutputFolderCreatesItFirst) {
    // Neither "new" nor "deep" exists yet, so opening has to create more than one level.
    window.folders().set_output_dir(q(temp.path("new/deep")));
    find_widget<QPushButton>(window, "btn_open_saved_files")->click();
    EXPECT_TRUE(fs::is_directory(temp.path("new/deep")));
    ASSERT_EQ(log->opened_folders.size(), 1u);
    EXPECT_EQ(log->opened_folders[0], q(temp.path("new/deep")));

    // A file in the way: nothing is opened and nothing else changes.
    fx::write_bytes(temp.path("blocker"), "not a folder");
    // A regular file now occupies the output path, so the folder can't be created. The log is
    // cumulative: its size staying at 1 means that this second attempt opened nothing, and the
    // file's bytes show it was not replaced.
    window.folders().set_output_dir(q(temp.path("blocker")));
    window.folders().open_output_dir();
    EXPECT_EQ(log->opened_folders.size(), 1u);
    EXPECT_EQ(fx::read_bytes(temp.path("blocker")), "not a folder");
}

// Folder keys that name nothing usable fall back as the settings load says; the window starts.
TEST(FolderSettingsLoad, MissingFilesAndSharePathsFallBack) {
    fx::TempDir temp;
    const std::string file = fx::write_bytes(temp.path("file.txt"), "x");
    const std::string share = temp.path("share");
    // The share root is a real directory here, which makes it a usable fallback. The slot folders
    // are unusable in two different ways: "gone" was never created, and the other is written as a
    // Windows network path.
    fs::create_directories(share);
    {
        // The keys have to be on disk before the window below is constructed, as the test is about
        // what it reads at start. The inner scope closes this store object after sync(), so it
        // holds no pending writes.
        QSettings store(QString::fromUtf8(pictorelle::SETTINGS_ORG.data()),
                        QString::fromUtf8(pictorelle::SETTINGS_APP.data()));
        store.setValue("paths/nas_root", q(share));
        store.setValue("paths/input_dir_1", q(temp.path("gone")));
        store.setValue("paths/input_dir_user_set_1", true);
        store.setValue("paths/input_dir_2", "\\\\nas\\photos");
        store.setValue("paths/input_dir_user_set_2", true);
        store.setValue("paths/output_preset_key", "custom");
        store.setValue("paths/output_custom_dir", "\\\\nas\\webp");
        store.sync();
    }
    MainWindow window;
    auto log = record_dialogs(window);
    // Both slots take the share root, the slot default, and stay recorded.
    EXPECT_EQ(window.folders().input_dir(0), q(share));
    EXPECT_EQ(window.folders().input_dir(1), q(share));
    EXPECT_TRUE(window.folders().settings().input_dir_user_set[0]);
    // A share path is not a folder on this system: the default output folder serves.
    EXPECT_EQ(window.folders().effective_output_dir(),
              q(pictorelle::default_output_dir(window.folders().known_folders())));

    // A file where the output folder should be is reported when converting.
    window.folders().set_output_dir(q(file));
    window.image_list().add_files({q(fx::write_image(temp.path("a.jpg"), 4, 4))});
    EXPECT_TRUE(wait_for_adds(window.image_list()));
    // With one image listed and a title entered, the unusable output folder is what remains to
    // complain about; the test expects that single warning and no other.
    find_widget<QLineEdit>(window, "edit_title")->setText("trip");
    window.conversion().convert_all();
    ASSERT_EQ(log->warnings.size(), 1u);
    EXPECT_EQ(log->warnings[0].title, "出力先エラー");
    EXPECT_EQ(fx::read_bytes(file), "x");
}

// ---- paste ----

class PasteTest : public FolderWindow {
  protected:
    // The clipboard belongs to the whole application, so content left by an earlier test would
    // otherwise be pasted here. The destructor clears it again for the tests that follow.
    PasteTest() : local(temp.path("local")) { QApplication::clipboard()->clear(); }
    ~PasteTest() override { QApplication::clipboard()->clear(); }

    QString temp_folder() { return window.paste().pasted_image_temp_dir(); }

    // QClipboard takes ownership of the data object. Tests therefore allocate it with new, never
    // delete it, and must finish filling it before this call.
    void put_on_clipboard(QMimeData* data) { QApplication::clipboard()->setMimeData(data); }

    // A QImage built from a size has uninitialised pixels, hence the fill. The default of 40 x 30
    // is the size that the saved PNG is compared with later.
    void put_image_on_clipboard(int width = 40, int height = 30) {
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(QColor(200, 40, 90));
        QApplication::clipboard()->setImage(picture);
    }

    LocalDataFolder local;
};

TEST_F(PasteTest, FileManagerCopyAddsEachFileOnce) {
    // Days run against the names: a is the newest and c the oldest. Clipboard order (a, b, c) and
    // list order (c, b, a) are therefore different, and the checks below can tell which of the two
    // they got.
    const std::string a = image("copied/a.jpg", 3), b = image("copied/b.png", 2),
                      c = image("copied/c.jpg", 1);
    auto* data = new QMimeData;
    const QList<QUrl> urls{QUrl::fromLocalFile(q(a)), QUrl::fromLocalFile(q(b)),
                           QUrl::fromLocalFile(q(c))};
    data->setUrls(urls);
    // The payload is an action word followed by one encoded URL per line. Together with the URL
    // list and the plain text, the same three files are now on the clipboard three times, and each
    // may come out once.
    QByteArray gnome = "copy";
    for (const QUrl& url : urls) gnome += "\n" + url.toEncoded();
    data->setData("x-special/gnome-copied-files", gnome);
    data->setText(q(a) + "\n" + q(b) + "\n" + q(c));
    put_on_clipboard(data);

    EXPECT_EQ(window.paste().clipboard_image_paths(), QStringList({q(a), q(b), q(c)}));
    EXPECT_TRUE(window.paste().paste_images_from_clipboard());
    EXPECT_TRUE(wait_for_adds(window.image_list()));
    EXPECT_EQ(files(), QStringList({q(c), q(b), q(a)}));  // date order
    // Pasting files records their folder in an input slot just as a drop does. The empty temporary
    // folder then confirms that no picture was saved beside them.
    EXPECT_EQ(window.folders().input_dir(0), q(temp.path("copied")));
    EXPECT_TRUE(files_in(temp_folder()).isEmpty());
    EXPECT_TRUE(log->warnings.empty());
}

TEST_F(PasteTest, GnomeCopiedFilesAloneAreEnough) {
    const std::string a = image("g/a.jpg");
    auto* data = new QMimeData;
    // The action word "cut" must not be taken for a path, and it must not move or delete the
    // source either, which the last check confirms. The web address is skipped because it is not a
    // local file.
    data->setData("x-special/gnome-copied-files",
                  "cut\n" + QUrl::fromLocalFile(q(a)).toEncoded() + "\nhttps://example.com/x.jpg");
    put_on_clipboard(data);
    EXPECT_TRUE(window.paste().paste_images_from_clipboard());
    EXPECT_TRUE(wait_for_adds(window.image_list()));
    EXPECT_EQ(files(), QStringList({q(a)}));
    EXPECT_TRUE(fs::exists(a));
}

TEST_F(PasteTest, ClipboardTextIsReadByLinesQuotesThenSeparators) {
    // The name "b b.png" contains a space, so a reader that split the text at spaces would lose
    // this file.
    const std::string a = image("t/a.jpg"), b = image("t/b b.png");
    const std::string txt = fx::write_bytes(temp.path("t/n.txt"), "x");
    // Expected lists keep the order of the text. In the semicolon row, "a;;b<tab>n.txt" splits
    // into a, an empty piece, b and n.txt; the empty piece is dropped and n.txt goes because it is
    // no image, which leaves a and b. In the last row one pair of quotes spans two lines, so each
    // line carries a lone quote that has to be stripped before the path is usable.
    const struct {
        const char* name;
        QString text;
        QStringList expected;
    } cases[] = {
        {"lines", "  " + q(a) + "  \r\n\"" + q(b) + "\"\n", {q(a), q(b)}},
        {"quoted runs", "\"" + q(a) + "\" and \"" + q(b) + "\"", {q(a), q(b)}},
        {"semicolons on one line", q(a) + ";;" + q(b) + "\t" + q(txt), {q(a), q(b)}},
        {"a folder, a text file and a web address",
         q(temp.path("t")) + "\n" + q(txt) + "\nhttps://example.com/a.jpg",
         {}},
        {"a newline and quotes inside a name", "\"" + q(a) + "\n" + q(b) + "\"", {q(a), q(b)}},
    };
    // Only the reading step runs here, so nothing is added to the list and the cases can't affect
    // each other; setText() replaces whatever the previous case left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::clipboard()->setText(c.text);
        EXPECT_EQ(window.paste().clipboard_image_paths(), c.expected);
    }
}

TEST_F(PasteTest, NothingUsableShowsTheTwoLinesAndWritesNothing) {
    auto* data = new QMimeData;
    data->setUrls({QUrl("https://example.com/photo.jpg"), QUrl::fromLocalFile(q(temp.path("")))});
    // The text holds a semicolon, a tab and a quoted word, so each way of splitting it gets
    // something to work on and still finds no file.
    data->setText("just some words; no image\t\"here\"");
    put_on_clipboard(data);
    EXPECT_FALSE(window.paste().paste_images_from_clipboard());
    // Waiting also succeeds when no add was started. It is needed here so that a wrongly started
    // add would have time to appear before the list is checked.
    EXPECT_TRUE(wait_for_adds(window.image_list()));
    ASSERT_NE(lbl_result_summary, nullptr);
    EXPECT_EQ(lbl_result_summary->text(),
              "貼り付け追加できる画像がありません。\n"
              "ファイルマネージャーで画像をコピーするか、ファイルマネージャーで画像を選んでから"
              "貼り付けしてください。");
    EXPECT_TRUE(files().isEmpty());
    EXPECT_TRUE(files_in(temp_folder()).isEmpty());
}

TEST_F(PasteTest, PictureIsSavedAsATemporaryPngAndListed) {
    put_image_on_clipboard();
    EXPECT_TRUE(window.paste().paste_images_from_clipboard());
    EXPECT_TRUE(wait_for_adds(window.image_list()));
    const QStringList written = files_in(temp_folder());
    // An assertion rather than an expectation, because written[0] is read next and would be out of
    // range on an empty list.
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(
        QRegularExpression("^pasted_\\d{8}_\\d{6}_\\d{6}\\.png$").match(written[0]).hasMatch())
        << written[0].toStdString();
    // The path is rebuilt from folder and file name, then compared with the list entry. This shows
    // that the listed image is the saved file itself, which is also the path that is_temporary()
    // has to recognise.
    const QString path = QDir(temp_folder()).filePath(written[0]);
    EXPECT_EQ(files(), QStringList({path}));
    EXPECT_TRUE(window.paste().is_temporary(path));
    EXPECT_EQ(QImage(path).size(), QSize(40, 30));
    ASSERT_NE(lbl_result_summary, nullptr);
    EXPECT_EQ(lbl_result_summary->text(),
              "貼り付け追加: クリップボード画像を画像ファイルリストへ追加しました。");
    EXPECT_EQ(window.folders().input_dir(0), temp_folder());
    EXPECT_EQ(lbl_input_dir_1->text(),
              "入力先1: " + q(pictorelle::format_path_breadcrumb(temp_folder().toStdString())));
    // The folder is expected below the local data folder as
    // <organisation>/<application>/temp/pasted_images, built from the same constants that open the
    // settings store.
    EXPECT_EQ(QDir(temp_folder()).absolutePath(),
              QDir(q(temp.path("local")))
                  .absoluteFilePath(QString::fromUtf8(pictorelle::SETTINGS_ORG.data()) + "/" +
                                    QString::fromUtf8(pictorelle::SETTINGS_APP.data()) +
                                    "/temp/pasted_images"));
}

TEST_F(PasteTest, PastingTwiceWritesTwoFilesAndRemovingDeletesOnlyThatOne) {
    put_image_on_clipboard();
    window.paste().paste_images_from_clipboard();
    EXPECT_TRUE(wait_for_adds(window.image_list()));
    // The clipboard still holds the same picture, so equal content must not be treated as a
    // duplicate: each paste creates its own file and its own row.
    window.paste().paste_images_from_clipboard();
    EXPECT_TRUE(wait_for_adds(window.image_list()));
    const QStringList written = files_in(temp_folder());
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(files().size(), 2);

    // A name that is taken is never written over.
    for (int i = 0; i < 20; ++i) {
        // Saving in a tight loop makes equal time-based names likely. These files are written but
        // not listed, so 2 + 20 = 22 files on disk means none replaced another, while the list
        // still has two rows.
        ASSERT_TRUE(window.paste().save_clipboard_image_to_temp().has_value());
    }
    EXPECT_EQ(files_in(temp_folder()).size(), 22);

    // The user checks the first row and removes it.
    const QString removed = files()[0];
    auto* listw = find_widget<FileDropListWidget>(window, "listw");
    ASSERT_NE(listw, nullptr);
    // The check is set on the row, as a click would do, and the assertion below confirms that the
    // list took it over before the removal relies on it.
    listw->item(0)->setCheckState(Qt::Checked);
    ASSERT_TRUE(window.image_list().is_checked(removed));
    window.image_list().remove_checked_files();
    ASSERT_EQ(files().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(removed));
    EXPECT_TRUE(QFileInfo::exists(files()[0]));
    EXPECT_TRUE(window.paste().is_temporary(files()[0]));
    EXPECT_FALSE(window.paste().is_temporary(removed));
}

TEST_F(PasteTest, FilesOnTheClipboardWinOverAPicture) {
    const std::string a = image("w/a.jpg");
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(q(a))});
    // The clipboard now offers a file and a picture at once. Taking the picture as well would
    // leave a PNG in the temporary folder and a second row.
    QImage picture(10, 10, QImage::Format_RGB32);
    picture.fill(Qt::green);
    data->setImageData(picture);
    put_on_clipboard(data);
    EXPECT_TRUE(window.paste().paste_images_from_clipboard());
    EXPECT_TRUE(wait_for_adds(window.image_list()));
    EXPECT_EQ(files(), QStringList({q(a)}));
    EXPECT_TRUE(files_in(temp_folder()).isEmpty());
}

TEST(ExplorerSelection, JsonOutputShapes) {
    const struct {
        const char* output;
        QStringList expected;
    } cases[] = {
        {"", {}},
        {"  \r\n", {}},
        {"\"C:\\\\Users\\\\me\\\\a.jpg\"\r\n", {"C:\\Users\\me\\a.jpg"}},
        {"[\"C:\\\\a.jpg\",\"\",null,false,0,\"D:\\\\b.png\"]", {"C:\\a.jpg", "D:\\b.png"}},
        {"{\"path\":\"C:\\\\a.jpg\"}", {}},
        {"42", {}},
        {"not json", {}},
        {"\"a\"]\n[\"b\"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(explorer_paths_from_json(c.output), c.expected) << c.output;
    }
    // The readers of the Windows clipboard and of Explorer give nothing elsewhere.
#ifndef _WIN32
    EXPECT_TRUE(windows_clipboard_file_paths().isEmpty());
    EXPECT_TRUE(windows_clipboard_filename_paths().isEmpty());
    EXPECT_TRUE(windows_clipboard_text().isEmpty());
    EXPECT_TRUE(windows_explorer_selected_paths().isEmpty());
#endif
    EXPECT_TRUE(
        EXPLORER_SELECTION_COMMAND.startsWith("$ErrorActionPreference='SilentlyContinue';"));
    // PowerShell unrolls an array sent through a pipe, so one selected file arrives as a bare JSON
    // string and several as an array. That is why the parser has to accept both shapes.
    EXPECT_TRUE(EXPLORER_SELECTION_COMMAND.endsWith("@($paths) | ConvertTo-Json -Compress"));
}

// ---- an owner that does not answer ----

// A clipboard owner as the paste meets it: what it offers, and whether it answers at all. One that
// does not answer holds each question until the paste's deadline, as a hung program does.
class FakeOwner : public ClipboardSource {
  public:
    // Shared between the test and the fake, because the paste object owns the fake through a
    // unique_ptr and the test has to read the record without going through it. The three
    // containers grow together: entry i of each describes the same question.
    struct Log {
        QStringList questions;  // in the order asked
        std::vector<Deadline> deadlines;
        std::vector<std::chrono::steady_clock::time_point> asked_at;
    };
    FakeOwner(std::shared_ptr<Log> log, QStringList offered, bool answers_formats,
              bool answers_reads)
        : _log(std::move(log)),
          _offered(std::move(offered)),
          _answers_formats(answers_formats),
          _answers_reads(answers_reads) {}

    // An owner that doesn't answer returns an empty list once the deadline has passed, so the
    // caller sees the same value as from an owner offering nothing.
    QStringList formats(Deadline deadline) override {
        ask("formats", deadline, _answers_formats);
        return _answers_formats ? _offered : QStringList();
    }
    // Even an answering owner returns no bytes, so the paste finds nothing usable and has to go on
    // to its next question.
    QByteArray data(const QString& format, Deadline deadline) override {
        ask(format, deadline, _answers_reads);
        return {};
    }
    QList<QUrl> urls(Deadline deadline) override {
        ask("urls", deadline, _answers_reads);
        return {};
    }
    QString text(Deadline deadline) override {
        ask("text", deadline, _answers_reads);
        return _answers_reads ? QStringLiteral("no file named here") : QString();
    }
    QImage image(Deadline deadline) override {
        ask("image", deadline, _answers_reads);
        return {};
    }

  private:
    // The question is recorded before the wait, so one that hangs is still counted and asked_at
    // holds its start. sleep_until() returns at once when the deadline is already past, so a late
    // question would show up in the log and not as extra delay.
    void ask(const QString& what, Deadline deadline, bool answers) {
        _log->questions << what;
        _log->deadlines.push_back(deadline);
        _log->asked_at.push_back(std::chrono::steady_clock::now());
        if (!answers) std::this_thread::sleep_until(deadline);
    }

    std::shared_ptr<Log> _log;
    QStringList _offered;
    bool _answers_formats;
    bool _answers_reads;
};

TEST_F(PasteTest, OnePasteAsksEachThingOnceWithinOneBudgetWhateverTheOwnerDoes) {
    const QStringList offered = {"text/uri-list", "x-special/gnome-copied-files",
                                 "text/plain;charset=utf-8", "image/png", "image/bmp"};
    // The two flags are separate so that an owner can list its formats and still hang on the first
    // read, which is the second case.
    struct Case {
        const char* name;
        bool answers_formats;
        bool answers_reads;
        QStringList expected_questions;
    };
    const Case cases[] = {
        // Every question answered (with nothing usable): each is asked exactly once, although
        // the paste looks for files first and for a picture after.
        {"an owner with nothing usable",
         true,
         true,
         {"formats", "urls", "x-special/gnome-copied-files", "text", "image/png", "image"}},
        // Formats given, the first read never answered: the budget is gone and nothing more is
        // asked.
        {"an owner that hangs on reading", true, false, {"formats", "urls"}},
        // Not even the formats: one question, one budget.
        {"an owner that never answers", false, false, {"formats"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh log, since the comparisons below are about the questions of one
        // paste.
        auto log = std::make_shared<FakeOwner::Log>();
        window.paste().set_clipboard_source(
            std::make_unique<FakeOwner>(log, offered, c.answers_formats, c.answers_reads));
        // All three cases expect the same message, so one left over from the previous case would
        // hide a paste that showed nothing. Emptying the lines first rules that out.
        window.conversion().show_information_lines({});
        const auto start = std::chrono::steady_clock::now();

        EXPECT_FALSE(window.paste().paste_images_from_clipboard());
        EXPECT_EQ(log->questions, c.expected_questions);
        // One deadline for the whole paste, about a second after it began; no question asked
        // after it.
        ASSERT_FALSE(log->deadlines.empty());
        for (const auto& deadline : log->deadlines) EXPECT_EQ(deadline, log->deadlines.front());
        EXPECT_LE(start, log->asked_at.front());
        // The deadline is fixed before the first question, so the time left at that question can't
        // exceed the budget. Together with the equality check above, this catches a paste that
        // grants each question a new budget: urls would then carry a later deadline than formats.
        EXPECT_LE(log->deadlines.front() - log->asked_at.front(), PASTE_CLIPBOARD_BUDGET);
        for (const auto& asked : log->asked_at) EXPECT_LT(asked, log->deadlines.front());
        EXPECT_EQ(lbl_result_summary->text(),
                  "貼り付け追加できる画像がありません。\n"
                  "ファイルマネージャーで画像をコピーするか、ファイルマネージャーで画像を選んでから"
                  "貼り付けしてください。");
        EXPECT_TRUE(files().isEmpty());
        EXPECT_TRUE(files_in(temp_folder()).isEmpty());
    }
    window.paste().set_clipboard_source(nullptr);
}

}  // namespace
