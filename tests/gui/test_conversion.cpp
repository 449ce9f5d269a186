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
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adding_wait.h"
#include "app/main_window.h"
#include "app/text_lists.h"
#include "conversion_wait.h"
#include "convert/conversion.h"
#include "convert/image_qt.h"
#include "convert/run_controller.h"
#include "intake/file_list_widget.h"
#include "intake/folders.h"
#include "intake/image_list.h"
#include "interactive_wait.h"
#include "preview/previews.h"
#include "preview/trimming.h"
#include "recording_dialogs.h"
#include "stamp/stamps.h"
#include "ui/busy_flow_button.h"
#include "ui/stable_hover_line_edit.h"
#include "window_widgets.h"

namespace {

namespace fs = std::filesystem;
namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Watches the convert button as it is really painted: the label on screen, whether a sweep
// reached its end, and whether the wait cursor was up at that moment.
class ButtonPaintRecorder : public QObject {
  public:
    explicit ButtonPaintRecorder(BusyFlowButton* button) : _button(button) {
        button->installEventFilter(this);
    }

    QStringList labels;                    // consecutive distinct labels as painted
    int completed_sweeps = 0;              // paints of a band at full width
    QStringList labels_under_wait_cursor;  // busy labels painted while the wait cursor was up
    std::function<void(const QString&)> on_label;  // runs (queued) for every new label

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _button && event->type() == QEvent::Paint) {
            const QString text = _button->text();
            if (labels.isEmpty() || labels.back() != text) {
                labels << text;
                if (on_label) {
                    QTimer::singleShot(0, this, [this, text] { on_label(text); });
                }
            }
            if (_button->flow_active() && _button->sweep_progress() == 1.0) ++completed_sweeps;
            const QCursor* cursor = QApplication::overrideCursor();
            if (_button->flow_active() && cursor != nullptr && cursor->shape() == Qt::WaitCursor &&
                !labels_under_wait_cursor.contains(text))
                labels_under_wait_cursor << text;
        }
        return false;
    }

  private:
    BusyFlowButton* _button;
};

class ConversionRun : public ::testing::Test {
  protected:
    ConversionRun() : log(record_dialogs(window)) {
        set_output(temp.path("out"));
        window.resize(1400, 900);
        window.show();
        drain_events();
    }

    // Three images whose list order is a, b, c (by file time), of 64 x 48, 40 x 30 and 30 x 50
    // times `scale`.
    std::vector<std::string> three_images(int scale = 1) {
        std::vector<std::string> paths = {temp.path("a.jpg"), temp.path("b.png"),
                                          temp.path("c.jpg")};
        const int sizes[][2] = {{64, 48}, {40, 30}, {30, 50}};
        for (std::size_t i = 0; i < paths.size(); ++i) {
            fx::write_image(paths[i], sizes[i][0] * scale, sizes[i][1] * scale);
            fx::set_mtime(paths[i], 1'600'000'000.0 + static_cast<double>(i) * 3600.0);
        }
        QStringList list;
        for (const std::string& path : paths) list << q(path);
        images().add_files(list);
        EXPECT_TRUE(wait_for_adds(images()));
        return paths;
    }

    std::vector<std::string> written() const {
        std::vector<std::string> names;
        const fs::path out = temp.path("out");
        if (!fs::is_directory(out)) return names;
        for (const auto& entry : fs::directory_iterator(out))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    Conversion& conversion() { return window.conversion(); }
    ImageList& images() { return window.image_list(); }
    void set_output(const std::string& folder) { window.folders().set_output_dir(q(folder)); }

    BusyFlowButton* button() { return find_widget<BusyFlowButton>(window, "btn_convert"); }
    QLineEdit* title() { return find_widget<QLineEdit>(window, "edit_title"); }
    QLabel* summary() { return find_widget<QLabel>(window, "lbl_result_summary"); }

    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log;
};

TEST_F(ConversionRun, UnreadableMiddleImageFailsAloneAndTheButtonStepsThroughTheRun) {
    const std::vector<std::string> paths = three_images();
    ASSERT_EQ(images().count(), 3);
    ASSERT_TRUE(log->warnings.empty());
    // Readable when it was added, damaged before the run.
    fx::write_bytes(paths[1], std::string(4096, 'x'));
    title()->setText(QStringLiteral("title"));
    ASSERT_TRUE(button()->isEnabled());

    ButtonPaintRecorder recorder(button());
    ::testing::internal::CaptureStderr();
    const bool ended = convert_and_wait(window);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);

    EXPECT_EQ(written(), (std::vector<std::string>{"title-001.webp", "title-003.webp"}));
    EXPECT_NE(errors.find("[FAILED] " + paths[1] + ": "), std::string::npos) << errors;
    EXPECT_EQ(errors.find("[FAILED] " + paths[0]), std::string::npos);

    EXPECT_EQ(recorder.labels, (QStringList{"変換中 0 / 3", "変換中 1 / 3", "変換中 2 / 3",
                                            "変換中 3 / 3", "変換する"}));
    EXPECT_EQ(recorder.completed_sweeps, 3);  // one per image, the failed one included
    EXPECT_EQ(recorder.labels_under_wait_cursor,
              (QStringList{"変換中 0 / 3", "変換中 1 / 3", "変換中 2 / 3", "変換中 3 / 3"}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    EXPECT_FALSE(conversion().busy());
    EXPECT_EQ(button()->text(), "変換する");
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_FALSE(button()->flow_active());

    const QString text = summary()->text();
    EXPECT_FALSE(summary()->isHidden());
    EXPECT_TRUE(text.contains(QStringLiteral("変換 2枚"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("失敗 1枚"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("削減"))) << text.toStdString();
    EXPECT_TRUE(log->warnings.empty());
    EXPECT_EQ(images().count(), 3);  // the run never edits the list
}

TEST_F(ConversionRun, TitleEmptiedDuringARunLeavesTheButtonDisabled) {
    three_images();
    title()->setText(QStringLiteral("trip"));
    ButtonPaintRecorder recorder(button());
    bool enabled_while_busy = false;
    recorder.on_label = [&](const QString& label) {
        if (button()->isEnabled() && conversion().busy()) enabled_while_busy = true;
        if (label == QStringLiteral("変換中 1 / 3")) title()->clear();
        // A second run asked for in the middle of this one is refused.
        if (label == QStringLiteral("変換中 2 / 3")) conversion().convert_all();
    };
    ASSERT_TRUE(convert_and_wait(window));

    // The title was read when the run started; every image is written under it.
    EXPECT_EQ(written(),
              (std::vector<std::string>{"trip-001.webp", "trip-002.webp", "trip-003.webp"}));
    EXPECT_FALSE(enabled_while_busy);
    EXPECT_FALSE(button()->isEnabled());
    EXPECT_EQ(button()->text(), "変換する");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(log->warnings.empty());
}

TEST_F(ConversionRun, MissingTitleOrUnusableFolderStopsWithAWarning) {
    three_images();
    const std::string blocker = fx::write_bytes(temp.path("blocker"), "not a folder");
    struct Case {
        const char* name;
        QString title;
        std::string output;
        QString box_title;
        QString box_text;
    };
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
        log->warnings.clear();
        title()->setText(c.title);
        set_output(c.output);
        conversion().convert_all();
        ASSERT_EQ(log->warnings.size(), 1u);
        EXPECT_EQ(log->warnings[0].title, c.box_title);
        EXPECT_EQ(log->warnings[0].text, c.box_text);
        EXPECT_FALSE(conversion().busy());
        EXPECT_EQ(button()->text(), "変換する");
        EXPECT_TRUE(summary()->text().isEmpty());
    }
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(fx::read_bytes(blocker), "not a folder");
}

TEST_F(ConversionRun, FolderThatTakesNoFileWarnsBeforeAnyImage) {
    three_images();
    title()->setText(QStringLiteral("trip"));
    const std::string out = temp.path("locked");
    fs::create_directory(out);
    set_output(out);
    fx::ReadOnlyFolder read_only(out);
    if (!read_only.ok()) GTEST_SKIP() << read_only.reason();
    conversion().convert_all();
    ASSERT_EQ(log->warnings.size(), 1u);
    EXPECT_EQ(log->warnings[0].title, QStringLiteral("出力先エラー"));
    EXPECT_EQ(log->warnings[0].text,
              QStringLiteral("出力先フォルダを作成または利用できません。設定を確認してください。"));
    EXPECT_FALSE(conversion().busy());
    EXPECT_TRUE(summary()->text().isEmpty());
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(ConversionRun, BusyOrEmptyListIgnoresTheRequest) {
    title()->setText(QStringLiteral("trip"));
    conversion().convert_all();  // empty list
    EXPECT_TRUE(log->warnings.empty());
    EXPECT_FALSE(fs::exists(temp.path("out")));
    EXPECT_FALSE(conversion().busy());

    three_images();
    // Busy as during a run: the request is not taken, and the busy state is left as it was.
    conversion().set_convert_busy(true, 3);
    conversion().convert_all();
    EXPECT_TRUE(log->warnings.empty());
    EXPECT_FALSE(fs::exists(temp.path("out")));
    EXPECT_TRUE(conversion().busy());
    EXPECT_EQ(button()->text(), "変換中 0 / 3");
    EXPECT_FALSE(button()->isEnabled());
    // Its end takes off the one wait cursor there is: the request pushed none of its own.
    conversion().set_convert_busy(false);
    EXPECT_EQ(button()->text(), "変換する");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(fs::exists(temp.path("out")));
}

TEST_F(ConversionRun, EachImageIsPreparedWithTheWindowStateOfItsOwn) {
    three_images(10);  // 640 x 480, 400 x 300, 300 x 500
    conversion().set_resize_long_edge(400);
    ASSERT_EQ(conversion().resize_long_edge(), 400);
    images().set_rotation(images().files().at(0), 90);
    images().set_crop(images().files().at(2), CropRect{50, 100, 200, 300});
    title()->setText(QStringLiteral("shot"));
    ASSERT_TRUE(convert_and_wait(window));

    struct Expected {
        const char* name;
        int width;
        int height;
    };
    // a: turned to 480 x 640, fitted to 300 x 400; b: 400 x 300 stays; c: cut to 200 x 300.
    for (const Expected& e :
         {Expected{"shot-001.webp", 300, 400}, Expected{"shot-002.webp", 400, 300},
          Expected{"shot-003.webp", 200, 300}}) {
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
    explicit FocusAtWarning(QWidget** focused) : _focused(focused) {}
    void warning(QWidget* parent, const QString&, const QString&) override {
        *_focused = parent->window()->focusWidget();
    }
    bool confirm_exit(QWidget*) override { return false; }

  private:
    QWidget** _focused;
};

TEST_F(ConversionRun, MissingTitlePutsTheFocusOnTheTitleBeforeTheBox) {
    three_images();
    button()->setFocus();
    QWidget* focused = nullptr;
    window.set_dialogs(std::make_unique<FocusAtWarning>(&focused));
    title()->setText(QStringLiteral("???"));
    conversion().convert_all();
    EXPECT_EQ(focused, title());
}

TEST_F(ConversionRun, FailureLineNamesThePathAndTheError) {
    const std::vector<std::string> paths = three_images();
    fx::write_bytes(paths[2], "broken");
    title()->setText(QStringLiteral("trip"));
    ::testing::internal::CaptureStderr();
    const bool ended = convert_and_wait(window);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    // One line: the text the user knows from the box, then the decoder's cause.
    const std::string head = "[FAILED] " + paths[2] + ": 画像を読み込めません: c.jpg (";
    EXPECT_EQ(errors.rfind(head, 0), 0u) << errors;
    EXPECT_NE(errors.find("not a supported image format"), std::string::npos) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
}

QRgb rgba_at(const QImage& image, int x, int y) {
    return image.pixel(x, y);
}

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
    const std::vector<double> at = fx::test_card(7, 4, 4).getpoint(6, 3);
    EXPECT_EQ(rgba_at(card, 6, 3), qRgba(static_cast<int>(at[0]), static_cast<int>(at[1]),
                                         static_cast<int>(at[2]), 200));
}

// Pictures for the screen: opaque ones in the form a pixmap takes as it is, ones with alpha in
// straight RGBA; the pixels are exact either way and outlive the source.
TEST(ImageForms, DisplayFormKeepsEveryPixel) {
    const vips::VImage grey =
        (vips::VImage::black(5, 3) + 77)
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    const vips::VImage card = fx::test_card(7, 4, 4);
    const vips::VImage rgb = card.extract_band(0, vips::VImage::option()->set("n", 3));
    struct Case {
        const char* name;
        vips::VImage image;
        QImage::Format format;
    };
    for (const Case& c : {Case{"grey", grey, QImage::Format_RGB32},
                          Case{"rgb", rgb, QImage::Format_RGB32},
                          Case{"rgba", card, QImage::Format_RGBA8888}}) {
        SCOPED_TRACE(c.name);
        QImage shown;
        {
            const vips::VImage copy = c.image.copy_memory();
            shown = image_to_display_qimage(copy);
        }
        EXPECT_EQ(shown.format(), c.format);
        EXPECT_EQ(shown.convertToFormat(QImage::Format_RGBA8888), image_to_qimage(c.image));
    }
}

// A picture read where the window holds it: the same pixels as a copy would give, still there
// after the window's QImage is gone, and untouched by a later change to it.
TEST(ImageForms, PictureReadInPlaceOutlivesAndIgnoresTheWindowsCopy) {
    QImage rgba(40, 30, QImage::Format_RGBA8888);
    for (int y = 0; y < rgba.height(); ++y) {
        for (int x = 0; x < rgba.width(); ++x) {
            rgba.setPixelColor(x, y, QColor(6 * x, 8 * y, 255 - 5 * x, 100 + 4 * y));
        }
    }
    QImage opaque = rgba.convertToFormat(QImage::Format_RGB32);
    struct Case {
        const char* name;
        QImage picture;
    };
    for (const Case& c : {Case{"straight rgba", rgba}, Case{"screen form", opaque},
                          Case{"other form", rgba.convertToFormat(QImage::Format_ARGB32)}}) {
        SCOPED_TRACE(c.name);
        QImage window_copy = c.picture.copy();
        const vips::VImage expected = qimage_to_image(window_copy).copy_memory();
        const vips::VImage read = qimage_as_image(window_copy);
        window_copy.fill(Qt::black);  // a change the read image must not see
        window_copy = QImage();       // and the window lets go of it
        ASSERT_EQ(read.bands(), 4);
        ASSERT_EQ(read.width(), 40);
        ASSERT_EQ(read.height(), 30);
        EXPECT_EQ(read.interpretation(), VIPS_INTERPRETATION_sRGB);
        EXPECT_EQ((read - expected).abs().max(), 0.0);
    }
}

TEST(ImageForms, QImageRowsAreReadByTheirBytesPerLine) {
    // Rows padded by 8 bytes; the padding must not shift the next rows.
    const int width = 3;
    const int height = 2;
    const int stride = width * 4 + 8;
    std::vector<uchar> bytes(static_cast<std::size_t>(stride * height), 0xEE);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uchar* px = bytes.data() + y * stride + x * 4;
            px[0] = static_cast<uchar>(10 * x);
            px[1] = static_cast<uchar>(100 + y);
            px[2] = 7;
            px[3] = 255;
        }
    }
    const QImage padded(bytes.data(), width, height, stride, QImage::Format_RGBA8888);
    const vips::VImage image = qimage_to_image(padded);
    ASSERT_EQ(image.bands(), 4);
    EXPECT_EQ(image.width(), width);
    EXPECT_EQ(image.height(), height);
    EXPECT_EQ(image.getpoint(2, 1), (std::vector<double>{20, 101, 7, 255}));
    EXPECT_EQ(image.getpoint(0, 1), (std::vector<double>{0, 101, 7, 255}));

    // Another format is converted first; straight alpha comes out.
    QImage premultiplied(2, 2, QImage::Format_ARGB32_Premultiplied);
    premultiplied.fill(QColor(200, 100, 0, 128));
    const std::vector<double> px = qimage_to_image(premultiplied).getpoint(1, 1);
    EXPECT_NEAR(px[0], 200, 2);
    EXPECT_NEAR(px[3], 128, 1);

    const vips::VImage nothing = qimage_to_image(QImage());
    EXPECT_EQ(nothing.width(), 1);
    EXPECT_EQ(nothing.height(), 1);
    EXPECT_EQ(nothing.bands(), 4);
    EXPECT_EQ(nothing.getpoint(0, 0), (std::vector<double>{0, 0, 0, 0}));
}

TEST_F(ConversionRun, FrozenOutputFromTheShownImagesOrFromTheSource) {
    const std::string source = temp.path("photo.png");
    fx::write_image(source, 1600, 1200);
    const QString path = q(source);
    // The long edge and the stamp switches drop every frozen output; they are chosen first.
    conversion().set_resize_long_edge(400);
    ASSERT_EQ(conversion().resize_long_edge(), 400);
    window.stamps().set_stamp_text_enabled(false);
    window.stamps().set_stamp_logo_enabled(false);
    window.stamps().flush_pending_change();
    ASSERT_FALSE(window.stamps().settings().stamp_enabled);
    Trimming& trimming = window.trimming();

    // The base as the editor showed it, with a stamp overlay of the same size.
    QImage base(1600, 1200, QImage::Format_RGBA8888);
    base.fill(QColor(0, 0, 255));
    QImage overlay(1600, 1200, QImage::Format_RGBA8888);
    overlay.fill(Qt::transparent);
    for (int y = 1000; y < 1200; ++y)
        for (int x = 1400; x < 1600; ++x) overlay.setPixelColor(x, y, QColor(255, 0, 0));

    // Without a stamp nothing is frozen, and an earlier frozen output goes.
    images().set_frozen_output(path, std::make_shared<const vips::VImage>(fx::test_card(4, 4)));
    ASSERT_NE(images().frozen_output(path), nullptr);
    trimming.freeze_output_image(path, CropRect{800, 600, 1600, 1200}, base,
                                 qimage_as_image(overlay));
    EXPECT_EQ(images().frozen_output(path), nullptr);

    window.stamps().set_stamp_text_enabled(true);
    window.stamps().flush_pending_change();
    ASSERT_TRUE(window.stamps().settings().stamp_enabled);
    // The rectangle reaches past the image: clamped to 800 x 600, then fitted to 400 x 300.
    trimming.freeze_output_image(path, CropRect{800, 600, 1600, 1200}, base,
                                 qimage_as_image(overlay));
    const std::shared_ptr<const vips::VImage> kept = images().frozen_output(path);
    ASSERT_NE(kept, nullptr);
    // Under any spelling of the path, and for no other image.
    EXPECT_EQ(images().frozen_output(q(temp.path("./photo.png"))), kept);
    EXPECT_EQ(images().frozen_output(q(temp.path("other.png"))), nullptr);
    const vips::VImage frozen = *kept;
    EXPECT_EQ(frozen.width(), 400);
    EXPECT_EQ(frozen.height(), 300);
    EXPECT_EQ(frozen.bands(), 4);
    const std::vector<double> corner = frozen.getpoint(380, 280);
    EXPECT_GT(corner[0], 200);  // the stamp lies in the bottom-right corner of the cut
    EXPECT_LT(corner[2], 60);
    const std::vector<double> middle = frozen.getpoint(80, 80);
    EXPECT_LT(middle[0], 60);
    EXPECT_GT(middle[2], 200);

    // An overlay of another size is not drawn.
    const vips::VImage plain = trimming.build_frozen_output_image(
        path, CropRect{800, 600, 800, 600}, base, qimage_as_image(overlay.scaled(10, 10)));
    EXPECT_LT(plain.getpoint(380, 280)[0], 60);

    // Nothing on screen: the source itself, turned, cut and fitted (no stamp to draw on it).
    window.stamps().set_stamp_text_enabled(false);
    window.stamps().flush_pending_change();
    images().set_rotation(path, 90);
    const vips::VImage from_source =
        trimming.build_frozen_output_image(path, CropRect{0, 0, 606, 1600}, QImage(), std::nullopt);
    EXPECT_EQ(from_source.bands(), 4);
    EXPECT_EQ(from_source.width(), 152);  // 606 x 1600 fitted to 400: 151.5 goes to the even 152
    EXPECT_EQ(from_source.height(), 400);
    const vips::VImage expected = pictorelle::ensure_rgba(pictorelle::fit_long_edge(
        fx::test_card(1600, 1200).rot(VIPS_ANGLE_D90).extract_area(0, 0, 606, 1600), 400));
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
    const vips::VImage photo =
        (fx::test_card(width, height).cast(VIPS_FORMAT_FLOAT) + grain)
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    std::vector<std::string> paths;
    QStringList list;
    for (int i = 1; i <= count; ++i) {
        const std::string path = temp.path((i < 10 ? "p0" : "p") + std::to_string(i) + ".jpg");
        if (paths.empty()) {
            fx::save_image(photo, path, "jpg");
        } else {
            fs::copy_file(paths.front(), path);
        }
        fx::set_mtime(path, 1'600'000'000.0 + i * 60.0);
        paths.push_back(path);
        list << q(path);
    }
    window.image_list().add_files(list);
    EXPECT_TRUE(wait_for_adds(window.image_list()));
    // The estimate and the preview the new list asks for run first, so that they cannot hold the
    // window while a test waits for a moment of the run.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !window.conversion().size_estimate_scheduled() &&
                   !window.previews().countdown_pending();
        },
        30000));
    EXPECT_TRUE(wait_for_interactive_work(window));
    drain_events();
    return paths;
}

// "{title}-001.webp" ... for the first `count` images of a longer run.
std::vector<std::string> numbered(const std::string& title, int count) {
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
    auto reached = std::make_shared<bool>(false);
    QObject::connect(&window.conversion().conversion_run(), &RunController::progressed, &window,
                     [reached, done](int now, int) { *reached = *reached || now >= done; });
    return reached;
}

QStringList summary_lines_shown(MainWindow& window) {
    QLabel* summary = find_widget<QLabel>(window, "lbl_result_summary");
    return summary != nullptr ? summary->text().split(QLatin1Char('\n')) : QStringList();
}

TEST_F(ConversionRun, TheWindowRunsItsEventsWhileTheRunWorks) {
    constexpr int TOTAL = 4;
    add_photos(temp, window, TOTAL);
    title()->setText(QStringLiteral("run"));
    int ticks_before_last_image = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (conversion().busy() && button()->flow_current() < TOTAL) {
            ++ticks_before_last_image;
        }
    });
    timer.start();

    conversion().convert_all();
    // The click returns at once; the run goes on without holding the window.
    EXPECT_TRUE(conversion().busy());
    EXPECT_EQ(button()->text(), QStringLiteral("変換中 0 / %1").arg(TOTAL));
    EXPECT_FALSE(button()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !conversion().busy(); }, 30000));

    EXPECT_GT(ticks_before_last_image, 0);
    EXPECT_EQ(written(), numbered("run", TOTAL));
    for (const std::string& name : written())
        expect_whole_webp(temp.path("out/" + name), 1200, 800);
    EXPECT_EQ(summary_lines_shown(window).first(),
              QStringLiteral("変換結果: 変換 %1枚 / 失敗 0枚").arg(TOTAL));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ConversionRun, ChangesMadeDuringARunWaitForTheNextRun) {
    three_images(10);  // 640 x 480, 400 x 300, 300 x 500: a long edge of 400 would show
    title()->setText(QStringLiteral("trip"));
    const std::shared_ptr<bool> first_done = when_done(window, 1);
    conversion().convert_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return *first_done; }, 30000));
    // Everything the preparation reads, and the list itself, changes after the first image.
    for (const QString& path : images().files()) images().set_rotation(path, 90);
    conversion().set_resize_long_edge(400);
    QSpinBox* quality = find_widget<QSpinBox>(window, "spin_quality");
    ASSERT_NE(quality, nullptr);
    quality->setValue(10);
    title()->setText(QStringLiteral("other"));
    images().clear_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !conversion().busy(); }, 30000));

    EXPECT_EQ(written(),
              (std::vector<std::string>{"trip-001.webp", "trip-002.webp", "trip-003.webp"}));
    const int sizes[][2] = {{640, 480}, {400, 300}, {300, 500}};
    for (int i = 0; i < 3; ++i) {
        expect_whole_webp(temp.path("out/" + numbered("trip", 3)[static_cast<std::size_t>(i)]),
                          sizes[i][0], sizes[i][1]);
    }
    EXPECT_EQ(summary_lines_shown(window).first(), QStringLiteral("変換結果: 変換 3枚 / 失敗 0枚"));
}

// The real question box: its make-up, and that it goes by itself when the run ends first, as
// there is nothing left to stop.
TEST_F(ConversionRun, TheStopQuestionGoesAwayWhenTheRunEndsFirst) {
    constexpr int TOTAL = 4;
    add_photos(temp, window, TOTAL);
    title()->setText(QStringLiteral("photo"));
    window.set_dialogs(std::make_unique<QtDialogSeam>());
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    struct Seen {
        QString title, text, accept, reject, default_button, escape_button;
    } seen;
    bool left_open = false;
    QTimer look;
    look.setSingleShot(true);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        seen.title = box->windowTitle();
        seen.text = box->text();
        for (QAbstractButton* button : box->buttons()) {
            (box->buttonRole(button) == QMessageBox::AcceptRole ? seen.accept : seen.reject) =
                button->text();
        }
        seen.default_button = box->defaultButton() ? box->defaultButton()->text() : QString();
        seen.escape_button = box->escapeButton() ? box->escapeButton()->text() : QString();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            left_open = true;
            box->reject();
        }
    });

    const std::shared_ptr<bool> first_done = when_done(window, 1);
    conversion().convert_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return *first_done; }, 30000));
    look.start(0);
    guard.start(30000);
    title()->setFocus();
    QTest::keyClick(title(), Qt::Key_Escape);  // returns once the box has gone
    guard.stop();

    EXPECT_EQ(seen.title, QStringLiteral("変換の中止"));
    EXPECT_EQ(seen.text, QStringLiteral("変換を中止しますか？"));
    EXPECT_EQ(seen.accept, QStringLiteral("続ける"));
    EXPECT_EQ(seen.reject, QStringLiteral("中止する"));
    EXPECT_EQ(seen.default_button, QStringLiteral("続ける"));
    EXPECT_EQ(seen.escape_button, QStringLiteral("続ける"));
    EXPECT_FALSE(left_open) << "the question stayed open after the run had ended";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !conversion().busy(); }, 30000));
    EXPECT_EQ(written(), numbered("photo", TOTAL));
    EXPECT_FALSE(summary_lines_shown(window).last().startsWith(QStringLiteral("中止")));
}

// Stopping a run, by Escape or by closing the window, with one worker, a few, and more than this
// machine has processors. Each worker count gets photos enough that, after the first image is
// done, a whole round of images can still be in flight with more waiting to be started.
class ConversionRunStop : public ConversionRun, public ::testing::WithParamInterface<int> {
  protected:
    ConversionRunStop() { conversion().set_worker_count(GetParam()); }

    static int photo_count() { return std::max(8, 3 * GetParam() + 4); }
};

TEST_P(ConversionRunStop, EscapeAsksAndStoppingKeepsOnlyWholeFiles) {
    const int total = photo_count();
    add_photos(temp, window, total);
    title()->setText(QStringLiteral("photo"));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // A key press as the keyboard delivers it, wherever the focus is.
    const auto press_escape = [&](QWidget* focus) {
        ASSERT_NE(focus, nullptr);
        focus->setFocus();
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), focus);
        QTest::keyClick(focus, Qt::Key_Escape);
    };
    QWidget* const check_all = find_widget<QPushButton>(window, "btn_check_all_files");
    // Escape means nothing while no run goes.
    press_escape(check_all);
    EXPECT_EQ(log->stop_questions, 0);

    struct Case {
        const char* name;
        QWidget* focus;
        bool answer_stop;
        bool answer_after_the_end;
        bool stopped;
    };
    QWidget* const open_saved = find_widget<QPushButton>(window, "btn_open_saved_files");
    const Case cases[] = {
        {"中止する", title(), true, false, true},
        {"中止する from a button of the conversion box", open_saved, true, false, true},
        {"続ける", images().view(), false, false, false},
        {"中止する after the run ended", check_all, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = temp.path("out-" + std::to_string(&c - cases));
        set_output(out);
        log->stop_questions = 0;
        log->stop_answer = c.answer_stop;
        log->before_stop_answer = nullptr;
        if (c.answer_after_the_end) {
            log->before_stop_answer = [&] {
                EXPECT_TRUE(QTest::qWaitFor([&] { return !conversion().busy(); }, 60000));
            };
        }
        const std::shared_ptr<bool> first_done = when_done(window, 1);
        conversion().convert_all();
        ASSERT_TRUE(QTest::qWaitFor([&] { return *first_done; }, 60000));
        press_escape(c.focus);
        EXPECT_EQ(log->stop_questions, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !conversion().busy(); }, 60000));
        press_escape(c.focus);  // the key is the run's only while it goes
        EXPECT_EQ(log->stop_questions, 1);

        // What was written is whole, under the names the full run gives; images in flight at the
        // stop left nothing: no other file is in the folder, no temporary file either.
        const std::vector<std::string> names = pictorelle::testing::names_in(out);
        const int finished = static_cast<int>(names.size());
        EXPECT_EQ(names, numbered("photo", finished));
        for (const std::string& name : names) expect_whole_webp(out + "/" + name, 1200, 800);

        const QStringList lines = summary_lines_shown(window);
        EXPECT_EQ(lines.first(), QStringLiteral("変換結果: 変換 %1枚 / 失敗 0枚").arg(finished));
        if (c.stopped) {
            EXPECT_GE(finished, 1);
            EXPECT_LT(finished, total);
            EXPECT_EQ(lines.last(), QStringLiteral("中止: 未処理 %1枚").arg(total - finished));
        } else {
            EXPECT_EQ(finished, total);
            EXPECT_FALSE(lines.last().startsWith(QStringLiteral("中止")));
        }
        EXPECT_EQ(button()->text(), QStringLiteral("変換する"));
        EXPECT_TRUE(button()->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST_P(ConversionRunStop, ClosingDuringARunWaitsForTheImagesInFlight) {
    const int total = photo_count();
    add_photos(temp, window, total);
    title()->setText(QStringLiteral("photo"));
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "終了する" : "編集を続ける");
        const std::string out = temp.path(quit ? "out-quit" : "out-stay");
        set_output(out);
        log->exit_questions = 0;
        log->quit_answer = quit;
        const std::shared_ptr<bool> first_done = when_done(window, 1);
        conversion().convert_all();
        ASSERT_TRUE(QTest::qWaitFor([&] { return *first_done; }, 60000));

        EXPECT_EQ(window.close(), quit);
        EXPECT_EQ(log->exit_questions, 1);
        if (quit) {
            // Closed only once the images in flight were written: the run is over by now.
            EXPECT_FALSE(conversion().busy());
            EXPECT_FALSE(window.isVisible());
        } else {
            EXPECT_TRUE(conversion().busy());
            ASSERT_TRUE(QTest::qWaitFor([&] { return !conversion().busy(); }, 60000));
        }
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        const std::vector<std::string> names = pictorelle::testing::names_in(out);
        const int finished = static_cast<int>(names.size());
        EXPECT_EQ(names, numbered("photo", finished));
        if (quit) {
            EXPECT_GE(finished, 1);
            EXPECT_LT(finished, total);
        } else {
            EXPECT_EQ(finished, total);
        }
        for (const std::string& name : names) expect_whole_webp(out + "/" + name, 1200, 800);
    }
    drain_events();  // reports still on their way after the close change nothing
    EXPECT_FALSE(conversion().busy());
}

// The stop button is there only while a run goes, asks what Escape asks, and after "中止する" the
// convert button says that the run is stopping until it has ended.
TEST_P(ConversionRunStop, TheStopButtonAsksAndTheButtonSaysTheRunIsStopping) {
    const int total = photo_count();
    add_photos(temp, window, total);
    title()->setText(QStringLiteral("photo"));
    auto* stop = find_widget<QPushButton>(window, "btn_stop_run");
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text(), QStringLiteral("中止"));
    EXPECT_EQ(stop->accessibleName(), QStringLiteral("中止"));
    EXPECT_FALSE(stop->isVisible());

    for (const bool answer_stop : {false, true}) {
        SCOPED_TRACE(answer_stop ? "中止する" : "続ける");
        const std::string out = temp.path(answer_stop ? "out-stop" : "out-go-on");
        set_output(out);
        log->stop_questions = 0;
        log->stop_answer = answer_stop;
        log->before_stop_answer = nullptr;
        const std::shared_ptr<bool> first_done = when_done(window, 1);
        conversion().convert_all();
        EXPECT_TRUE(stop->isVisible());
        EXPECT_TRUE(stop->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return *first_done; }, 60000));
        ButtonPaintRecorder painted(button());
        QTest::mouseClick(stop, Qt::LeftButton);
        EXPECT_EQ(log->stop_questions, 1);
        if (answer_stop) {
            EXPECT_EQ(button()->text(), QStringLiteral("中止しています…"));
            EXPECT_FALSE(stop->isEnabled());
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !conversion().busy(); }, 60000));
        EXPECT_FALSE(stop->isVisible());
        // Once stopping, no later count takes the label back.
        if (answer_stop) {
            const qsizetype at = painted.labels.indexOf(QStringLiteral("中止しています…"));
            ASSERT_GE(at, 0);
            for (qsizetype i = at + 1; i < painted.labels.size(); ++i)
                EXPECT_FALSE(painted.labels[i].startsWith(QStringLiteral("変換中")));
        }

        const std::vector<std::string> names = pictorelle::testing::names_in(out);
        const int finished = static_cast<int>(names.size());
        EXPECT_EQ(names, numbered("photo", finished));
        for (const std::string& name : names) expect_whole_webp(out + "/" + name, 1200, 800);
        const QStringList lines = summary_lines_shown(window);
        if (answer_stop) {
            EXPECT_LT(finished, total);
            EXPECT_EQ(lines.last(), QStringLiteral("中止: 未処理 %1枚").arg(total - finished));
        } else {
            EXPECT_EQ(finished, total);
        }
        EXPECT_EQ(button()->text(), QStringLiteral("変換する"));
    }
}

// The band moves within an image too: before the first image is finished it already stands
// part of the way, and further on as the encoder goes.
TEST_F(ConversionRun, TheBandMovesWithinTheImagesUnderWay) {
    conversion().set_worker_count(1);
    add_photos(temp, window, 2);
    title()->setText(QStringLiteral("photo"));
    std::vector<double> before_first;  // the band's width at each report within image 1
    RunController& run = conversion().conversion_run();
    // Connected after the window's own handler, so each report is seen as it was painted.
    QObject::connect(&run, &RunController::progressed_within, [&](double) {
        if (conversion().busy() && button()->flow_current() == 0 && !button()->sweep_running())
            before_first.push_back(button()->band_fraction());
    });
    conversion().convert_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !conversion().busy(); }, 60000));
    ASSERT_GE(before_first.size(), 2u);
    EXPECT_TRUE(std::is_sorted(before_first.begin(), before_first.end()));
    EXPECT_GT(before_first.back(), before_first.front());
    EXPECT_GT(before_first.back(), 0.5);
    EXPECT_LT(before_first.front(), 0.5);
    EXPECT_EQ(button()->band_fraction(), 0.0);  // nothing of it is left once the run is over
    EXPECT_EQ(written(), numbered("photo", 2));
}

INSTANTIATE_TEST_SUITE_P(Workers, ConversionRunStop, ::testing::Values(1, 2, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_workers";
                         });

}  // namespace
