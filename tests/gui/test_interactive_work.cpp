#include <gtest/gtest.h>

// libvips (through GLib) must come before Qt.
// clang-format off
#include "tests/core/fixtures.h"
#include "core/convert/prepare.h"
// clang-format on

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adding_wait.h"
#include "app/main_window.h"
#include "app/text_lists.h"
#include "convert/conversion.h"
#include "convert/image_qt.h"
#include "convert/interactive_work.h"
#include "core/common/thread_pool.h"
#include "intake/file_list_widget.h"
#include "intake/image_list.h"
#include "interactive_wait.h"
#include "preview/line_crop_view.h"
#include "preview/previews.h"
#include "recording_dialogs.h"
#include "window_widgets.h"

namespace {

namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Lets events run until `done` holds; false when the generous limit passed first.
bool run_until(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}

// A gate a worker waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void wait() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

TEST(InteractiveWork, AnOlderResultArrivingLastIsDropped) {
    Gate gate;
    InteractiveWork work(2);
    // However the test ends, the worker is let go before the pool waits for it.
    const std::shared_ptr<void> open_at_end(nullptr, [&](void*) { gate.release(); });
    std::vector<int> shown;
    std::atomic<bool> first_saw_itself_stale = false;
    std::atomic<bool> first_started = false;
    work.start(InteractiveKind::MainPreview, [&](const InteractiveWork::Ticket& ticket) {
        first_started = true;
        gate.wait();
        first_saw_itself_stale = !ticket.current();
        return InteractiveWork::Delivery([&] { shown.push_back(1); });
    });
    // (A request already stale when a worker takes it up is skipped without running.)
    ASSERT_TRUE(run_until([&] { return first_started.load(); }));
    work.start(InteractiveKind::MainPreview, [&](const InteractiveWork::Ticket&) {
        return InteractiveWork::Delivery([&] { shown.push_back(2); });
    });
    // Another kind is not affected by the newer preview.
    work.start(InteractiveKind::Estimate, [&](const InteractiveWork::Ticket&) {
        return InteractiveWork::Delivery([&] { shown.push_back(3); });
    });
    ASSERT_TRUE(run_until([&] { return work.in_flight() == 1; }));
    EXPECT_FALSE(work.pending(InteractiveKind::MainPreview));
    gate.release();
    ASSERT_TRUE(run_until([&] { return work.in_flight() == 0; }));
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<int>{2, 3}));
    EXPECT_TRUE(first_saw_itself_stale);
}

TEST(InteractiveWork, CancelledAndOrphanedResultsAreNeverShown) {
    bool shown = false;
    {
        InteractiveWork work(1);
        work.start(InteractiveKind::Estimate, [&](const InteractiveWork::Ticket&) {
            return InteractiveWork::Delivery([&] { shown = true; });
        });
        EXPECT_TRUE(work.pending(InteractiveKind::Estimate));
        work.cancel(InteractiveKind::Estimate);
        EXPECT_FALSE(work.pending(InteractiveKind::Estimate));
        ASSERT_TRUE(run_until([&] { return work.in_flight() == 0; }));
    }
    EXPECT_FALSE(shown);

    // A result posted to an object that is gone before its turn is dropped with it.
    auto work = std::make_unique<InteractiveWork>(1);
    work->start(InteractiveKind::SettingsPreview, [&](const InteractiveWork::Ticket&) {
        return InteractiveWork::Delivery([&] { shown = true; });
    });
    work->pool().wait_idle();
    work.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
}

struct Responsive : ::testing::Test {
    Responsive() { pictorelle::ensure_vips_started(); }

    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log = record_dialogs(window);

    // The picture the main preview shows now.
    QImage shown_picture() {
        LineCropView* view = find_widget<LineCropView>(window, "preview");
        return view != nullptr ? view->current_base_qimage() : QImage();
    }

    QString estimate_text() {
        QLabel* label = find_widget<QLabel>(window, "lbl_quality_estimate");
        return label != nullptr ? label->text() : QString();
    }

    // A photo-sized JPEG: its decode keeps a worker busy for a good while.
    std::string large_photo(const std::string& name) {
        const std::string path = temp.path(name);
        fx::test_card(4000, 3000).jpegsave(path.c_str(), vips::VImage::option()->set("Q", 90));
        return path;
    }

    // Runs `request`, then the event loop until its result is in; true when a timer of the GUI
    // thread fired while the work was still underway.
    bool timer_fires_during(const std::function<void()>& request) {
        bool fired_while_busy = false;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (window.interactive_work().in_flight() > 0) fired_while_busy = true;
        });
        ticker.start(1);
        request();
        EXPECT_TRUE(wait_for_interactive_work(window));
        return fired_while_busy;
    }
};

TEST_F(Responsive, TheEventLoopRunsWhileALargePreviewAndEstimateAreComputed) {
    const std::string photo = large_photo("large.jpg");
    window.image_list().add_files({q(photo)});
    EXPECT_TRUE(wait_for_adds(window.image_list()));
    ASSERT_TRUE(wait_for_interactive_work(window));
    ASSERT_EQ(window.image_list().count(), 1);
    // A crop makes the preparation decode the whole picture.
    window.image_list().set_crop(window.image_list().files().first(),
                                 CropRect{100, 100, 3500, 2450});

    EXPECT_TRUE(timer_fires_during([&] { window.previews().on_select(0); }));
    EXPECT_EQ(shown_picture().size(), QSize(1200, 840));
    EXPECT_TRUE(timer_fires_during([&] { window.conversion().update_size_estimate(); }));
    EXPECT_TRUE(estimate_text().startsWith(QStringLiteral("想定容量(品質85)")));
}

TEST_F(Responsive, TheNewestSelectionWinsAndThePreviousPictureStaysUntilItArrives) {
    const std::string large = large_photo("a_large.jpg");
    const std::string small = fx::write_image(temp.path("b_small.png"), 90, 60);
    fx::set_mtime(large, 1'600'000'000.0);
    fx::set_mtime(small, 1'600'003'600.0);
    window.image_list().add_files({q(large), q(small)});
    EXPECT_TRUE(wait_for_adds(window.image_list()));
    ASSERT_TRUE(wait_for_interactive_work(window));
    ASSERT_EQ(window.image_list().count(), 2);
    const QString small_path = window.image_list().files().at(1);
    // A smaller long edge than the start's; the refresh it asks for is let through first.
    window.conversion().set_resize_long_edge(800);
    window.image_list().select_row(1);
    ASSERT_EQ(window.image_list().current_row(), 1);
    ASSERT_TRUE(wait_for_interactive_work(window));
    const QImage small_picture = shown_picture();
    ASSERT_EQ(small_picture.size(), QSize(90, 60));

    // The large image is asked for first, the small one right after: only the small one may end
    // up on screen, whichever result comes back first. The large one changed on disk meanwhile,
    // so the picture readied for it is of no use and it is built afresh.
    fx::set_mtime(large, 1'600'007'200.0);
    ASSERT_FALSE(window.previews().content_cached(window.image_list().files().at(0)));
    window.image_list().select_row(0);
    EXPECT_TRUE(window.previews().main_preview_pending());
    EXPECT_EQ(shown_picture(), small_picture);  // nothing blank meanwhile
    window.image_list().select_row(1);
    ASSERT_TRUE(wait_for_interactive_work(window));
    EXPECT_EQ(shown_picture(), small_picture);
    ASSERT_TRUE(window.previews().main_preview_identity().has_value());
    EXPECT_TRUE(window.previews().main_preview_identity()->startsWith(path_key_of(small_path) +
                                                                      ":preview:"));
    // And the estimate of the newest quality is the one shown.
    QSpinBox* quality = find_widget<QSpinBox>(window, "spin_quality");
    ASSERT_NE(quality, nullptr);
    quality->setValue(40);
    window.conversion().update_size_estimate();
    quality->setValue(41);
    window.conversion().update_size_estimate();
    ASSERT_TRUE(wait_for_interactive_work(window));
    EXPECT_TRUE(estimate_text().startsWith(QStringLiteral("想定容量(品質41)")));
}

}  // namespace
