#include <gtest/gtest.h>

// libvips (through GLib) must come before Qt.
// clang-format off
#include "tests/core/fixtures.h"
// clang-format on

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "recording_dialogs.h"
#include "ui/busy_flow_button.h"
#include "ui/stable_hover_line_edit.h"

namespace {

namespace fs = std::filesystem;
namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

void drain_events() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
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
                    QTimer::singleShot(0, [this, text] { on_label(text); });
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
        window.output_dir = q(temp.path("out"));
        window.resize(1400, 900);
        window.show();
        drain_events();
    }

    // Three images whose list order is a, b, c (by file time).
    std::vector<std::string> three_images() {
        std::vector<std::string> paths = {temp.path("a.jpg"), temp.path("b.png"),
                                          temp.path("c.jpg")};
        const int sizes[][2] = {{64, 48}, {40, 30}, {30, 50}};
        for (std::size_t i = 0; i < paths.size(); ++i) {
            fx::write_image(paths[i], sizes[i][0], sizes[i][1]);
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
        if (!fs::is_directory(out)) return names;
        for (const auto& entry : fs::directory_iterator(out))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log;
};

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
    window.convert_all();
    const std::string errors = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(written(), (std::vector<std::string>{"title-001.webp", "title-003.webp"}));
    EXPECT_NE(errors.find("[FAILED] " + paths[1] + ": "), std::string::npos) << errors;
    EXPECT_EQ(errors.find("[FAILED] " + paths[0]), std::string::npos);

    EXPECT_EQ(recorder.labels, (QStringList{"変換中 0 / 3", "変換中 1 / 3", "変換中 2 / 3",
                                            "変換中 3 / 3", "変換する"}));
    EXPECT_EQ(recorder.completed_sweeps, 3);  // one per image, the failed one included
    EXPECT_EQ(recorder.labels_under_wait_cursor,
              (QStringList{"変換中 0 / 3", "変換中 1 / 3", "変換中 2 / 3", "変換中 3 / 3"}));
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
    bool enabled_while_busy = false;
    recorder.on_label = [&](const QString& label) {
        if (window.btn_convert->isEnabled() && window._convert_busy) enabled_while_busy = true;
        if (label == QStringLiteral("変換中 1 / 3")) window.edit_title->clear();
        // A second run asked for in the middle of this one is refused.
        if (label == QStringLiteral("変換中 2 / 3")) window.convert_all();
    };
    window.convert_all();
    drain_events();

    // The title was read when the run started; every image is written under it.
    EXPECT_EQ(written(),
              (std::vector<std::string>{"trip-001.webp", "trip-002.webp", "trip-003.webp"}));
    EXPECT_FALSE(enabled_while_busy);
    EXPECT_FALSE(window.btn_convert->isEnabled());
    EXPECT_EQ(window.btn_convert->text(), "変換する");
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
        window.edit_title->setText(c.title);
        window.output_dir = q(c.output);
        window.convert_all();
        ASSERT_EQ(log->warnings.size(), 1u);
        EXPECT_EQ(log->warnings[0].title, c.box_title);
        EXPECT_EQ(log->warnings[0].text, c.box_text);
        EXPECT_FALSE(window._convert_busy);
        EXPECT_EQ(window.btn_convert->text(), "変換する");
        EXPECT_TRUE(window.lbl_result_summary->text().isEmpty());
    }
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(fx::read_bytes(blocker), "not a folder");
}

TEST_F(ConversionRun, BusyOrEmptyListIgnoresTheRequest) {
    window.edit_title->setText(QStringLiteral("trip"));
    window.convert_all();  // empty list
    EXPECT_TRUE(log->warnings.empty());
    EXPECT_FALSE(fs::exists(temp.path("out")));

    three_images();
    window._convert_busy = true;
    window.convert_all();
    EXPECT_TRUE(log->warnings.empty());
    EXPECT_FALSE(fs::exists(temp.path("out")));
    EXPECT_EQ(window.btn_convert->text(), "変換する");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ConversionRun, EachImageIsPreparedWithTheWindowStateOfItsOwn) {
    const std::vector<std::string> paths = three_images();
    const QString key_a = window.files.at(0);
    window.rotations.insert(key_a, 90);
    window.crops.insert(window.files.at(2), CropRect{5, 10, 20, 30});
    window.resize_long_edge = 40;
    window.edit_title->setText(QStringLiteral("shot"));
    window.convert_all();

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
