/*
 * Runs conversions through the main window and checks the files written, the button, the wait
 * cursor, the summary line and the warnings. A test fills the list, sets title and output folder,
 * and starts with convert_all() or convert_and_wait(); the images are then prepared on worker
 * threads while the window handles events, and _convert_busy falls when the run is over. State set
 * before the start counts for the whole run, so several tests change it midway. Between the run
 * tests, others check the copies between QImage and libvips images and the output frozen from what
 * the editor showed.
 */
#include <gtest/gtest.h>

// libvips (through GLib) must come before Qt.
// clang-format off
#include "tests/core/fixtures.h"
#include "core/convert/prepare.h"
// clang-format on

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/text_lists.h"
#include "conversion_wait.h"
#include "convert/image_qt.h"
#include "convert/run_controller.h"
#include "intake/file_list_widget.h"
#include "recording_dialogs.h"
#include "ui/busy_flow_button.h"
#include "ui/stable_hover_line_edit.h"

namespace {

namespace fs = std::filesystem;
namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Handling one event can post others, so a few passes are made. The number is fixed: this settles
// the window but does not wait for worker threads.
void drain_events() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Watches the convert button as it is really painted: the label on screen, whether a sweep
// reached its end, and whether the wait cursor was up at that moment.
class ButtonPaintRecorder : public QObject {
  public:
    // The button is not owned and must outlive the recorder's use of it. In the tests the recorder
    // is declared after the fixture's window, so it goes first, and Qt drops the event filter with
    // it.
    explicit ButtonPaintRecorder(BusyFlowButton* button) : _button(button) {
        button->installEventFilter(this);
    }

    QStringList labels;                    // consecutive distinct labels as painted
    int completed_sweeps = 0;              // paints of a band at full width
    QStringList labels_under_wait_cursor;  // busy labels painted while the wait cursor was up
    std::function<void(const QString&)> on_label;  // runs (queued) for every new label

    bool eventFilter(QObject* watched, QEvent* event) override {
        // An event filter runs before the widget handles the event, so the text read here is the
        // one about to be painted.
        if (watched == _button && event->type() == QEvent::Paint) {
            const QString text = _button->text();
            // Repaints with the same text are folded into one entry; a label that comes back after
            // another one is listed again.
            if (labels.isEmpty() || labels.back() != text) {
                labels << text;
                if (on_label) {
                    // The callback may change the title or ask for a run, which must not happen
                    // inside a paint event, so it is queued. The text is copied because the button
                    // may show another by then, and `this` as context cancels the call if the
                    // recorder is gone.
                    QTimer::singleShot(0, this, [this, text] { on_label(text); });
                }
            }
            // Counts paints, not images, so an expected total of one per image also proves that no
            // full band was painted twice.
            if (_button->flow_active() && _button->sweep_progress() == 1.0) ++completed_sweeps;
            const QCursor* cursor = QApplication::overrideCursor();
            if (_button->flow_active() && cursor != nullptr && cursor->shape() == Qt::WaitCursor &&
                !labels_under_wait_cursor.contains(text))
                labels_under_wait_cursor << text;
        }
        // False passes the event on, so the button still paints itself.
        return false;
    }

  private:
    BusyFlowButton* _button;
};

// `temp` is declared before `window` and so outlives it, and `log` comes last because
// record_dialogs() needs the finished window.
class ConversionRun : public ::testing::Test {
  protected:
    ConversionRun() : log(record_dialogs(window)) {
        // The folder is named but not created, so a test can tell from its absence that a refused
        // run touched nothing.
        window.set_output_dir(q(temp.path("out")));
        window.resize(1400, 900);
        // The window has to be visible, since a hidden button gets no paint events to record.
        window.show();
        drain_events();
    }

    // Three images whose list order is a, b, c (by file time).
    std::vector<std::string> three_images() {
        std::vector<std::string> paths = {temp.path("a.jpg"), temp.path("b.png"),
                                          temp.path("c.jpg")};
        // Three different sizes, so that an output written under the wrong number is noticed.
        const int sizes[][2] = {{64, 48}, {40, 30}, {30, 50}};
        for (std::size_t i = 0; i < paths.size(); ++i) {
            fx::write_image(paths[i], sizes[i][0], sizes[i][1]);
            // One hour apart, so the order by file time is beyond doubt even where the file system
            // stores times coarsely.
            fx::set_mtime(paths[i], 1'600'000'000.0 + static_cast<double>(i) * 3600.0);
        }
        QStringList list;
        for (const std::string& path : paths) list << q(path);
        window.add_files(list);
        return paths;
    }

    std::vector<std::string> written() const {
        std::vector<std::string> names;
        const fs::path out = temp.path("out");
        // A missing folder counts as empty; directory_iterator would throw on it.
        if (!fs::is_directory(out)) return names;
        for (const auto& entry : fs::directory_iterator(out))
            names.push_back(entry.path().filename().string());
        // A directory is read in no particular order, so the names are sorted before tests compare
        // them with a list. Whatever else lies in the folder is listed too, such as a leftover
        // temporary file.
        std::sort(names.begin(), names.end());
        return names;
    }

    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log;
};

// The damaged image sits in the middle, so the test shows both that the run goes on after a
// failure and that the last image keeps its place.
TEST_F(ConversionRun, UnreadableMiddleImageFailsAloneAndTheButtonStepsThroughTheRun) {
    const std::vector<std::string> paths = three_images();
    ASSERT_EQ(window.files.size(), 3);
    ASSERT_TRUE(log->warnings.empty());
    // Readable when it was added, damaged before the run.
    fx::write_bytes(paths[1], std::string(4096, 'x'));
    window.edit_title->setText(QStringLiteral("title"));
    ASSERT_TRUE(window.btn_convert->isEnabled());

    ButtonPaintRecorder recorder(window.btn_convert);
    ::testing::internal::CaptureStderr();
    // The result is stored and asserted only after the captured text has been fetched. An ASSERT
    // in between would leave the test with stderr still captured.
    const bool ended = convert_and_wait(window);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);

    // The failed image uses up its number: 002 is left out and the third image is still 003.
    EXPECT_EQ(written(), (std::vector<std::string>{"title-001.webp", "title-003.webp"}));
    EXPECT_NE(errors.find("[FAILED] " + paths[1] + ": "), std::string::npos) << errors;
    EXPECT_EQ(errors.find("[FAILED] " + paths[0]), std::string::npos);

    // The count goes up for a failed image as well, so it reaches 3 / 3 before the idle label
    // returns.
    EXPECT_EQ(recorder.labels, (QStringList{"変換中 0 / 3", "変換中 1 / 3", "変換中 2 / 3",
                                            "変換中 3 / 3", "変換する"}));
    EXPECT_EQ(recorder.completed_sweeps, 3);  // one per image, the failed one included
    EXPECT_EQ(recorder.labels_under_wait_cursor,
              (QStringList{"変換中 0 / 3", "変換中 1 / 3", "変換中 2 / 3", "変換中 3 / 3"}));
    // The wait cursor must be taken off once for each time it was set; null means nothing is left
    // on Qt's cursor stack.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    EXPECT_FALSE(window._convert_busy);
    EXPECT_EQ(window.btn_convert->text(), "変換する");
    EXPECT_TRUE(window.btn_convert->isEnabled());
    EXPECT_FALSE(window.btn_convert->flow_active());

    const QString summary = window.lbl_result_summary->text();
    EXPECT_FALSE(window.lbl_result_summary->isHidden());
    EXPECT_TRUE(summary.contains(QStringLiteral("変換 2枚"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("失敗 1枚"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("削減"))) << summary.toStdString();
    EXPECT_TRUE(log->warnings.empty());
    EXPECT_EQ(window.files.size(), 3);  // the run never edits the list
}

TEST_F(ConversionRun, TitleEmptiedDuringARunLeavesTheButtonDisabled) {
    three_images();
    window.edit_title->setText(QStringLiteral("trip"));
    ButtonPaintRecorder recorder(window.btn_convert);
    // Set if the button is ever found enabled during the run. The callback looks at each new
    // label, so a short moment between two images is seen too.
    bool enabled_while_busy = false;
    recorder.on_label = [&](const QString& label) {
        if (window.btn_convert->isEnabled() && window._convert_busy) enabled_while_busy = true;
        // The title goes after the first image, and the second run is asked for after the second
        // image, so both disturbances hit a run that still has work to do.
        if (label == QStringLiteral("変換中 1 / 3")) window.edit_title->clear();
        // A second run asked for in the middle of this one is refused.
        if (label == QStringLiteral("変換中 2 / 3")) window.convert_all();
    };
    ASSERT_TRUE(convert_and_wait(window));

    // The title was read when the run started; every image is written under it.
    EXPECT_EQ(written(),
              (std::vector<std::string>{"trip-001.webp", "trip-002.webp", "trip-003.webp"}));
    EXPECT_FALSE(enabled_while_busy);
    // The end of the run must not simply enable the button again: with an empty title it has to
    // stay disabled.
    EXPECT_FALSE(window.btn_convert->isEnabled());
    EXPECT_EQ(window.btn_convert->text(), "変換する");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(log->warnings.empty());
}

TEST_F(ConversionRun, MissingTitleOrUnusableFolderStopsWithAWarning) {
    three_images();
    // An ordinary file stands where a folder is wanted, once as the output folder itself and once
    // as its parent.
    const std::string blocker = fx::write_bytes(temp.path("blocker"), "not a folder");
    struct Case {
        const char* name;
        QString title;
        std::string output;
        QString box_title;
        QString box_text;
    };
    // A title made up of symbols counts as missing, just like an empty one. The two folder cases
    // share one message, whether the path itself or its parent is the obstacle.
    const Case cases[] = {
        {"no title", QString(), temp.path("out"), QStringLiteral("出力ファイル名が未入力です"),
         QStringLiteral("変換前に出力ファイル名を入力してください。")},
        {"only symbols", QStringLiteral(" *** "), temp.path("out"),
         QStringLiteral("出力ファイル名が未入力です"),
         QStringLiteral("変換前に出力ファイル名を入力してください。")},
        {"file in the way", QStringLiteral("trip"), blocker, QStringLiteral("出力先エラー"),
         QStringLiteral("出力先フォルダを作成または利用できません。設定を確認してください。")},
        {"file in the way of a parent", QStringLiteral("trip"), blocker + "/inner",
         QStringLiteral("出力先エラー"),
         QStringLiteral("出力先フォルダを作成または利用できません。設定を確認してください。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is kept across the cases, so it is emptied to let each one expect exactly one
        // warning.
        log->warnings.clear();
        window.edit_title->setText(c.title);
        window.set_output_dir(q(c.output));
        // Called directly and not by a click, so the checks inside the run are reached whatever
        // state the button is in.
        window.convert_all();
        // Asserted, because the next lines read the first entry.
        ASSERT_EQ(log->warnings.size(), 1u);
        EXPECT_EQ(log->warnings[0].title, c.box_title);
        EXPECT_EQ(log->warnings[0].text, c.box_text);
        EXPECT_FALSE(window._convert_busy);
        EXPECT_EQ(window.btn_convert->text(), "変換する");
        EXPECT_TRUE(window.lbl_result_summary->text().isEmpty());
    }
    EXPECT_TRUE(written().empty());
    // The file in the way must neither be replaced nor written to.
    EXPECT_EQ(fx::read_bytes(blocker), "not a folder");
}

TEST_F(ConversionRun, FolderThatTakesNoFileWarnsBeforeAnyImage) {
    three_images();
    window.edit_title->setText(QStringLiteral("trip"));
    const std::string out = temp.path("locked");
    fs::create_directory(out);
    window.set_output_dir(q(out));
    fx::ReadOnlyFolder read_only(out);
    // Where the folder could not be made read-only the test has nothing to show, so it is skipped
    // with the helper's reason instead of failing.
    if (!read_only.ok()) GTEST_SKIP() << read_only.reason();
    window.convert_all();
    ASSERT_EQ(log->warnings.size(), 1u);
    EXPECT_EQ(log->warnings[0].title, QStringLiteral("出力先エラー"));
    EXPECT_EQ(log->warnings[0].text,
              QStringLiteral("出力先フォルダを作成または利用できません。設定を確認してください。"));
    EXPECT_FALSE(window._convert_busy);
    EXPECT_TRUE(window.lbl_result_summary->text().isEmpty());
    // Finding out that the folder takes no file must not leave anything behind in it.
    EXPECT_TRUE(fs::is_empty(out));
}

// Neither an empty list nor a run under way is worth a warning: the request is dropped before the
// output folder is created.
TEST_F(ConversionRun, BusyOrEmptyListIgnoresTheRequest) {
    window.edit_title->setText(QStringLiteral("trip"));
    window.convert_all();  // empty list
    EXPECT_TRUE(log->warnings.empty());
    EXPECT_FALSE(fs::exists(temp.path("out")));

    three_images();
    // Set by hand in place of a real run, so the refusal is tested without any timing. The button
    // text and the cursor stay as they were, since the refused call must not begin the busy
    // display.
    window._convert_busy = true;
    window.convert_all();
    EXPECT_TRUE(log->warnings.empty());
    EXPECT_FALSE(fs::exists(temp.path("out")));
    EXPECT_EQ(window.btn_convert->text(), "変換する");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ConversionRun, EachImageIsPreparedWithTheWindowStateOfItsOwn) {
    const std::vector<std::string> paths = three_images();
    // The keys are taken from the window's list, so turns and crops are stored under the spelling
    // the run looks up.
    const QString key_a = window.files.at(0);
    window.rotations.insert(key_a, 90);
    window.crops.insert(window.files.at(2), CropRect{5, 10, 20, 30});
    // Of the three only the turned first image is longer than 40: 40 / 64 = 0.625 takes 48 x 64 to
    // 30 x 40. The other two are within the limit and are not enlarged.
    window.resize_long_edge = 40;
    window.edit_title->setText(QStringLiteral("shot"));
    ASSERT_TRUE(convert_and_wait(window));

    struct Expected {
        const char* name;
        int width;
        int height;
    };
    // a: 64 x 48 turned to 48 x 64, fitted to 30 x 40; b: 40 x 30 stays; c: cut to 20 x 30.
    for (const Expected& e : {Expected{"shot-001.webp", 30, 40}, Expected{"shot-002.webp", 40, 30},
                              Expected{"shot-003.webp", 20, 30}}) {
        SCOPED_TRACE(e.name);
        const vips::VImage out =
            vips::VImage::new_from_file((temp.path("out") + "/" + e.name).c_str());
        EXPECT_EQ(out.width(), e.width);
        EXPECT_EQ(out.height(), e.height);
    }
}

}  // namespace

namespace {

// Runs `check` at the moment a warning box is shown, to see the window as the user sees it then.
class FocusAtWarning : public DialogSeam {
  public:
    // Holds the address of the caller's pointer, which must stay valid for as long as a warning
    // can be shown.
    explicit FocusAtWarning(QWidget** focused) : _focused(focused) {}
    void warning(QWidget* parent, const QString&, const QString&) override {
        *_focused = parent->window()->focusWidget();
    }
    // Answers at once without opening a box, so nothing can wait for a person here.
    bool confirm_exit(QWidget*) override { return false; }

  private:
    QWidget** _focused;
};

// The focus is read inside the warning call, so the test proves the order: the title has the focus
// before the box appears, not just after it closes.
TEST_F(ConversionRun, MissingTitlePutsTheFocusOnTheTitleBeforeTheBox) {
    three_images();
    // The focus starts elsewhere, or the title field might have it without the run doing anything.
    window.btn_convert->setFocus();
    QWidget* focused = nullptr;
    // Takes the place of the recording dialogs set up by the fixture, so `log` sees nothing of
    // this run.
    window.set_dialogs(std::make_unique<FocusAtWarning>(&focused));
    window.edit_title->setText(QStringLiteral("???"));
    window.convert_all();
    EXPECT_EQ(focused, window.edit_title);
}

TEST_F(ConversionRun, FailureLineNamesThePathAndTheError) {
    const std::vector<std::string> paths = three_images();
    fx::write_bytes(paths[2], "broken");
    window.edit_title->setText(QStringLiteral("trip"));
    ::testing::internal::CaptureStderr();
    const bool ended = convert_and_wait(window);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    // One line: the text the user knows from the box, then the decoder's cause.
    const std::string head = "[FAILED] " + paths[2] + ": 画像を読み込めません: c.jpg (";
    // rfind with position 0 can match at the very start alone, so this is a test for "begins
    // with".
    EXPECT_EQ(errors.rfind(head, 0), 0u) << errors;
    EXPECT_NE(errors.find("not a supported image format"), std::string::npos) << errors;
    // The first line break is also the last character, hence exactly one line was written.
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
}

// QImage::pixel() gives a QRgb whatever the byte order of the image's format, so the result
// compares directly with qRgba().
QRgb rgba_at(const QImage& image, int x, int y) {
    return image.pixel(x, y);
}

// The grey source leaves its scope before a pixel is read, so a QImage that merely pointed into
// the library's memory would be caught.
TEST(ImageForms, LibraryImageToQImageIsAnOwnedRgbaCopy) {
    QImage shown;
    {
        // Grey and RGB images become RGBA with full alpha; the QImage outlives the source.
        const vips::VImage grey =
            (vips::VImage::black(5, 3) + 77)
                .cast(VIPS_FORMAT_UCHAR)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
        shown = image_to_qimage(grey);
    }
    ASSERT_EQ(shown.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(shown.size(), QSize(5, 3));
    EXPECT_EQ(rgba_at(shown, 4, 2), qRgba(77, 77, 77, 255));

    const QImage card = image_to_qimage(fx::test_card(7, 4, 4));
    // The expected colours come from the card itself, read at its last column and row, where a
    // mistake in the row length shows most. The fourth band is expected to be 200, so alpha is
    // copied and not set to 255.
    const std::vector<double> at = fx::test_card(7, 4, 4).getpoint(6, 3);
    EXPECT_EQ(rgba_at(card, 6, 3), qRgba(static_cast<int>(at[0]), static_cast<int>(at[1]),
                                         static_cast<int>(at[2]), 200));
}

TEST(ImageForms, QImageRowsAreReadByTheirBytesPerLine) {
    // Rows padded by 8 bytes; the padding must not shift the next rows.
    const int width = 3;
    const int height = 2;
    // 3 pixels x 4 bytes + 8 bytes of padding = 20 bytes for a row.
    const int stride = width * 4 + 8;
    // Filled with a value that no pixel uses, so padding read as a pixel stands out.
    std::vector<uchar> bytes(static_cast<std::size_t>(stride * height), 0xEE);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Pixel (2, 1) starts at byte 1 x 20 + 2 x 4 = 28.
            uchar* px = bytes.data() + y * stride + x * 4;
            px[0] = static_cast<uchar>(10 * x);
            px[1] = static_cast<uchar>(100 + y);
            px[2] = 7;
            px[3] = 255;
        }
    }
    // This constructor does not copy: the QImage reads from `bytes`, which must live as long as it
    // does.
    const QImage padded(bytes.data(), width, height, stride, QImage::Format_RGBA8888);
    const vips::VImage image = qimage_to_image(padded);
    ASSERT_EQ(image.bands(), 4);
    EXPECT_EQ(image.width(), width);
    EXPECT_EQ(image.height(), height);
    // Red is 10 x 2 = 20 and green 100 + 1 = 101. The next check reads the first pixel after the
    // padding, where rows taken as 12 bytes long would give 0xEE.
    EXPECT_EQ(image.getpoint(2, 1), (std::vector<double>{20, 101, 7, 255}));
    EXPECT_EQ(image.getpoint(0, 1), (std::vector<double>{0, 101, 7, 255}));

    // Another format is converted first; straight alpha comes out.
    QImage premultiplied(2, 2, QImage::Format_ARGB32_Premultiplied);
    premultiplied.fill(QColor(200, 100, 0, 128));
    const std::vector<double> px = qimage_to_image(premultiplied).getpoint(1, 1);
    // Premultiplying rounds: 200 x 128 / 255 is stored as 100, and going back gives about 199, so
    // an exact match cannot be asked for.
    EXPECT_NEAR(px[0], 200, 2);
    EXPECT_NEAR(px[3], 128, 1);

    // A null QImage becomes one fully transparent pixel, so callers get a valid image in every
    // case.
    const vips::VImage nothing = qimage_to_image(QImage());
    EXPECT_EQ(nothing.width(), 1);
    EXPECT_EQ(nothing.height(), 1);
    EXPECT_EQ(nothing.bands(), 4);
    EXPECT_EQ(nothing.getpoint(0, 0), (std::vector<double>{0, 0, 0, 0}));
}

TEST_F(ConversionRun, FrozenOutputFromTheShownImagesOrFromTheSource) {
    const std::string source = temp.path("photo.png");
    fx::write_image(source, 400, 300);
    const QString path = q(source);
    // The frozen output is fitted to the same long edge as a normal one, so the sizes below are at
    // most 100.
    window.resize_long_edge = 100;

    // The base as the editor showed it, with a stamp overlay of the same size.
    QImage base(400, 300, QImage::Format_RGBA8888);
    // Blue base, red stamp: one look at a pixel tells whether the overlay was drawn there. The red
    // square covers columns 350 to 399 and rows 250 to 299.
    base.fill(QColor(0, 0, 255));
    QImage overlay(400, 300, QImage::Format_RGBA8888);
    overlay.fill(Qt::transparent);
    for (int y = 250; y < 300; ++y)
        for (int x = 350; x < 400; ++x) overlay.setPixelColor(x, y, QColor(255, 0, 0));

    // Without a stamp nothing is frozen, and an earlier frozen output goes.
    window.fixed_output_images.insert(path_key_of(path),
                                      std::make_shared<const vips::VImage>(fx::test_card(4, 4)));
    // An entry is planted first, so the check can tell a removal from simply not adding one.
    window.stamp.stamp_enabled = false;
    window.freeze_output_image_for_path(path, CropRect{200, 150, 400, 300}, base, overlay);
    EXPECT_TRUE(window.fixed_output_images.isEmpty());

    window.stamp.stamp_enabled = true;
    // The rectangle reaches past the image: clamped to 200 x 150, then fitted to 100 x 75.
    window.freeze_output_image_for_path(path, CropRect{200, 150, 400, 300}, base, overlay);
    ASSERT_EQ(window.fixed_output_images.size(), 1);
    const vips::VImage frozen = *window.fixed_output_images.begin().value();
    EXPECT_EQ(frozen.width(), 100);
    EXPECT_EQ(frozen.height(), 75);
    EXPECT_EQ(frozen.bands(), 4);
    // The cut is halved, so (95, 70) comes from (190, 140) in the cut and (390, 290) in the base,
    // inside the red square. By the same sum (20, 20) comes from (240, 190), which is plain blue.
    // The limits are loose because scaling blends neighbouring pixels.
    const std::vector<double> corner = frozen.getpoint(95, 70);
    EXPECT_GT(corner[0], 200);  // the stamp lies in the bottom-right corner of the cut
    EXPECT_LT(corner[2], 60);
    const std::vector<double> middle = frozen.getpoint(20, 20);
    EXPECT_LT(middle[0], 60);
    EXPECT_GT(middle[2], 200);

    // An overlay of another size is not drawn.
    const vips::VImage plain = window.build_frozen_output_image_for_path(
        path, CropRect{200, 150, 200, 150}, base, overlay.scaled(10, 10));
    EXPECT_LT(plain.getpoint(95, 70)[0], 60);

    // Nothing on screen: the source itself, turned, cut and fitted.
    window.rotations.insert(path_key_of(path), 90);
    const vips::VImage from_source =
        window.build_frozen_output_image_for_path(path, CropRect{0, 0, 150, 400}, QImage(), {});
    EXPECT_EQ(from_source.bands(), 4);
    EXPECT_EQ(from_source.width(), 38);  // 150 x 400 fitted to 100: 37.5 goes to the even 38
    EXPECT_EQ(from_source.height(), 100);
    // The expected picture is built from the card in the same order: turn, cut, fit, then add
    // alpha.
    const vips::VImage expected = pictorelle::ensure_rgba(pictorelle::fit_long_edge(
        fx::test_card(400, 300).rot(VIPS_ANGLE_D90).extract_area(0, 0, 150, 400), 100));
    // The average difference must stay below one level, which leaves room for rounding in single
    // pixels but not for a shifted or wrongly turned picture.
    EXPECT_LT((from_source.cast(VIPS_FORMAT_FLOAT) - expected.cast(VIPS_FORMAT_FLOAT)).abs().avg(),
              1.0);
}

}  // namespace

// ---- the run on worker threads: the window stays live, and a run can be stopped ----

namespace {

// Photo-sized images with grain, so each keeps a worker busy for a while; list order p01, p02, ...
std::vector<std::string> add_photos(const fx::TempDir& temp, MainWindow& window, int count) {
    const int width = 1500;
    const int height = 1000;
    const vips::VImage grain =
        vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 8.0));
    // The noise is added in floating point and then cast to 8 bits, where libvips clips values out
    // of range and does not wrap them. The cast image is marked as sRGB again for saving.
    const vips::VImage photo =
        (fx::test_card(width, height).cast(VIPS_FORMAT_FLOAT) + grain)
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    std::vector<std::string> paths;
    QStringList list;
    for (int i = 1; i <= count; ++i) {
        // Padded to two digits, so names and file times give the same order for up to 99 photos.
        const std::string path = temp.path((i < 10 ? "p0" : "p") + std::to_string(i) + ".jpg");
        fx::save_image(photo, path, "jpg");
        fx::set_mtime(path, 1'600'000'000.0 + i * 60.0);
        paths.push_back(path);
        list << q(path);
    }
    window.add_files(list);
    // The estimate and the preview the new list asks for run first, so that they cannot hold the
    // window while a test waits for a moment of the run.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // A timer that is no longer active has fired, but events it posted may still be
            // waiting; they are handled by drain_events() after this wait.
            return !window._estimate_timer->isActive() &&
                   !window._preview_refresh_timer->isActive() &&
                   !window._trim_preview_cache_timer->isActive();
        },
        30000));
    drain_events();
    return paths;
}

// "{title}-001.webp" ... for the first `count` images of a longer run.
std::vector<std::string> numbered(const std::string& title, int count) {
    // The padding gives three digits for 1 to 99. A count of zero gives an empty list. Comparing a
    // folder with this list also proves that the numbers start at 001 and have no gap.
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
        names.push_back(title + "-" + (i < 10 ? "00" : "0") + std::to_string(i) + ".webp");
    }
    return names;
}

// Every pixel of the file can be read: nothing was cut short.
void expect_whole_webp(const std::string& path, int width, int height) {
    SCOPED_TRACE(path);
    try {
        // new_from_file() reads little more than the header. The avg() below makes libvips decode
        // each pixel, and with "fail" set a damaged or shortened file raises an error instead of
        // being filled up.
        const vips::VImage image =
            vips::VImage::new_from_file(path.c_str(), vips::VImage::option()->set("fail", true));
        EXPECT_EQ(image.width(), width);
        EXPECT_EQ(image.height(), height);
        image.avg();
    } catch (const vips::VError& e) {
        ADD_FAILURE() << e.what();
    }
}

// True once the run has reported `done` finished images.
std::shared_ptr<bool> when_done(MainWindow& window, int done) {
    // Shared with the connected lambda, because the connection lasts as long as the window and can
    // fire after the caller's pass through a loop has ended.
    auto reached = std::make_shared<bool>(false);
    // Must be connected before the run starts, or the first report could be missed. The flag stays
    // true once set, even when a later run counts from the beginning again.
    QObject::connect(&window.conversion_run(), &RunController::progressed, &window,
                     [reached, done](int now, int) { *reached = *reached || now >= done; });
    return reached;
}

// Splitting an empty text gives one empty line, so callers may take first() and last() without
// checking.
QStringList summary_lines_shown(const MainWindow& window) {
    return window.lbl_result_summary->text().split(QLatin1Char('\n'));
}

TEST_F(ConversionRun, TheWindowRunsItsEventsWhileTheRunWorks) {
    constexpr int TOTAL = 4;
    add_photos(temp, window, TOTAL);
    window.edit_title->setText(QStringLiteral("run"));
    int ticks_before_last_image = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Ticks count only while the run is busy and its last image is not reported yet. Ticks
        // after that would prove nothing about the window being live during the work.
        if (window._convert_busy && window.btn_convert->flow_current() < TOTAL) {
            ++ticks_before_last_image;
        }
    });
    timer.start();

    window.convert_all();
    // The click returns at once; the run goes on without holding the window.
    EXPECT_TRUE(window._convert_busy);
    EXPECT_EQ(window.btn_convert->text(), QStringLiteral("変換中 0 / %1").arg(TOTAL));
    EXPECT_FALSE(window.btn_convert->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window._convert_busy; }, 30000));

    EXPECT_GT(ticks_before_last_image, 0);
    EXPECT_EQ(written(), numbered("run", TOTAL));
    // The photos of 1500 x 1000 are scaled by 0.8 to a long edge of 1200.
    for (const std::string& name : written())
        expect_whole_webp(temp.path("out/" + name), 1200, 800);
    EXPECT_EQ(summary_lines_shown(window).first(),
              QStringLiteral("変換結果: 変換 %1枚 / 失敗 0枚").arg(TOTAL));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ConversionRun, ChangesMadeDuringARunWaitForTheNextRun) {
    three_images();
    window.edit_title->setText(QStringLiteral("trip"));
    // Waiting for the first image puts the changes in the middle of the run, with its settings
    // already taken and images still to come.
    const std::shared_ptr<bool> first_done = when_done(window, 1);
    window.convert_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return *first_done; }, 30000));
    // Everything the preparation reads, and the list itself, changes after the first image.
    for (const QString& key : window.files) window.rotations.insert(path_key_of(key), 90);
    window.resize_long_edge = 20;
    window.spin_quality->setValue(10);
    window.edit_title->setText(QStringLiteral("other"));
    window.clear_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window._convert_busy; }, 30000));

    EXPECT_EQ(written(),
              (std::vector<std::string>{"trip-001.webp", "trip-002.webp", "trip-003.webp"}));
    // The sizes are those of the untouched images. A turn would have given 48 x 64 for the first
    // one, and the new limit would have cut the long edges to 20.
    const int sizes[][2] = {{64, 48}, {40, 30}, {30, 50}};
    for (int i = 0; i < 3; ++i) {
        expect_whole_webp(temp.path("out/" + numbered("trip", 3)[static_cast<std::size_t>(i)]),
                          sizes[i][0], sizes[i][1]);
    }
    // The summary still counts three, although the list was emptied before the run ended.
    EXPECT_EQ(summary_lines_shown(window).first(), QStringLiteral("変換結果: 変換 3枚 / 失敗 0枚"));
}

TEST_F(ConversionRun, EscapeAsksAndStoppingKeepsOnlyWholeFiles) {
    // Well more than one image, so that after the first has been reported some have not been
    // started yet and stopping makes a difference.
    constexpr int TOTAL = 8;
    add_photos(temp, window, TOTAL);
    window.edit_title->setText(QStringLiteral("photo"));
    window.activateWindow();
    // Keyboard focus belongs to the active window, and without it the focus check in the helper
    // below would fail.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // A key press as the keyboard delivers it, wherever the focus is.
    const auto press_escape = [&](QWidget* focus) {
        focus->setFocus();
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), focus);
        QTest::keyClick(focus, Qt::Key_Escape);
    };
    // Escape means nothing while no run goes.
    press_escape(window.btn_check_all_files);
    EXPECT_EQ(log->stop_questions, 0);

    // `answer_stop` is the answer given, `answer_after_the_end` holds it back until the run is
    // over, and `stopped` is the result expected. The third case gives the stopping answer too
    // late, so the run must count as complete.
    struct Case {
        const char* name;
        QWidget* focus;
        bool answer_stop;
        bool answer_after_the_end;
        bool stopped;
    };
    const Case cases[] = {
        {"中止する", window.edit_title, true, false, true},
        {"続ける", window.listw, false, false, false},
        {"中止する after the run ended", window.btn_check_all_files, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case (out-s, out-c and out-se), so the files counted belong to that
        // run alone.
        const std::string out = temp.path(std::string("out-") + (c.answer_stop ? "s" : "c") +
                                          (c.answer_after_the_end ? "e" : ""));
        window.set_output_dir(q(out));
        log->stop_questions = 0;
        log->stop_answer = c.answer_stop;
        log->before_stop_answer = nullptr;
        if (c.answer_after_the_end) {
            // Runs while the question is pending. Waiting here handles events, so the run can
            // finish behind the open question.
            log->before_stop_answer = [&] {
                EXPECT_TRUE(QTest::qWaitFor([&] { return !window._convert_busy; }, 30000));
            };
        }
        const std::shared_ptr<bool> first_done = when_done(window, 1);
        window.convert_all();
        ASSERT_TRUE(QTest::qWaitFor([&] { return *first_done; }, 30000));
        press_escape(c.focus);
        EXPECT_EQ(log->stop_questions, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window._convert_busy; }, 30000));
        press_escape(c.focus);  // the key is the run's only while it goes
        EXPECT_EQ(log->stop_questions, 1);

        // Whatever was started was finished and written whole, under the names the full run
        // gives; nothing else is in the folder, no temporary file either.
        const std::vector<std::string> names = pictorelle::testing::names_in(out);
        // How many images were in progress when the stop came depends on the machine, so the
        // number is taken from the folder, and names and summary must agree with it.
        const int finished = static_cast<int>(names.size());
        EXPECT_EQ(names, numbered("photo", finished));
        for (const std::string& name : names) expect_whole_webp(out + "/" + name, 1200, 800);

        const QStringList lines = summary_lines_shown(window);
        EXPECT_EQ(lines.first(), QStringLiteral("変換結果: 変換 %1枚 / 失敗 0枚").arg(finished));
        if (c.stopped) {
            EXPECT_GE(finished, 1);
            EXPECT_LT(finished, TOTAL);
            // Files written and images not processed add up to the whole: with 3 files out of 8
            // the line must say 5.
            EXPECT_EQ(lines.last(), QStringLiteral("中止: 未処理 %1枚").arg(TOTAL - finished));
        } else {
            EXPECT_EQ(finished, TOTAL);
            EXPECT_FALSE(lines.last().startsWith(QStringLiteral("中止")));
        }
        EXPECT_EQ(window.btn_convert->text(), QStringLiteral("変換する"));
        EXPECT_TRUE(window.btn_convert->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

// The real question box: its make-up, and that it goes by itself when the run ends first, as
// there is nothing left to stop.
TEST_F(ConversionRun, TheStopQuestionGoesAwayWhenTheRunEndsFirst) {
    constexpr int TOTAL = 4;
    add_photos(temp, window, TOTAL);
    window.edit_title->setText(QStringLiteral("photo"));
    // The real dialogs replace the recording ones, so a true modal box opens and has to be
    // examined while it is up.
    window.set_dialogs(std::make_unique<QtDialogSeam>());
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    struct Seen {
        QString title, text, accept, reject, default_button, escape_button;
    } seen;
    bool left_open = false;
    // The key press below blocks inside the box's own event loop. A timer that fires within that
    // loop is the way to look at the box before it closes.
    QTimer look;
    look.setSingleShot(true);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Without a box `seen` stays empty, and the text checks further down fail.
        if (box == nullptr) return;
        seen.title = box->windowTitle();
        seen.text = box->text();
        // The conditional picks which of the two strings gets the button's text: the accept role
        // goes to `accept`, any other role to `reject`.
        for (QAbstractButton* button : box->buttons()) {
            (box->buttonRole(button) == QMessageBox::AcceptRole ? seen.accept : seen.reject) =
                button->text();
        }
        seen.default_button = box->defaultButton() ? box->defaultButton()->text() : QString();
        seen.escape_button = box->escapeButton() ? box->escapeButton()->text() : QString();
    });
    // Closes the box after 30 seconds if it is still there, so that a question which never goes
    // away fails the test and does not hang it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            left_open = true;
            box->reject();
        }
    });

    const std::shared_ptr<bool> first_done = when_done(window, 1);
    window.convert_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return *first_done; }, 30000));
    // Both timers are started before the key press, because the press does not return while the
    // box is open.
    look.start(0);
    guard.start(30000);
    window.edit_title->setFocus();
    QTest::keyClick(window.edit_title, Qt::Key_Escape);  // returns once the box has gone
    // Stopped at once, so that it cannot fire during the later wait and close some other box.
    guard.stop();

    EXPECT_EQ(seen.title, QStringLiteral("変換の中止"));
    EXPECT_EQ(seen.text, QStringLiteral("変換を中止しますか？"));
    // Going on has the accept role and is also the default and the escape button, so Enter or a
    // second Escape never stops the run by accident.
    EXPECT_EQ(seen.accept, QStringLiteral("続ける"));
    EXPECT_EQ(seen.reject, QStringLiteral("中止する"));
    EXPECT_EQ(seen.default_button, QStringLiteral("続ける"));
    EXPECT_EQ(seen.escape_button, QStringLiteral("続ける"));
    EXPECT_FALSE(left_open) << "the question stayed open after the run had ended";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window._convert_busy; }, 30000));
    // A question that went away by itself counts as no answer: the images are all written and the
    // summary has no stop line.
    EXPECT_EQ(written(), numbered("photo", TOTAL));
    EXPECT_FALSE(summary_lines_shown(window).last().startsWith(QStringLiteral("中止")));
}

TEST_F(ConversionRun, ClosingDuringARunWaitsForTheImagesInFlight) {
    constexpr int TOTAL = 8;
    add_photos(temp, window, TOTAL);
    window.edit_title->setText(QStringLiteral("photo"));
    // Staying comes first, because the other answer closes the window and ends its use.
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "終了する" : "編集を続ける");
        const std::string out = temp.path(quit ? "out-quit" : "out-stay");
        window.set_output_dir(q(out));
        log->exit_questions = 0;
        log->quit_answer = quit;
        const std::shared_ptr<bool> first_done = when_done(window, 1);
        window.convert_all();
        ASSERT_TRUE(QTest::qWaitFor([&] { return *first_done; }, 30000));

        // QWidget::close() returns false when the window refuses to close, so its result must
        // match the answer given to the question.
        EXPECT_EQ(window.close(), quit);
        EXPECT_EQ(log->exit_questions, 1);
        if (quit) {
            // Closed only once the images in flight were written: the run is over by now.
            EXPECT_FALSE(window._convert_busy);
            EXPECT_FALSE(window.isVisible());
        } else {
            // After the answer to stay the run was neither stopped nor waited for; it goes on and
            // finishes all its images.
            EXPECT_TRUE(window._convert_busy);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !window._convert_busy; }, 30000));
        }
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        const std::vector<std::string> names = pictorelle::testing::names_in(out);
        const int finished = static_cast<int>(names.size());
        EXPECT_EQ(names, numbered("photo", finished));
        if (quit) {
            // Quitting drops the images not yet started. Those in progress are written to the end,
            // as the checks on names and whole files show.
            EXPECT_LT(finished, TOTAL);
        } else {
            EXPECT_EQ(finished, TOTAL);
        }
        for (const std::string& name : names) expect_whole_webp(out + "/" + name, 1200, 800);
    }
    drain_events();  // reports still on their way after the close change nothing
    EXPECT_FALSE(window._convert_busy);
}

}  // namespace
