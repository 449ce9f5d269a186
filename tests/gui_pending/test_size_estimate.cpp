/*
 * Checks the label that predicts the total WebP size of the listed images. The fixture writes
 * small images into a temporary folder, adds them to a real window and works out the expected
 * sizes with the library's own prepare and encode functions. Changes to the list or the quality
 * start the window's estimate timer, so tests that want one particular estimate stop it, ask
 * directly through estimate() and wait for the background work before reading the label. The last
 * tests look at the timer itself: its delays and its merging of requests.
 */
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
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/text_lists.h"
#include "conversion_wait.h"
#include "core/common/format.h"
#include "intake/file_list_widget.h"
#include "interactive_wait.h"
#include "recording_dialogs.h"
#include "ui/stable_hover_line_edit.h"

namespace {

namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Lets the event loop run until `done` holds (or a generous limit passes).
void run_events_until(const std::function<bool()>& done) {
    // The wait does not report which condition ended it, so callers check the state themselves
    // afterwards.
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

void run_events_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class SizeEstimate : public ::testing::Test {
  protected:
    SizeEstimate() : log(record_dialogs(window)) { window.set_output_dir(q(temp.path("out"))); }

    // `count` images in list order 0..count-1, of varied sizes and formats.
    std::vector<std::string> images(int count) {
        std::vector<std::string> paths;
        QStringList list;
        for (int i = 0; i < count; ++i) {
            // Even positions are JPEG, odd ones PNG. The dimensions grow with the position, for
            // example 61 x 39 for i = 3, so no two images are alike, and the file times rise by an
            // hour to follow the same order.
            const std::string name = "img" + std::to_string(i) + (i % 2 == 0 ? ".jpg" : ".png");
            const std::string path = fx::write_image(temp.path(name), 40 + 7 * i, 30 + 3 * i);
            fx::set_mtime(path, 1'600'000'000.0 + i * 3600.0);
            paths.push_back(path);
            list << q(path);
        }
        window.add_files(list);
        // Adding files starts the estimate timer; it is stopped here so that no timed estimate
        // runs before the test asks for one.
        _estimate_idle();
        return paths;
    }

    // The in-memory output of one image exactly as a run at `quality` would encode it.
    static std::int64_t encoded_bytes(const std::string& path, int quality) {
        pictorelle::PrepSettings settings;
        // This has to match the long edge that the window starts with, or the sizes compared with
        // the label would come from other settings.
        settings.resize_long_edge = 1200;
        const vips::VImage image = pictorelle::prepare_image_for_output(path, settings);
        return static_cast<std::int64_t>(
            pictorelle::encode_webp(image, pictorelle::webp_save_params(path, quality, 4, false))
                .size());
    }

    void _estimate_idle() { window._estimate_timer->stop(); }

    // Computes the estimate now and waits for its text.
    void estimate() {
        // The direct call skips the timer's delay, but the work finishes in the background, so the
        // label is ready to read only after the wait.
        window.update_size_estimate();
        ASSERT_TRUE(wait_for_interactive_work(window));
    }

    // The order matters: the constructor passes window to record_dialogs() to fill log, and
    // members are destroyed in reverse, so the window is gone before temp is.
    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log;
};

TEST_F(SizeEstimate, TwoImagesEstimateTheSumOfTheirEncodings) {
    const std::vector<std::string> paths = images(2);
    window.spin_quality->setValue(70);
    estimate();

    const std::int64_t sources = static_cast<std::int64_t>(std::filesystem::file_size(paths[0]) +
                                                           std::filesystem::file_size(paths[1]));
    const std::int64_t outputs = encoded_bytes(paths[0], 70) + encoded_bytes(paths[1], 70);
    // The saving is cut off at zero: 120 bytes of sources and 30 of outputs give 75.0, while
    // outputs larger than the sources give 0.0 rather than a negative figure.
    const double reduction =
        std::max(0.0, 100.0 - static_cast<double>(outputs) / static_cast<double>(sources) * 100.0);
    const QString expected =
        QStringLiteral("想定容量(品質70)\n元画像 %1 → 約 %2\n約 %3% 削減")
            .arg(q(pictorelle::format_size(sources)), q(pictorelle::format_size(outputs)),
                 QString::number(reduction, 'f', 1));
    EXPECT_EQ(window.lbl_quality_estimate->text(), expected);
    EXPECT_FALSE(window.lbl_quality_estimate->isHidden());
}

// The samples go through the run's own preparation and parameters: the image's turn, its frozen
// output, and the source's metadata when it is kept.
TEST_F(SizeEstimate, SamplesAreEncodedWithTheWindowStateOfTheRun) {
    // The 300 letters in the artist field make the kept metadata weigh at least that much, which
    // the comparison with a plain encoding below relies on.
    const std::string camera =
        fx::write_image(temp.path("camera.jpg"), 64, 48,
                        {{"exif-ifd0-Make", "Estimating Camera Co."},
                         {"exif-ifd0-Artist", std::string(300, 'a')},
                         {"exif-ifd2-DateTimeOriginal", "2021:05:06 07:08:09"}});
    const std::string frozen_source = fx::write_image(temp.path("frozen.png"), 50, 40);
    window.add_files({q(camera), q(frozen_source)});
    _estimate_idle();
    ASSERT_EQ(window.files.size(), 2);
    window.rotations.insert(path_key_of(q(camera)), 90);
    // The frozen 20 x 10 picture differs from its 50 x 40 source, so encoding the file instead
    // would change the output total. The source total still counts the file on disk.
    const auto frozen = std::make_shared<const vips::VImage>(fx::test_card(20, 10));
    window.fixed_output_images.insert(path_key_of(q(frozen_source)), frozen);
    window.keep_metadata_enabled = true;
    window.spin_quality->setValue(77);
    _estimate_idle();
    estimate();

    pictorelle::PrepSettings turned;
    turned.rotation = 90;
    turned.keep_metadata = true;
    const std::int64_t camera_bytes = static_cast<std::int64_t>(
        pictorelle::encode_webp(pictorelle::prepare_image_for_output(camera, turned),
                                pictorelle::webp_save_params(camera, 77, 4, true))
            .size());
    // The pixels come from the frozen image, but the save parameters take the source's path, since
    // the kept metadata belongs to that file.
    const std::int64_t frozen_bytes = static_cast<std::int64_t>(
        pictorelle::encode_webp(*frozen, pictorelle::webp_save_params(frozen_source, 77, 4, true))
            .size());
    // Without the kept EXIF block the camera image would come out smaller than this.
    ASSERT_GT(camera_bytes, encoded_bytes(camera, 77) + 300);
    const std::int64_t sources = static_cast<std::int64_t>(
        std::filesystem::file_size(camera) + std::filesystem::file_size(frozen_source));
    const QStringList lines = window.lbl_quality_estimate->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], QStringLiteral("元画像 %1 → 約 %2")
                            .arg(q(pictorelle::format_size(sources)),
                                 q(pictorelle::format_size(camera_bytes + frozen_bytes))));
}

// The samples are encoded side by side on the background pool; the text is the one the
// one-after-another computation gives for the same files and settings.
TEST_F(SizeEstimate, ParallelSamplesGiveTheSequentialText) {
    images(7);
    // The sampling rule takes the first, the middle and the last file, here 0, 3 and 6, so both
    // the turned and the cropped image are among the samples.
    window.rotations.insert(path_key_of(window.files[3]), 90);
    window.crops.insert(path_key_of(window.files[6]), CropRect{5, 4, 30, 40});
    window.stamp.stamp_text_enabled = true;
    window.stamp.stamp_enabled = true;
    window.stamp.stamp_text = "札幌";
    window.spin_quality->setValue(72);
    estimate();

    // Encodes one file per call with the settings that the window holds for that path, so the
    // turn, the crop and the stamp enter the expected text as well.
    const pictorelle::EncodedSizeFn one_by_one =
        [&](const std::string& path) -> std::optional<std::int64_t> {
        return static_cast<std::int64_t>(pictorelle::encoded_size_in_memory(
            path, window.prep_settings_for(q(path)), 72, pictorelle::WEBP_METHOD_ESTIMATE));
    };
    const std::string sequential =
        pictorelle::size_estimate_text(to_std_strings(window.files), 72, one_by_one);
    // Without this check, two equal failure texts would pass the comparison.
    ASSERT_TRUE(q(sequential).startsWith(QStringLiteral("想定容量(品質72)")));
    EXPECT_EQ(window.lbl_quality_estimate->text(), q(sequential));
}

TEST_F(SizeEstimate, TenImagesAreSampledAtTheEndsAndTheMiddle) {
    const std::vector<std::string> paths = images(10);
    const QStringList samples = window.estimate_sample_paths();
    ASSERT_EQ(samples.size(), 3);
    EXPECT_EQ(samples, (QStringList{window.files[0], window.files[5], window.files[9]}));
    EXPECT_TRUE(window.files[5].endsWith(QStringLiteral("img5.png")));

    // Only the samples are decoded: damage elsewhere goes unnoticed, damage in a sample does not.
    struct Case {
        int damaged;
        bool available;
    };
    for (const Case& c : {Case{3, true}, Case{0, false}, Case{5, false}, Case{9, false}}) {
        SCOPED_TRACE(c.damaged);
        const std::string path = paths[static_cast<std::size_t>(c.damaged)];
        const std::string original = fx::read_bytes(path);
        // As many bytes are written as the file had, so the source total is unchanged and it is
        // the decoding that fails.
        fx::write_bytes(path, std::string(original.size(), '\x7f'));
        estimate();
        const QString text = window.lbl_quality_estimate->text();
        EXPECT_EQ(text == QStringLiteral("想定容量: 計算できません"), !c.available)
            << text.toStdString();
        EXPECT_EQ(text.startsWith(QStringLiteral("想定容量(品質85)")), c.available);
        // The file is repaired before the next case, so that each damage is judged alone.
        fx::write_bytes(path, original);
    }

    // A file that vanished cannot be sized either.
    std::filesystem::remove(paths[2]);
    estimate();
    EXPECT_EQ(window.lbl_quality_estimate->text(), "想定容量: 計算できません");
}

TEST_F(SizeEstimate, AfterARunTheEstimateStaysHiddenUntilTheListChanges) {
    images(2);
    window.edit_title->setText(QStringLiteral("trip"));
    ASSERT_TRUE(convert_and_wait(window));
    ASSERT_FALSE(window.lbl_result_summary->isHidden());

    // While the result summary is shown, neither the new quality nor a direct request brings the
    // estimate back. The quality is kept, though, and appears as 60 once a file is added.
    window.spin_quality->setValue(60);
    estimate();
    EXPECT_TRUE(window.lbl_quality_estimate->isHidden());
    EXPECT_TRUE(window.lbl_quality_estimate->text().isEmpty());
    EXPECT_FALSE(window.lbl_result_summary->isHidden());

    const std::string extra = fx::write_image(temp.path("extra.jpg"), 33, 22);
    window.add_files({q(extra)});
    EXPECT_TRUE(window.lbl_result_summary->isHidden());
    estimate();
    EXPECT_FALSE(window.lbl_quality_estimate->isHidden());
    EXPECT_TRUE(window.lbl_quality_estimate->text().startsWith(QStringLiteral("想定容量(品質60)")));
}

TEST_F(SizeEstimate, ListChangesAskWithTheirDelaysAndClearingEmptiesTheText) {
    images(3);
    struct Case {
        const char* name;
        std::function<void()> change;
        int interval;
    };
    // The cases run in this order on one window. The last asks for 20 ms and gets 150, so a
    // request that short is raised.
    const Case cases[] = {
        {"quality", [&] { window.spin_quality->setValue(50); }, 150},
        {"add", [&] { window.add_files({q(fx::write_image(temp.path("n.jpg"), 9, 9))}); }, 900},
        {"remove",
         [&] {
             window.listw->item(0)->setCheckState(Qt::Checked);
             window.remove_checked_files();
         },
         500},
        {"shorter request", [&] { window.schedule_size_estimate_delayed(20); }, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops the timer that the case before left running, so an active timer afterwards comes
        // from this change.
        _estimate_idle();
        c.change();
        EXPECT_TRUE(window._estimate_timer->isActive());
        EXPECT_EQ(window._estimate_timer->interval(), c.interval);
    }

    // There must be some text for clear_all() to remove.
    estimate();
    ASSERT_FALSE(window.lbl_quality_estimate->text().isEmpty());
    window.clear_all();
    EXPECT_TRUE(window.lbl_quality_estimate->text().isEmpty());
    EXPECT_TRUE(window.lbl_quality_estimate->isHidden());
    estimate();  // an empty list has nothing to estimate
    EXPECT_TRUE(window.lbl_quality_estimate->text().isEmpty());
}

TEST_F(SizeEstimate, ABurstOfQualityChangesCostsOneEstimate) {
    images(2);
    int estimates = 0;
    QObject::connect(window._estimate_timer, &QTimer::timeout, [&] { ++estimates; });
    // No events are handled between these calls, so the timer is restarted each time without
    // firing. When it does fire, the estimate uses the last value, 61.
    for (int quality : {80, 75, 70, 65, 61}) window.spin_quality->setValue(quality);

    run_events_until([&] { return !window._estimate_timer->isActive(); });
    run_events_for(400);  // room for a stray second estimate to show up
    ASSERT_TRUE(wait_for_interactive_work(window));
    EXPECT_EQ(estimates, 1);
    EXPECT_TRUE(window.lbl_quality_estimate->text().startsWith(QStringLiteral("想定容量(品質61)")));
}

}  // namespace
