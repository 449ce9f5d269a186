#include <gtest/gtest.h>

// libvips (through GLib) must come before Qt.
// clang-format off
#include "tests/core/fixtures.h"
#include "core/convert/batch.h"
#include "core/convert/encode.h"
#include "core/convert/estimate.h"
#include "core/convert/prepare.h"
// clang-format on

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "adding_wait.h"
#include "app/main_window.h"
#include "app/text_lists.h"
#include "conversion_wait.h"
#include "convert/conversion.h"
#include "core/common/format.h"
#include "intake/file_list_widget.h"
#include "intake/folders.h"
#include "intake/image_list.h"
#include "interactive_wait.h"
#include "recording_dialogs.h"
#include "stamp/stamps.h"
#include "window_widgets.h"

namespace {

namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

class SizeEstimate : public ::testing::Test {
  protected:
    SizeEstimate() : log(record_dialogs(window)) {
        window.folders().set_output_dir(q(temp.path("out")));
    }

    // `count` images in list order 0..count-1, of varied sizes and formats.
    std::vector<std::string> images(int count) {
        std::vector<std::string> paths;
        QStringList list;
        for (int i = 0; i < count; ++i) {
            const std::string name = "img" + std::to_string(i) + (i % 2 == 0 ? ".jpg" : ".png");
            const std::string path = fx::write_image(temp.path(name), 40 + 7 * i, 30 + 3 * i);
            fx::set_mtime(path, 1'600'000'000.0 + i * 3600.0);
            paths.push_back(path);
            list << q(path);
        }
        image_list().add_files(list);
        EXPECT_TRUE(wait_for_adds(image_list()));
        let_estimate_settle();
        return paths;
    }

    // The in-memory output of one image exactly as a run at `quality` would encode it.
    static std::int64_t encoded_bytes(const std::string& path, int quality) {
        pictorelle::PrepSettings settings;
        settings.resize_long_edge = 1200;
        const vips::VImage image = pictorelle::prepare_image_for_output(path, settings);
        return static_cast<std::int64_t>(
            pictorelle::encode_webp(image, pictorelle::webp_save_params(path, quality, 4, false))
                .size());
    }

    Conversion& conversion() { return window.conversion(); }
    ImageList& image_list() { return window.image_list(); }
    const QStringList& files() { return window.image_list().files(); }

    // Lets the estimate a change asked for run out and arrive, so that it cannot land in the
    // middle of what the test does next.
    void let_estimate_settle() {
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !conversion().size_estimate_scheduled(); }, 30000));
        ASSERT_TRUE(wait_for_interactive_work(window));
    }

    // Computes the estimate now, after any one still asked for, and waits for its text.
    void estimate() {
        let_estimate_settle();
        conversion().update_size_estimate();
        ASSERT_TRUE(wait_for_interactive_work(window));
        ASSERT_FALSE(conversion().size_estimate_scheduled());
    }

    // As estimate(), but gives the text of the first figure, the one of the three samples, as it
    // was shown before any later figure replaced it.
    QString first_estimate() {
        let_estimate_settle();
        QString first;
        const QMetaObject::Connection watch = QObject::connect(
            &conversion(), &Conversion::sample_outputs_measured, &conversion(), [&] {
                const QString text = estimate_label()->text();
                if (first.isNull() && text != QStringLiteral("見積もり中…")) first = text;
            });
        conversion().update_size_estimate();
        EXPECT_TRUE(wait_for_interactive_work(window));
        QObject::disconnect(watch);
        return first;
    }

    void set_quality(int value) {
        QSpinBox* spin = find_widget<QSpinBox>(window, "spin_quality");
        ASSERT_NE(spin, nullptr);
        spin->setValue(value);
    }

    QLabel* estimate_label() { return find_widget<QLabel>(window, "lbl_quality_estimate"); }
    QLabel* summary_label() { return find_widget<QLabel>(window, "lbl_result_summary"); }

    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log;
};

TEST_F(SizeEstimate, TwoImagesEstimateTheSumOfTheirEncodings) {
    const std::vector<std::string> paths = images(2);
    set_quality(70);
    estimate();

    const std::int64_t sources = static_cast<std::int64_t>(std::filesystem::file_size(paths[0]) +
                                                           std::filesystem::file_size(paths[1]));
    const std::int64_t outputs = encoded_bytes(paths[0], 70) + encoded_bytes(paths[1], 70);
    const double reduction =
        std::max(0.0, 100.0 - static_cast<double>(outputs) / static_cast<double>(sources) * 100.0);
    const QString expected =
        QStringLiteral("想定容量(品質70)\n元画像 %1 → 約 %2\n約 %3% 削減")
            .arg(q(pictorelle::format_size(sources)), q(pictorelle::format_size(outputs)),
                 QString::number(reduction, 'f', 1));
    EXPECT_EQ(estimate_label()->text(), expected);
    EXPECT_FALSE(estimate_label()->isHidden());
}

// The samples go through the run's own preparation and parameters: the image's turn, its frozen
// output, and the source's metadata when it is kept.
TEST_F(SizeEstimate, SamplesAreEncodedWithTheWindowStateOfTheRun) {
    const std::string camera =
        fx::write_image(temp.path("camera.jpg"), 64, 48,
                        {{"exif-ifd0-Make", "Estimating Camera Co."},
                         {"exif-ifd0-Artist", std::string(300, 'a')},
                         {"exif-ifd2-DateTimeOriginal", "2021:05:06 07:08:09"}});
    const std::string frozen_source = fx::write_image(temp.path("frozen.png"), 50, 40);
    image_list().add_files({q(camera), q(frozen_source)});
    EXPECT_TRUE(wait_for_adds(image_list()));
    let_estimate_settle();
    ASSERT_EQ(image_list().count(), 2);
    // The metadata choice drops every frozen output, so it comes first.
    conversion().set_keep_metadata_enabled(true);
    set_quality(77);
    image_list().set_rotation(q(camera), 90);
    const auto frozen = std::make_shared<const vips::VImage>(fx::test_card(20, 10));
    image_list().set_frozen_output(q(frozen_source), frozen);
    estimate();
    ASSERT_EQ(image_list().frozen_output(q(frozen_source)), frozen);

    pictorelle::PrepSettings turned;
    turned.rotation = 90;
    turned.keep_metadata = true;
    const std::int64_t camera_bytes = static_cast<std::int64_t>(
        pictorelle::encode_webp(pictorelle::prepare_image_for_output(camera, turned),
                                pictorelle::webp_save_params(camera, 77, 4, true))
            .size());
    const std::int64_t frozen_bytes = static_cast<std::int64_t>(
        pictorelle::encode_webp(*frozen, pictorelle::webp_save_params(frozen_source, 77, 4, true))
            .size());
    // Without the kept EXIF block the camera image would come out smaller than this.
    ASSERT_GT(camera_bytes, encoded_bytes(camera, 77) + 300);
    const std::int64_t sources = static_cast<std::int64_t>(
        std::filesystem::file_size(camera) + std::filesystem::file_size(frozen_source));
    const QStringList lines = estimate_label()->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], QStringLiteral("元画像 %1 → 約 %2")
                            .arg(q(pictorelle::format_size(sources)),
                                 q(pictorelle::format_size(camera_bytes + frozen_bytes))));
}

// The samples are encoded side by side on the background pool; the text is the one the
// one-after-another computation gives for the same files and settings.
TEST_F(SizeEstimate, ParallelSamplesGiveTheSequentialText) {
    images(7);
    image_list().set_rotation(files()[3], 90);
    image_list().set_crop(files()[6], CropRect{5, 4, 30, 40});
    // Switching the text stamp on brings its preset; the text is set afterwards.
    window.stamps().set_stamp_text_enabled(true);
    window.stamps().set_stamp_text(QStringLiteral("札幌"));
    window.stamps().flush_pending_change();
    ASSERT_TRUE(window.stamps().settings().stamp_enabled);
    ASSERT_EQ(window.stamps().settings().stamp_text, "札幌");
    set_quality(72);
    estimate();

    const pictorelle::EncodedSizeFn one_by_one =
        [&](const std::string& path) -> std::optional<std::int64_t> {
        return static_cast<std::int64_t>(pictorelle::encoded_size_in_memory(
            path, conversion().prep_settings_for(q(path)), 72, pictorelle::WEBP_METHOD_ESTIMATE));
    };
    const std::string sequential =
        pictorelle::size_estimate_text(to_std_strings(files()), 72, one_by_one);
    ASSERT_TRUE(q(sequential).startsWith(QStringLiteral("想定容量(品質72)")));
    EXPECT_EQ(first_estimate(), q(sequential));
}

TEST_F(SizeEstimate, TenImagesAreSampledAtTheEndsAndTheMiddle) {
    const std::vector<std::string> paths = images(10);
    const QStringList samples = conversion().estimate_sample_paths();
    ASSERT_EQ(samples.size(), 3);
    EXPECT_EQ(samples, (QStringList{files()[0], files()[5], files()[9]}));
    EXPECT_TRUE(files()[5].endsWith(QStringLiteral("img5.png")));

    // Only the samples are decoded: damage elsewhere goes unnoticed, damage in a sample does not.
    struct Case {
        int damaged;
        bool available;
    };
    for (const Case& c : {Case{3, true}, Case{0, false}, Case{5, false}, Case{9, false}}) {
        SCOPED_TRACE(c.damaged);
        const std::string path = paths[static_cast<std::size_t>(c.damaged)];
        const std::string original = fx::read_bytes(path);
        fx::write_bytes(path, std::string(original.size(), '\x7f'));
        const QString text = first_estimate();
        EXPECT_EQ(text == QStringLiteral("想定容量: 計算できません"), !c.available)
            << text.toStdString();
        EXPECT_EQ(text.startsWith(QStringLiteral("想定容量(品質85)")), c.available);
        fx::write_bytes(path, original);
    }

    // A file that vanished cannot be sized either.
    std::filesystem::remove(paths[2]);
    EXPECT_EQ(first_estimate(), "想定容量: 計算できません");
}

TEST_F(SizeEstimate, AfterARunTheEstimateStaysHiddenUntilTheListChanges) {
    images(2);
    QLineEdit* title = find_widget<QLineEdit>(window, "edit_title");
    ASSERT_NE(title, nullptr);
    title->setText(QStringLiteral("trip"));
    ASSERT_TRUE(convert_and_wait(window));
    ASSERT_FALSE(summary_label()->isHidden());

    set_quality(60);
    estimate();
    EXPECT_TRUE(estimate_label()->isHidden());
    EXPECT_TRUE(estimate_label()->text().isEmpty());
    EXPECT_FALSE(summary_label()->isHidden());

    const std::string extra = fx::write_image(temp.path("extra.jpg"), 33, 22);
    image_list().add_files({q(extra)});
    EXPECT_TRUE(wait_for_adds(image_list()));
    EXPECT_TRUE(summary_label()->isHidden());
    estimate();
    EXPECT_FALSE(estimate_label()->isHidden());
    EXPECT_TRUE(estimate_label()->text().startsWith(QStringLiteral("想定容量(品質60)")));
}

TEST_F(SizeEstimate, ListChangesAskWithTheirDelaysAndClearingEmptiesTheText) {
    images(3);
    struct Case {
        const char* name;
        std::function<void()> change;
        int delay_ms;
    };
    const Case cases[] = {
        {"quality", [&] { set_quality(50); }, 150},
        {"add",
         [&] {
             image_list().add_files({q(fx::write_image(temp.path("n.jpg"), 9, 9))});
             EXPECT_TRUE(wait_for_adds(image_list()));
         },
         900},
        {"remove",
         [&] {
             image_list().view()->item(0)->setCheckState(Qt::Checked);
             image_list().remove_checked_files();
         },
         500},
        {"shorter request", [&] { conversion().schedule_size_estimate_delayed(20); }, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        let_estimate_settle();
        ASSERT_EQ(conversion().size_estimate_delay_ms(), -1);
        c.change();
        EXPECT_TRUE(conversion().size_estimate_scheduled());
        EXPECT_EQ(conversion().size_estimate_delay_ms(), c.delay_ms);
    }

    estimate();
    ASSERT_FALSE(estimate_label()->text().isEmpty());
    image_list().clear_all();
    EXPECT_TRUE(estimate_label()->text().isEmpty());
    EXPECT_TRUE(estimate_label()->isHidden());
    estimate();  // an empty list has nothing to estimate
    EXPECT_TRUE(estimate_label()->text().isEmpty());
}

TEST_F(SizeEstimate, ABurstOfQualityChangesCostsOneEstimate) {
    images(2);
    // Each estimate the countdown starts ends a countdown; a countdown lasts at least 150 ms, far
    // longer than one turn of this loop, so no end goes unseen.
    int estimates = 0;
    bool counting_down = conversion().size_estimate_scheduled();
    const auto look = [&] {
        const bool now = conversion().size_estimate_scheduled();
        if (counting_down && !now) ++estimates;
        counting_down = now;
    };
    for (int quality : {80, 75, 70, 65, 61}) {
        set_quality(quality);
        look();
    }
    ASSERT_TRUE(counting_down);

    // Until the window is at rest: a stray second estimate would start a new countdown first.
    QElapsedTimer clock;
    clock.start();
    while ((conversion().size_estimate_scheduled() || interactive_work_busy(window)) &&
           clock.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        look();
        QThread::msleep(1);
    }
    ASSERT_TRUE(wait_for_interactive_work(window));
    look();
    EXPECT_FALSE(conversion().size_estimate_scheduled());
    EXPECT_EQ(estimates, 1);
    EXPECT_TRUE(estimate_label()->text().startsWith(QStringLiteral("想定容量(品質61)")));
}

}  // namespace

namespace {

TEST_F(SizeEstimate, ThePlaceholderShowsFromTheRequestUntilTheEstimateArrives) {
    images(2);
    const QString placeholder = QStringLiteral("見積もり中…");
    ASSERT_TRUE(estimate_label()->text().startsWith(QStringLiteral("想定容量")));

    // A change asks for an estimate: the placeholder replaces the old text at once, through the
    // countdown and the encoding, until the new estimate takes its place.
    set_quality(55);
    ASSERT_TRUE(conversion().size_estimate_scheduled());
    EXPECT_EQ(estimate_label()->text(), placeholder);
    EXPECT_FALSE(estimate_label()->isHidden());
    let_estimate_settle();
    EXPECT_TRUE(estimate_label()->text().startsWith(QStringLiteral("想定容量(品質55)")));

    // While the samples are encoded the placeholder stays.
    set_quality(65);
    let_estimate_settle();
    conversion().update_size_estimate();
    ASSERT_TRUE(window.interactive_work().pending(InteractiveKind::Estimate));
    EXPECT_EQ(estimate_label()->text(), placeholder);
    ASSERT_TRUE(wait_for_interactive_work(window));
    EXPECT_TRUE(estimate_label()->text().startsWith(QStringLiteral("想定容量(品質65)")));

    // An empty list is due no estimate and shows none.
    image_list().clear_all();
    let_estimate_settle();
    EXPECT_TRUE(estimate_label()->text().isEmpty());
    EXPECT_TRUE(estimate_label()->isHidden());
}

}  // namespace

namespace {

// Noise compresses about as badly in every format, so the sources' sizes say little about the
// output: a list of small JPEGs at its samples and large PNGs between them fools the first figure.
std::string write_noise(const std::string& path, int width, int height) {
    pictorelle::ensure_vips_started();
    const vips::VImage noise =
        vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 30.0)) + 128;
    const vips::VImage rgb = noise.bandjoin({noise, noise})
                                 .cast(VIPS_FORMAT_UCHAR)
                                 .copy(vips::VImage::option()->set(
                                     "interpretation", VIPS_INTERPRETATION_sRGB));
    fx::save_image(rgb, path, fx::format_of_suffix(path));
    return path;
}

TEST_F(SizeEstimate, TheFigureConvergesOnWhatTheRunWrites) {
    QStringList list;
    std::vector<std::string> paths;
    for (int i = 0; i < 7; ++i) {
        const bool sample = i == 0 || i == 3 || i == 6;
        const std::string path =
            sample ? write_noise(temp.path("s" + std::to_string(i) + ".jpg"), 120, 90)
                   : fx::write_image(temp.path("p" + std::to_string(i) + ".png"), 300, 200);
        fx::set_mtime(path, 1'600'000'000.0 + i * 60.0);
        paths.push_back(path);
        list << q(path);
    }
    image_list().add_files(list);
    ASSERT_TRUE(wait_for_adds(image_list()));
    ASSERT_EQ(conversion().estimate_sample_paths(),
              (QStringList{q(paths[0]), q(paths[3]), q(paths[6])}));
    const QString first = first_estimate();
    const QString refined = estimate_label()->text();

    // Every image was encoded at the settings of the run: the figure is their sum.
    std::int64_t sources = 0;
    std::int64_t expected = 0;
    for (const std::string& path : paths) {
        sources += static_cast<std::int64_t>(std::filesystem::file_size(path));
        expected += pictorelle::expected_output_bytes(path, conversion().prep_settings_for(q(path)),
                                                      85, pictorelle::WEBP_METHOD_ESTIMATE);
    }
    EXPECT_EQ(refined, QStringLiteral("想定容量(品質85) 全7枚で算出\n元画像 %1 → %2\n%3% 削減")
                           .arg(q(pictorelle::format_size(sources)),
                                q(pictorelle::format_size(expected)),
                                QString::number(100.0 - 100.0 * static_cast<double>(expected) /
                                                            static_cast<double>(sources),
                                                'f', 1)));
    EXPECT_NE(first, refined);
    // Each row knows its own expected output.
    auto* rows = find_widget<QListWidget>(window, "listw");
    ASSERT_NE(rows, nullptr);
    for (int row = 0; row < 7; ++row) {
        const QString tip = rows->item(row)->data(Qt::ToolTipRole).toString();
        EXPECT_TRUE(tip.contains(QStringLiteral("出力見込み"))) << row;
    }

    // The run at its slower encoder setting writes within a tenth of the figure.
    QLineEdit* title = find_widget<QLineEdit>(window, "edit_title");
    ASSERT_NE(title, nullptr);
    title->setText(QStringLiteral("mix"));
    ASSERT_TRUE(convert_and_wait(window));
    std::int64_t written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path("out"))) {
        written += static_cast<std::int64_t>(entry.file_size());
    }
    EXPECT_NEAR(static_cast<double>(written), static_cast<double>(expected),
                0.1 * static_cast<double>(written));

    // A change of setting starts over at the new quality.
    image_list().clear_all();
    image_list().add_files(list);
    ASSERT_TRUE(wait_for_adds(image_list()));
    set_quality(60);
    let_estimate_settle();
    EXPECT_TRUE(estimate_label()->text().startsWith(QStringLiteral("想定容量(品質60) 全7枚で算出")))
        << estimate_label()->text().toStdString();
}

}  // namespace

