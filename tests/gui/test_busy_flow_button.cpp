#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <ostream>
#include <vector>

#include "ui/busy_flow_button.h"
#include "event_drain.h"

// Readable failure messages for colours.
void PrintTo(const QColor& colour, std::ostream* os) {
    *os << "rgba(" << colour.red() << "," << colour.green() << "," << colour.blue() << ","
        << colour.alpha() << ")";
}

namespace {

// Records the sweep the button carries each time it is painted.
class PaintRecorder : public QObject {
  public:
    explicit PaintRecorder(BusyFlowButton* button) : button_(button) {
        button_->installEventFilter(this);
    }
    std::vector<double> sweeps;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == button_ && event->type() == QEvent::Paint) {
            sweeps.push_back(button_->sweep_progress());
        }
        return false;
    }

  private:
    BusyFlowButton* button_;
};

QColor pixel(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

// Source-over of a straight-alpha colour on an opaque one.
QColor blend(const QColor& top, const QColor& under) {
    const double a = top.alphaF();
    auto mix = [a](int t, int u) { return static_cast<int>(std::lround(t * a + u * (1.0 - a))); };
    return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()),
                  mix(top.blue(), under.blue()));
}

bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

int count_pixels_near(const QImage& image, const QColor& colour, int tolerance) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += near(image.pixelColor(x, y), colour, tolerance) ? 1 : 0;
        }
    }
    return count;
}

}  // namespace

TEST(BusyFlowButton, EnteringAndLeavingTheBusyLookResetsTheCount) {
    BusyFlowButton button("変換する");
    EXPECT_FALSE(button.flow_active());
    EXPECT_EQ(button.flow_total(), 0);

    button.set_flow_active(true, 3);
    button.set_flow_progress(2, 3);
    // Same state again: the count of the run must survive.
    button.set_flow_active(true, 3);
    EXPECT_EQ(button.flow_current(), 2);

    button.set_flow_active(true, 5);
    EXPECT_EQ(button.flow_total(), 5);
    EXPECT_EQ(button.flow_current(), 0);

    button.set_flow_progress(4, 5);
    button.set_flow_active(false, 0);
    EXPECT_FALSE(button.flow_active());
    EXPECT_EQ(button.flow_current(), 0);

    button.set_flow_active(true, -7);
    EXPECT_TRUE(button.flow_active());
    EXPECT_EQ(button.flow_total(), 0);
}

TEST(BusyFlowButton, ProgressIsClampedIntoTheRun) {
    struct Case {
        int current, total, want_current, want_total;
    };
    const Case cases[] = {
        {3, 5, 3, 5}, {-3, 5, 0, 5}, {7, 5, 5, 5},  {5, 5, 5, 5},
        {9, 0, 9, 0}, {-1, 0, 0, 0}, {2, -4, 2, 0},
    };
    for (const Case& c : cases) {
        BusyFlowButton button;
        button.set_flow_progress(c.current, c.total);
        EXPECT_EQ(button.flow_current(), c.want_current) << c.current << " / " << c.total;
        EXPECT_EQ(button.flow_total(), c.want_total) << c.current << " / " << c.total;
    }
}

namespace {

bool sweeps_end(const BusyFlowButton& button) {
    return QTest::qWaitFor([&] { return !button.sweep_running(); }, 10000);
}

std::vector<double> distinct_in_a_row(const std::vector<double>& values) {
    std::vector<double> distinct;
    for (double v : values) {
        if (distinct.empty() || distinct.back() != v) {
            distinct.push_back(v);
        }
    }
    return distinct;
}

}  // namespace

TEST(BusyFlowButton, SweepPlaysEightFramesOnTheEventLoopAndComesToRest) {
    BusyFlowButton button("変換中 0 / 4");
    button.resize(240, 48);
    button.show();
    drain_events();
    button.set_flow_active(true, 4);
    drain_events();

    PaintRecorder recorder(&button);
    int ended = 0;
    QObject::connect(&button, &BusyFlowButton::sweeps_finished, [&] { ++ended; });
    double sweep_seen_by_event = -1.0;
    QTimer::singleShot(0, &button, [&] { sweep_seen_by_event = button.sweep_progress(); });
    button.play_flow_sweep(1, 4);
    // Back at once with the first frame on screen; the rest follows on the event loop.
    EXPECT_TRUE(button.sweep_running());
    EXPECT_EQ(recorder.sweeps, std::vector<double>{0.125});
    ASSERT_TRUE(sweeps_end(button));

    const std::vector<double> one = {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0, 0.0};
    EXPECT_EQ(distinct_in_a_row(recorder.sweeps), one);
    EXPECT_GT(sweep_seen_by_event, 0.0) << "a pending event must run during the sweep";
    EXPECT_EQ(button.sweep_progress(), 0.0);
    EXPECT_EQ(button.flow_current(), 1);
    EXPECT_EQ(button.flow_total(), 4);
    EXPECT_EQ(ended, 1);

    // Sweeps asked for while one plays follow it, each played out, with one end for all.
    recorder.sweeps.clear();
    button.play_flow_sweep(2, 4);
    button.play_flow_sweep(3, 4);
    button.play_flow_sweep(4, 4);
    ASSERT_TRUE(sweeps_end(button));
    std::vector<double> three;
    for (int i = 0; i < 3; ++i) {
        three.insert(three.end(), one.begin(), one.end() - 1);
    }
    three.push_back(0.0);
    EXPECT_EQ(distinct_in_a_row(recorder.sweeps), three);
    EXPECT_EQ(button.flow_current(), 4);
    EXPECT_EQ(ended, 2);

    // Leaving the busy look cuts the sweeps short, at rest.
    button.play_flow_sweep(4, 4);
    button.play_flow_sweep(4, 4);
    button.set_flow_active(false, 0);
    EXPECT_FALSE(button.sweep_running());
    EXPECT_EQ(button.sweep_progress(), 0.0);
    EXPECT_EQ(ended, 3);
}

TEST(BusyFlowButton, SweepOnAnIdleButtonOnlyRecordsProgress) {
    BusyFlowButton button("変換する");
    button.resize(240, 48);
    button.show();
    drain_events();

    PaintRecorder recorder(&button);
    button.play_flow_sweep(2, 3);
    drain_events();
    EXPECT_EQ(button.flow_current(), 2);
    EXPECT_EQ(button.flow_total(), 3);
    for (double s : recorder.sweeps) {
        EXPECT_EQ(s, 0.0);
    }
}

TEST(BusyFlowButton, ThemeNameChoosesTheColourSet) {
    const FlowColors dark = flow_colors_for_theme("dark");
    EXPECT_EQ(dark.band_peak, QColor(120, 200, 255, 210));
    EXPECT_EQ(flow_colors_for_theme(QString()).overlay, dark.overlay);
    EXPECT_EQ(flow_colors_for_theme("light").text, QColor(83, 48, 34, 255));
    EXPECT_EQ(flow_colors_for_theme("sepia").band_start, QColor(255, 145, 104, 126));
}

// The band occupies exactly the swept share of the inset, in the band colour, and leaves the
// rest with the plain overlay.
TEST(BusyFlowButton, OverlayPaintsTheBandOverTheSweptShare) {
    const QColor background(40, 40, 40);
    const int width = 400;
    const int height = 60;
    for (const char* theme : {"dark", "light"}) {
        SCOPED_TRACE(theme);
        const FlowColors colors = flow_colors_for_theme(theme);
        auto render = [&](double sweep) {
            QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
            image.fill(background);
            QPainter painter(&image);
            paint_flow_overlay(painter, image.rect(), sweep, colors, QString());
            painter.end();
            return image;
        };
        const QImage rest = render(0.0);
        const QImage half = render(0.5);
        const int mid_y = height / 2;

        // Outside the 4 px inset nothing is touched.
        EXPECT_EQ(pixel(half, 1, mid_y), background);
        EXPECT_EQ(pixel(half, width - 2, mid_y), background);

        const QColor overlay_only = blend(colors.overlay, background);
        EXPECT_PRED3(near, pixel(rest, 60, mid_y), overlay_only, 2);
        EXPECT_PRED3(near, pixel(rest, 300, mid_y), overlay_only, 2);

        // Near the band's back edge the gradient is still close to its start colour.
        const QColor band_back = blend(colors.band_start, overlay_only);
        EXPECT_PRED3(near, pixel(half, 12, mid_y), band_back, 8);
        // The band ends at the middle (4 + 392 / 2 = 200); the glint reaches at most ~27 px past
        // it, so the right part keeps the plain overlay.
        EXPECT_EQ(pixel(half, 300, mid_y), pixel(rest, 300, mid_y));
        // The glint peaks at the front edge: brighter than the band behind it.
        EXPECT_GT(pixel(half, 200, mid_y).lightness(), pixel(half, 120, mid_y).lightness() + 20);
    }
}

// The light for a quiet run is drawn where it is asked for and nowhere else.
TEST(BusyFlowButton, ShimmerLightsTheInsetAtItsPlace) {
    const FlowColors colors = flow_colors_for_theme("dark");
    auto render = [&](double shimmer) {
        QImage image(400, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(40, 40, 40));
        QPainter painter(&image);
        paint_flow_overlay(painter, image.rect(), 0.5, colors, QString(), shimmer);
        painter.end();
        return image;
    };
    const QImage none = render(-1.0);
    const QImage early = render(0.25);  // centre at 4 + 392 / 4 = 102
    const QImage late = render(0.75);   // centre at 298
    EXPECT_GT(pixel(early, 102, 30).lightness(), pixel(none, 102, 30).lightness() + 15);
    EXPECT_EQ(pixel(early, 298, 30), pixel(none, 298, 30));
    EXPECT_GT(pixel(late, 298, 30).lightness(), pixel(none, 298, 30).lightness() + 15);
    EXPECT_EQ(pixel(late, 102, 30), pixel(none, 102, 30));
    // Outside the inset nothing is touched, wherever the light is.
    EXPECT_EQ(pixel(early, 1, 30), pixel(none, 1, 30));
}

// A busy button that hears nothing for a while shows a passing light; any report stops it, and
// leaving the busy look ends it for good.
TEST(BusyFlowButton, QuietRunShowsAPassingLightUntilTheNextReport) {
    BusyFlowButton button;
    button.resize(400, 60);
    button.show();
    drain_events();
    EXPECT_FALSE(button.shimmer_running());

    button.set_flow_active(true, 3);
    const QImage plain = button.grab().toImage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button.shimmer_running(); }, 10000));
    const double first = button.shimmer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button.shimmer() != first; }, 10000))
        << "the light must move";
    EXPECT_NE(button.grab().toImage(), plain);

    button.set_flow_within(0.3);
    EXPECT_FALSE(button.shimmer_running());

    // Quiet again: the light comes back; a finished image stops it as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return button.shimmer_running(); }, 10000));
    button.set_flow_progress(1, 3);
    EXPECT_FALSE(button.shimmer_running());

    ASSERT_TRUE(QTest::qWaitFor([&] { return button.shimmer_running(); }, 10000));
    button.set_flow_active(false);
    EXPECT_FALSE(button.shimmer_running());
    // No light returns on an idle button.
    QTest::qWait(BusyFlowButton::QUIET_BEFORE_SHIMMER_MS + 200);
    EXPECT_FALSE(button.shimmer_running());
}

TEST(BusyFlowButton, NothingIsPaintedOnAButtonTooSmallForTheInset) {
    QImage image(8, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    paint_flow_overlay(painter, image.rect(), 1.0, flow_colors_for_theme("dark"), "x");
    painter.end();
    EXPECT_EQ(count_pixels_near(image, Qt::black, 0), 8 * 30);
}

TEST(BusyFlowButton, WidgetShowsOverlayWhileBusyAndTheBandDuringASweep) {
    BusyFlowButton button;
    button.resize(400, 60);
    button.show();
    drain_events();
    const QImage idle = button.grab().toImage();

    button.set_flow_active(true, 2);
    drain_events();
    const QImage busy = button.grab().toImage();
    EXPECT_NE(pixel(busy, 60, 30), pixel(idle, 60, 30));
    EXPECT_EQ(pixel(busy, 1, 30), pixel(idle, 1, 30));

    button.play_flow_sweep(1, 2);
    const QImage mid_sweep = button.grab().toImage();
    // The first frame sweeps 1/8 of the inset: the left end carries the band, the right half not.
    EXPECT_NE(pixel(mid_sweep, 20, 30), pixel(busy, 20, 30));
    EXPECT_EQ(pixel(mid_sweep, 300, 30), pixel(busy, 300, 30));
    // At rest again after the sweep.
    ASSERT_TRUE(sweeps_end(button));
    EXPECT_EQ(button.grab().toImage().pixelColor(20, 30), pixel(busy, 20, 30));
}

TEST(BusyFlowButton, CountStaysReadableOnTheDisabledBusyButton) {
    BusyFlowButton button("変換中 0 / 3");
    QFont font = button.font();
    font.setPixelSize(28);
    button.setFont(font);
    button.resize(400, 60);
    button.setEnabled(false);
    button.show();
    drain_events();

    const QColor text_colour = flow_colors_for_theme("dark").text;
    const QImage idle = button.grab().toImage();
    EXPECT_EQ(count_pixels_near(idle, text_colour, 10), 0);

    button.set_flow_active(true, 3);
    drain_events();
    EXPECT_GT(count_pixels_near(button.grab().toImage(), text_colour, 10), 20);

    button.setProperty("flowThemeName", "light");
    const QColor light_text = flow_colors_for_theme("light").text;
    EXPECT_GT(count_pixels_near(button.grab().toImage(), light_text, 10), 20);
}
