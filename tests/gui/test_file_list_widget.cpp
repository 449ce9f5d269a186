/*
 * Checks how image files get into the list and how the list shows and handles them. The first
 * fixture needs no window: it feeds MIME data straight to image_paths_from_drop() and compares the
 * resulting paths. The second shows a whole main window and sends mouse and drag events to its
 * widgets, then reads the outcome from the image list, the row geometry or the painted pixels.
 * Files are added in the background, so those tests wait before they look at rows.
 */
#include <gtest/gtest.h>

// libvips (through GLib) must come before Qt, whose "signals" macro breaks GLib headers.
// clang-format off
#include "tests/core/fixtures.h"
// clang-format on

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTest>
#include <QUrl>
#include <string>

#include "adding_wait.h"
#include "app/main_window.h"
#include "core/intake/paths.h"
#include "intake/drop_paths.h"
#include "intake/file_list_widget.h"
#include "intake/image_list.h"
#include "preview/line_crop_view.h"
#include "recording_dialogs.h"
#include "settings/settings_page.h"
#include "ui/stable_hover_line_edit.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "window_widgets.h"

namespace {

namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Provides two images and one text file that really exist on disk. The space in "two words.png"
// matters: a reader that split text at blanks would break that path.
class DropPathsTest : public ::testing::Test {
  protected:
    DropPathsTest() {
        jpg = fx::write_image(temp.path("one.jpg"), 4, 4);
        png = fx::write_image(temp.path("two words.png"), 4, 4);
        txt = fx::write_bytes(temp.path("notes.txt"), "x");
    }
    fx::TempDir temp;
    std::string jpg, png, txt;
};

// URLs come first, and text is used only when no URL gives an image. Text is read line by line, or
// as a run of quoted paths when they share one line.
TEST_F(DropPathsTest, ReadsUrlsThenLinesThenQuotedRuns) {
    const QString dir = q(temp.dir().string());
    struct Case {
        const char* name;
        QList<QUrl> urls;
        QString text;
        QStringList expected;
    };
    // In the case with several lines, blanks, the carriage return and the surrounding quotes are
    // stripped and notes.txt is dropped, which leaves the two images in their order. A path like
    // "dir//./one.jpg" comes back as "dir/one.jpg". A path given twice stays twice, so removing
    // duplicates is not this function's job.
    const QList<Case> cases = {
        {"local urls, non-images dropped",
         {QUrl::fromLocalFile(q(jpg)), QUrl::fromLocalFile(q(txt)), QUrl::fromLocalFile(dir),
          QUrl::fromLocalFile(q(png))},
         {},
         {q(jpg), q(png)}},
        {"non-local url", {QUrl("https://example.com/one.jpg")}, {}, {}},
        {"urls win over text", {QUrl::fromLocalFile(q(jpg))}, q(png), {q(jpg)}},
        {"text used when no url is an image", {QUrl::fromLocalFile(q(txt))}, q(png), {q(png)}},
        {"lines with quotes, blanks and a non-image",
         {},
         "  \"" + q(jpg) + "\"\r\n" + q(txt) + "\n\t" + q(png) + "  \n",
         {q(jpg), q(png)}},
        {"one line of quoted paths", {}, "\"" + q(jpg) + "\" \"" + q(png) + "\"", {q(jpg), q(png)}},
        {"paths brought to normal form", {}, dir + "//./one.jpg", {q(jpg)}},
        {"duplicates kept", {}, q(jpg) + "\n" + q(jpg), {q(jpg), q(jpg)}},
        {"nothing usable", {}, "   ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        // A format is set only when the case has it, so the data really lacks URLs or text instead
        // of carrying an empty entry.
        if (!c.urls.isEmpty()) data.setUrls(c.urls);
        if (!c.text.isEmpty()) data.setText(c.text);
        EXPECT_EQ(image_paths_from_drop(&data), c.expected);
    }
    // Missing data is allowed and gives an empty list.
    EXPECT_TRUE(image_paths_from_drop(nullptr).isEmpty());
}

// The references and pointers at the end are initialized from window where they are declared, so
// they have to stay below it. The log is shared with the recording dialogs and shows whether a
// warning came up.
class ListWidgetTest : public ::testing::Test {
  protected:
    ListWidgetTest() : log(record_dialogs(window)) {
        window.resize(1300, 800);
        window.show();
        QApplication::processEvents();
    }

    // The day sets the file time, 86400 seconds apart, and thereby the row: older files come
    // first. With days 1 and 2 the first file is row 0 whatever order they are added in.
    std::string image(const std::string& name, double day) {
        const std::string path = fx::write_image(temp.path(name), 8, 6);
        fx::set_mtime(path, 1'600'000'000.0 + day * 86400.0);
        return path;
    }

    // A real press and release on the list's viewport.
    void click(QPoint pos) {
        // In a scroll area the viewport receives the mouse events, not the list widget itself. The
        // position is in viewport coordinates, the same ones row_rect() returns.
        QWidget* viewport = list->viewport();
        const QPointF local(pos);
        const QPointF global(viewport->mapToGlobal(pos));
        QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport, &press);
        // On a release the button is named as the cause but is no longer among the buttons held
        // down, hence NoButton.
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(viewport, &release);
    }

    QRect row_rect(int row) const { return list->visualItemRect(list->item(row)); }

    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log;
    ImageList& images = window.image_list();
    FileDropListWidget* list = find_widget<FileDropListWidget>(window, "listw");
    StableHoverLineEdit* edit_title = find_widget<StableHoverLineEdit>(window, "edit_title");
};

TEST_F(ListWidgetTest, ClickingTheBoxTogglesAndSelectsClickingTheTextOnlySelects) {
    const std::string a = image("a.jpg", 1), b = image("b.jpg", 2);
    images.add_files({q(a), q(b)});
    EXPECT_TRUE(wait_for_adds(images));
    ASSERT_EQ(list->count(), 2);
    const QRect row1 = row_rect(1);
    EXPECT_GE(row1.height(), 28);
    // Centre of the check box, an 18 pixel square that starts 8 pixels from the row's left edge
    // and is centred vertically. In a row 28 pixels high its top is (28 - 18) / 2 = 5 pixels down
    // and the centre 14.
    const QPoint box(row1.left() + 8 + 9, row1.top() + std::max(0, (row1.height() - 18) / 2) + 9);

    click(box);
    EXPECT_EQ(list->currentRow(), 1);
    // Checks are looked up by path key, not by the path as it was added.
    EXPECT_TRUE(images.is_checked(q(pictorelle::path_key(b))));
    EXPECT_FALSE(images.is_checked(q(pictorelle::path_key(a))));
    EXPECT_TRUE(find_widget<QPushButton>(window, "btn_remove_checked_files")->isEnabled());

    const QRect row0 = row_rect(0);
    // 60 pixels in is well past the box, which ends at 8 + 18 = 26, so this click lands on the
    // text.
    click(QPoint(row0.left() + 60, row0.center().y()));
    EXPECT_EQ(list->currentRow(), 0);
    // Still one: b keeps its check although the selection has moved to a.
    EXPECT_EQ(images.checked_file_count(), 1);

    // The second click on the same box takes the check away, and it selects row 1 again.
    click(box);
    EXPECT_EQ(images.checked_file_count(), 0);
    EXPECT_EQ(list->currentRow(), 1);
}

TEST_F(ListWidgetTest, RowsArePaintedFromTheWindowsChecksAndTheme) {
    const std::string a = image("a.jpg", 1), b = image("b.jpg", 2);
    images.add_files({q(a), q(b)});
    EXPECT_TRUE(wait_for_adds(images));
    // Painting follows the list's checks, not the row's own state: b is checked and its row
    // then told otherwise without the list hearing of it.
    list->item(1)->setCheckState(Qt::Checked);
    ASSERT_TRUE(images.is_checked(q(pictorelle::path_key(b))));
    {
        // With the list's signals blocked, the image list does not learn of the change. Row and
        // image list now disagree, so the painted tick tells which of them the painting follows.
        const QSignalBlocker quiet(list);
        list->item(1)->setCheckState(Qt::Unchecked);
    }
    ASSERT_TRUE(images.is_checked(q(pictorelle::path_key(b))));
    // The selection goes to the unchecked row, which leaves row 1 to show its check colours
    // without the selected background.
    list->setCurrentRow(0);

    for (const char* theme : {"dark", "light"}) {
        SCOPED_TRACE(theme);
        window.set_theme(QString::fromLatin1(theme));
        ASSERT_EQ(window.theme().name(), QString::fromLatin1(theme));
        // Taken anew for each theme, after the switch, so the colours must come from the current
        // theme and not from one remembered earlier.
        const QImage shot = list->viewport()->grab().toImage();
        // Reads one pixel, with dx and dy counted from the top left corner of the row's check box.
        // A dx of -4 is therefore 4 pixels from the row's left edge, outside the box on the row
        // background.
        const auto at = [&](int row, int dx, int dy) {
            const QRect r = row_rect(row);
            const int top = r.top() + std::max(0, (r.height() - 18) / 2);
            return shot.pixelColor(r.left() + 8 + dx, top + dy).name();
        };
        // Selected row 0: its background, a white unchecked box.
        EXPECT_EQ(at(0, -4, 9), theme_color(theme, "list_selected_bg").name());
        EXPECT_EQ(at(0, 9, 3), "#ffffff");
        // Checked row 1: white box, outline and tick in checked_bg; row 0's outline is not.
        const QString checked = theme_color(theme, "checked_bg").name();
        // The box stays white near its corner even when checked; only the outline at dx 0 and the
        // tick take the checked colour.
        EXPECT_EQ(at(1, 2, 2), "#ffffff");
        EXPECT_EQ(at(1, 6, 10), checked);
        EXPECT_EQ(at(1, 0, 9), checked);
        EXPECT_NE(at(0, 0, 9), checked);
    }
}

TEST_F(ListWidgetTest, RowsAreAsWideAsTheViewportAndLongNamesAreElided) {
    // 204 characters with the extension: far too wide for the list, yet still a valid length for a
    // file name on common file systems.
    const std::string name = std::string(200, 'n') + ".jpg";
    // The long name gets the earlier day and so becomes row 0, the row measured below.
    images.add_files({q(image("short.jpg", 2)), q(image(name, 1))});
    EXPECT_TRUE(wait_for_adds(images));
    QApplication::processEvents();
    const QWidget* viewport = list->viewport();
    for (int row = 0; row < 2; ++row) {
        const QRect rect = row_rect(row);
        EXPECT_EQ(rect.left(), 0);
        EXPECT_LE(rect.right(), viewport->width() - 1) << "row " << row << " runs off the list";
        // The row may fall short of the viewport by the list's spacing on either side, but by no
        // more.
        EXPECT_GE(rect.width(), viewport->width() - 2 * list->spacing());
    }
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());

    QStyleOptionViewItem option;
    option.initFrom(list);
    option.rect = row_rect(0);
    // The text may use the row's width less 40 pixels and is taken to start 35 pixels in. For a
    // row 300 wide that is 260 pixels of text, ending at 295 at the latest, inside the viewport.
    const int available = std::max(0, option.rect.width() - 40);
    const QString elided = option.fontMetrics.elidedText(q(name), Qt::ElideRight, available);
    // Ending in the ellipsis character proves that the name was really shortened; otherwise the
    // width check below would say little about elision.
    EXPECT_TRUE(elided.endsWith(QChar(0x2026)));
    EXPECT_LE(35 + option.fontMetrics.horizontalAdvance(elided), viewport->width());
}

TEST_F(ListWidgetTest, ContextMenuEntriesFollowTheList) {
    // States expected of the entries after the first. Paste has no field because it has to be
    // enabled in every state.
    struct Expect {
        bool check_all, remove, clear;
    };
    const auto entries = [&](Expect e) {
        // The caller owns the menu, hence the unique_ptr. It is built afresh for each check so
        // that the enabled states belong to the list as it is now.
        std::unique_ptr<QMenu> menu(images.build_file_list_context_menu());
        const auto actions = menu->actions();
        // The entries are reached by index from here on, so their number is asserted first; a
        // failure leaves the lambda, not the test.
        ASSERT_EQ(actions.size(), 4);
        EXPECT_EQ(actions[0]->text(), "貼り付け");
        EXPECT_EQ(actions[1]->text(), "すべてを選択");
        EXPECT_EQ(actions[2]->text(), "チェックした画像ファイルを削除");
        EXPECT_EQ(actions[3]->text(), "リストをクリア");
        EXPECT_TRUE(actions[0]->isEnabled());
        EXPECT_EQ(actions[1]->isEnabled(), e.check_all);
        EXPECT_EQ(actions[2]->isEnabled(), e.remove);
        EXPECT_EQ(actions[3]->isEnabled(), e.clear);
    };
    entries({false, false, false});
    const std::string a = image("a.jpg", 1), b = image("b.jpg", 2);
    images.add_files({q(a), q(b)});
    EXPECT_TRUE(wait_for_adds(images));
    // Files but no checks: everything can be checked or cleared, while removing checked files has
    // nothing to work on.
    entries({true, false, true});

    // The entries act on the list.
    {
        std::unique_ptr<QMenu> menu(images.build_file_list_context_menu());
        // Triggering the action runs it without opening the menu, which would block the test in
        // its own event loop.
        menu->actions()[1]->trigger();
    }
    EXPECT_EQ(images.checked_file_count(), 2);
    entries({true, true, true});
    {
        std::unique_ptr<QMenu> menu(images.build_file_list_context_menu());
        menu->actions()[3]->trigger();
    }
    EXPECT_TRUE(images.files().isEmpty());
    entries({false, false, false});
}

TEST_F(ListWidgetTest, DropsAnywhereAddAsCopy) {
    // The second file is the older one, so it must come first in the list even though it is
    // dropped last.
    const std::string a = image("a.jpg", 2), b = image("b.jpg", 1);
    const std::string txt = fx::write_bytes(temp.path("n.txt"), "x");

    struct Target {
        const char* name;
        QWidget* widget;
    };
    QMimeData foreign;
    foreign.setData("application/x-other", "x");
    // The list and the preview are scroll areas, so their viewports are the widgets a drag really
    // meets. The text field is included because a line edit has drop handling of its own.
    for (const Target& target :
         {Target{"list", list->viewport()}, Target{"window", window.centralWidget()},
          Target{"preview", find_widget<LineCropView>(window, "preview")->viewport()},
          Target{"settings page", &window.settings_page()}, Target{"text field", edit_title}}) {
        SCOPED_TRACE(target.name);
        // Each target starts with an empty list; otherwise files from the one before would satisfy
        // the wait below.
        images.clear_all();
        const QPointF pos(10, 10);

        // A Shift drag from the file manager proposes a move; it is taken as a copy.
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        QMimeData data;
        data.setUrls(
            {QUrl::fromLocalFile(q(a)), QUrl::fromLocalFile(q(txt)), QUrl::fromLocalFile(q(b))});
        QDragEnterEvent enter(pos.toPoint(), offered, &data, Qt::LeftButton, Qt::ShiftModifier);
        QApplication::sendEvent(target.widget, &enter);
        EXPECT_TRUE(enter.isAccepted());
        // The source reads the drop action to learn what became of its files. Reporting a move
        // would allow it to delete the originals.
        EXPECT_EQ(enter.dropAction(), Qt::CopyAction);

        QDropEvent drop(pos, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
        QApplication::sendEvent(target.widget, &drop);
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
        // The files are taken once the drop is finished.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.image_list().is_empty(); }, 10000));
        // Three files are dropped and two listed: the text file is left out, and no warning is
        // shown for it.
        ASSERT_EQ(images.files().size(), 2);
        EXPECT_EQ(q(pictorelle::file_name_of(images.files()[0].toStdString())), "b.jpg");
        EXPECT_TRUE(std::filesystem::exists(a));

        // Data without URLs or text is not taken (over the preview the graphics scene accepts
        // any drag's entry, so the move is what tells).
        QDragMoveEvent other(pos.toPoint(), Qt::CopyAction, &foreign, Qt::LeftButton,
                             Qt::NoModifier);
        // The event starts out refused, so it counts as accepted only if a handler accepts it.
        other.ignore();
        QApplication::sendEvent(target.widget, &other);
        EXPECT_FALSE(other.isAccepted());
    }
    EXPECT_TRUE(log->warnings.empty());
}

TEST_F(ListWidgetTest, DragsThatOfferNoCopyAreRefused) {
    // Taken as a "move", the source would delete the file once it is listed.
    const std::string a = image("a.jpg", 1);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(q(a))});
    // Neither a move nor a link can be turned into a copy when the source does not offer one, so
    // the only right answer is to refuse.
    for (const Qt::DropActions offered :
         {Qt::DropActions(Qt::MoveAction), Qt::DropActions(Qt::LinkAction)}) {
        for (QWidget* target : {list->viewport(), window.centralWidget()}) {
            const QPointF pos(10, 10);
            QDragEnterEvent enter(pos.toPoint(), offered, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &enter);
            EXPECT_FALSE(enter.isAccepted());
            // Entering, moving and dropping are separate events with separate answers, so a
            // refusal on entering does not cover the other two.
            QDragMoveEvent move(pos.toPoint(), offered, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &move);
            EXPECT_FALSE(move.isAccepted());
            QDropEvent drop(pos, offered, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &drop);
            // Not accepted: the source is told nothing was taken and keeps its file.
            EXPECT_FALSE(drop.isAccepted());
        }
    }
    EXPECT_TRUE(images.files().isEmpty());
    EXPECT_TRUE(std::filesystem::exists(a));
}

TEST_F(ListWidgetTest, TextDroppedOnATextFieldInsertsNothing) {
    // Gives the field a known text, so that inserted as well as replaced text would be noticed.
    edit_title->setText("trip");
    QMimeData data;
    data.setText("dropped words, no image");
    const QPointF pos(5, 5);
    QDragEnterEvent enter(pos.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(edit_title, &enter);
    QDropEvent drop(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit_title, &drop);
    // The drop counts as taken although it has no effect. By default a line edit would insert the
    // text, and the unchanged title shows that this did not happen.
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(edit_title->text(), "trip");
    EXPECT_TRUE(images.files().isEmpty());
    EXPECT_TRUE(log->warnings.empty());
}

}  // namespace
