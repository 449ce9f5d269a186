/*
 * Drives a shown LineCropView with hand-made mouse, wheel and key events and checks the crop, the
 * zoom, the comparison with a source image and the colours that result. The view gets a callback
 * that appends each reported crop to a list in the fixture, so a test can tell a silent change
 * from a reported one. The event helpers take image points and map them through the view's current
 * transform. A fit is queued rather than done inside the call that asks for it, so tests drain the
 * event loop before they rely on the scale. The comparison tests add two distinct colours and read
 * the pixel at the view's centre to learn which image is painted.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>
#include <vector>

#include "core/preview/crop_geometry.h"
#include "preview/line_crop_view.h"
#include "event_drain.h"

namespace {

using Element = LineCropView::Element;

// The alpha of the colour is kept, which lets a test build a translucent overlay. One flat colour
// also means that a single pixel is enough to recognise the image on screen.
QImage solid_image(int width, int height, QColor color = QColor(30, 120, 200)) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

// Counts the visible items with a z value from 9000 up to, but not including, 11000. Items outside
// that band, such as those at z 8200 checked further down, are not part of the count.
int visible_editor_items(const LineCropView& view) {
    int count = 0;
    for (const QGraphicsItem* item : view.scene()->items()) {
        if (item->zValue() >= 9000 && item->zValue() < 11000 && item->isVisible()) ++count;
    }
    return count;
}

// A shown view of a fixed size with a record of every crop report.
struct ViewFixture : ::testing::Test {
    // Declared before the view, so it is built first and destroyed last: the callback held by the
    // view writes into this list through the captured fixture.
    std::vector<QRect> reports;
    LineCropView view{[this](const QRect& r) { reports.push_back(r); }};

    // The size has to be settled before a test starts, because expected scales and distances
    // follow from a viewport of about 820 by 620.
    void SetUp() override {
        view.resize(820, 620);
        view.show();
        drain_events();
    }

    // Delivers one mouse event synchronously to the viewport, which is where a QGraphicsView
    // receives its mouse input. `button` is the one that changed and `buttons` those still held
    // after the event; a wrong pair would turn a drag into a hover.
    void send(QEvent::Type type, const QPointF& scene_pos, Qt::MouseButton button,
              Qt::MouseButtons buttons) {
        // The mapping gives whole viewport pixels, so the view sees a point up to half a screen
        // pixel away from the one asked for. At a scale of 1.8 that is roughly 0.3 image pixels,
        // hence the tolerances of 1 in the drag tests.
        const QPointF local = view.mapFromScene(scene_pos);
        QMouseEvent event(type, local, view.viewport()->mapToGlobal(local), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }
    void press(const QPointF& p) {
        send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
    }
    // A move changes no button, so the held mask alone tells this drag from the hover below.
    void drag(const QPointF& p) { send(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
    void hover(const QPointF& p) { send(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton); }
    void release(const QPointF& p) {
        send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    }

    // Drains last, so that the queued fit has run before press and drag map their points; a fit
    // arriving between two events would shift what they hit.
    void show_for_trimming(int width, int height) {
        view.set_image(solid_image(width, height));
        view.set_trim_enabled(true);
        drain_events();
    }
};

TEST_F(ViewFixture, FitsTheFirstImageOnTheNextTurnAndKeepsTheBoxForTheNext) {
    view.set_image(solid_image(400, 200));
    // The fit waits for the event loop; several requests give one refit.
    EXPECT_TRUE(view.refit_pending());
    view.schedule_refit_scene();
    drain_events();
    EXPECT_FALSE(view.refit_pending());

    const QRectF vp = view.viewport()->rect();
    // The viewport transform includes scaling and scrolling, so this is the rectangle the image
    // covers in viewport pixels. With a viewport of about 820 by 620 it comes to roughly 738 by
    // 369.
    const QRectF shown = view.viewportTransform().mapRect(QRectF(0, 0, 400, 200));
    // Width limits a 2:1 image here: it fills about 90 % of it and sits in the middle.
    EXPECT_NEAR(shown.width() / vp.width(), 0.9, 0.02);
    EXPECT_NEAR(shown.center().x(), vp.center().x(), 1.5);
    EXPECT_NEAR(shown.center().y(), vp.center().y(), 1.5);

    // A square replacement takes the largest size inside the box the old image filled.
    view.set_image(solid_image(100, 100));
    // No fit is queued here, because the new image is placed at once into the area the previous
    // one covered.
    EXPECT_FALSE(view.refit_pending());
    const QRectF square = view.viewportTransform().mapRect(QRectF(0, 0, 100, 100));
    // The box is about 738 by 369 and its short side limits a square, so both sides are compared
    // with the old height.
    EXPECT_NEAR(square.width(), shown.height(), 0.5);
    EXPECT_NEAR(square.height(), shown.height(), 0.5);

    view.set_image(solid_image(100, 100), QImage(), /*force_fit=*/true);
    EXPECT_TRUE(view.refit_pending());
    drain_events();
    const QRectF refit = view.viewportTransform().mapRect(QRectF(0, 0, 100, 100));
    // The forced fit forgets the old box and measures the viewport again. Height is now the limit,
    // so the square grows from about 369 to about 558.
    EXPECT_NEAR(refit.height() / vp.height(), 0.9, 0.02);

    // A resized view fits the image again at once.
    view.resize(420, 900);
    drain_events();
    const QRectF resized = view.viewportTransform().mapRect(QRectF(0, 0, 100, 100));
    // At 420 by 900 the width has become the short side, so the fraction is measured against it
    // this time.
    EXPECT_NEAR(resized.width() / view.viewport()->width(), 0.9, 0.02);
}

TEST_F(ViewFixture, ShowsImagesWithoutReportingAndEmptiesOnANullImage) {
    const QImage base = solid_image(300, 200);
    QImage overlay = solid_image(300, 200, QColor(255, 0, 0, 80));
    view.set_trim_enabled(true);
    view.set_image(base, overlay);
    // An image set without a crop gets a crop that covers all of it.
    EXPECT_EQ(view.crop_rect(), QRect(0, 0, 300, 200));
    EXPECT_EQ(view.live_crop_rect(), view.crop_rect());
    EXPECT_EQ(view.current_base_qimage(), base);
    EXPECT_EQ(view.current_overlay_qimage(), overlay);
    EXPECT_GT(visible_editor_items(view), 0);

    view.set_image(base, QImage(), false, QRect(290, -10, 50, 50));
    // A crop that reaches outside is fitted, not refused. The width is cut at the right edge, 300
    // - 290 = 10, while the negative y moves to 0 and the height stays 50 instead of shrinking to
    // 40.
    EXPECT_EQ(view.crop_rect(), QRect(290, 0, 10, 50));
    EXPECT_TRUE(view.current_overlay_qimage().isNull());
    // Neither image load has called the callback, although both changed the crop; code that loads
    // an image can't wait for a report.
    EXPECT_TRUE(reports.empty());

    view.set_crop(10, 20, 30, 40);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back(), QRect(10, 20, 30, 40));
    view.set_crop(1, 2, 3, 4, /*emit=*/false);
    EXPECT_EQ(reports.size(), 1u);

    // Switched on before the image is removed, so that the check for visible items at z 8200 runs
    // with the grid enabled.
    view.set_stamp_grid(true);
    view.set_image(QImage());
    EXPECT_EQ(view.image_width(), 0);
    EXPECT_EQ(visible_editor_items(view), 0);
    for (const QGraphicsItem* item : view.scene()->items()) {
        EXPECT_FALSE(item->isVisible() && item->zValue() == 8200);
    }
    view.set_crop(5, 5, 20, 20);
    // Without an image there is no area to crop, so the request collapses to an empty rectangle
    // and the report count stays at one.
    EXPECT_EQ(view.crop_rect(), QRect(0, 0, 0, 0));
    EXPECT_TRUE(view.current_base_qimage().isNull());
    EXPECT_EQ(reports.size(), 1u);
}

// A large picture in the screen's own form reaches the view without a copy of its pixels; a
// change made to what the view hands out stays out of the view.
TEST_F(ViewFixture, APictureInTheScreensFormIsSharedNotCopied) {
    QImage photo(3000, 2000, QImage::Format_RGB32);
    photo.fill(QColor(30, 60, 90));
    view.set_image(photo);
    // Equal pointers prove that both images share one buffer. constBits is needed for this, since
    // bits() would detach a shared image and make the copy the test wants to rule out.
    EXPECT_EQ(view.current_base_qimage().constBits(), photo.constBits());

    QImage handed_out = view.current_base_qimage();
    // QImage is implicitly shared: writing to this handle detaches it first, so the change lands
    // in a private copy and the view's pixel keeps its colour.
    handed_out.setPixelColor(0, 0, Qt::white);
    EXPECT_EQ(view.current_base_qimage().pixelColor(0, 0), QColor(30, 60, 90));
}

TEST_F(ViewFixture, HitTestingFollowsTheZoom) {
    // Puts the crop lines at x 400 and 1400 and at y 400 and 1200; the points in the table are
    // measured from these.
    view.set_image(solid_image(2000, 1600), QImage(), false, QRect(400, 400, 1000, 800));
    drain_events();

    struct Case {
        double scale;
        QPointF at;
        Element expected;
    };
    // At a quarter scale the radius is 44 and the hit width 56 image pixels; at twice the
    // scale the radius is 6 and the hit width 14.
    const Case cases[] = {
        {0.25, {356, 356}, Element::TL},  // outer edge of the corner box
        {0.25, {461, 461}, Element::TL},  // near the inner edge of the corner box
        {0.25, {350, 450}, Element::TL},  // beside the box, near both edges
        {0.25, {1450, 1250}, Element::BR},  {0.25, {1400, 380}, Element::TR},
        {0.25, {380, 1200}, Element::BL},   {0.25, {900, 456}, Element::T},  // 56 from the top line
        {0.25, {900, 457}, Element::None},  {0.25, {430, 800}, Element::L},
        {0.25, {1390, 800}, Element::R},    {0.25, {900, 1150}, Element::B},
        {0.25, {-300, 800}, Element::None}, {2.0, {414, 800}, Element::L},
        {2.0, {415, 800}, Element::None},   {2.0, {407, 407}, Element::TL},
        {2.0, {900, 1186}, Element::B},
    };
    // Two pairs pin the hit width exactly. At a quarter scale y 456 is 56 below the top line and
    // hits, 457 misses; at double scale x 414 is 14 from the left line and hits, 415 misses. The
    // point (350, 450) lies outside the box that starts at 356, but is 50 from both the left and
    // the top line, so it counts as the corner.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "scale " << c.scale << " at " << c.at.x() << "," << c.at.y());
        // Setting the transform directly replaces the fitted scale. hit_test takes image
        // coordinates, so no pixel rounding blurs the limits tested here.
        view.setTransform(QTransform::fromScale(c.scale, c.scale));
        EXPECT_EQ(view.hit_test(c.at), c.expected);
    }
    // The last case left the view at double scale. At a quarter scale a radius of 44 image pixels
    // is 11 pixels on screen, and the two checks below count on this scale too.
    view.setTransform(QTransform::fromScale(0.25, 0.25));
    EXPECT_DOUBLE_EQ(view.handle_radius(), 44.0);

    // A line is hit along its whole length, in the margin beside the image as well.
    view.set_crop(0, 0, 2000, 1600, false);
    // The left line now lies at x 0. The point is 40 away, inside the hit width of 56, even though
    // no image pixel is under it.
    EXPECT_EQ(view.hit_test(QPointF(-40, 800)), Element::L);
    // Where all four corner boxes overlap, the first corner wins.
    view.set_crop(1000, 1000, 20, 20, false);
    // The point is 10 pixels from every line of this 20 pixel crop, so each corner could claim it.
    EXPECT_EQ(view.hit_test(QPointF(1010, 1010)), Element::TL);
}

TEST_F(ViewFixture, DraggingMovesEdgesWithinLimitsAndReportsEveryStep) {
    show_for_trimming(400, 200);

    // The crop starts as the whole image, so its left line is at x 0 and y 100 is halfway down,
    // away from the corners.
    press(QPointF(0, 100));
    EXPECT_EQ(view.active_element(), Element::L);
    drag(QPointF(100.4, 60));
    drag(QPointF(150.6, 60));
    // One report for each move and none for the press. The moves also change y, which a drag of
    // the left edge must ignore, as the unchanged y and height below show.
    ASSERT_EQ(reports.size(), 2u);
    // The pointer lands on whole screen pixels, so the scene point is close, not exact.
    EXPECT_NEAR(reports[0].x(), 100, 1);
    // The right edge stays where it was: whatever the left edge gains in x is taken from the
    // width.
    EXPECT_EQ(reports[0].x() + reports[0].width(), 400);
    EXPECT_EQ(reports[0].y(), 0);
    EXPECT_EQ(reports[0].height(), 200);
    release(QPointF(150.6, 60));
    // The release reports once more, so the last report is the final crop and a listener needs no
    // other signal.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(view.crop_rect(), reports.back());
    EXPECT_NEAR(view.crop_rect().x(), 151, 1);
    EXPECT_EQ(view.active_element(), Element::None);

    // The left edge stops two pixels before the right one; the right edge at the image's edge.
    press(QPointF(view.crop_rect().x(), 100));
    // The pointer goes far beyond the right edge at 400; the left edge is held at 398, which
    // leaves a crop 2 pixels wide.
    drag(QPointF(900, 100));
    release(QPointF(900, 100));
    EXPECT_EQ(view.crop_rect(), QRect(398, 0, 2, 200));

    // Spans x 100 to 200 and y 50 to 100, which puts the bottom right corner at (200, 100). It is
    // set silently to keep the list of reports to those of drags.
    view.set_crop(100, 50, 100, 50, false);
    press(QPointF(200, 100));
    EXPECT_EQ(view.active_element(), Element::BR);
    drag(QPointF(600, 150));
    EXPECT_EQ(view.crop_rect().topLeft(), QPoint(100, 50));
    // The corner follows both axes with a limit on each: x 600 is held at 400 and gives 400 - 100
    // = 300, while y 150 is inside the image and gives 150 - 50 = 100.
    EXPECT_EQ(view.crop_rect().width(), 300);
    EXPECT_NEAR(view.crop_rect().height(), 100, 1);
    // The release comes at a new y without a move before it, so the view must apply the release
    // position itself. y 400 is held at 200, which gives a height of 150.
    release(QPointF(600, 400));
    EXPECT_EQ(view.crop_rect(), QRect(100, 50, 300, 150));

    // Clamping a reported crop again must not alter it. This ties the limits of dragging to those
    // of clamp_rect, so a change to one has to be matched in the other.
    for (const QRect& r : reports) {
        const pictorelle::Rect clamped =
            pictorelle::clamp_rect(r.x(), r.y(), r.width(), r.height(), 400, 200);
        EXPECT_EQ(QRect(clamped.x, clamped.y, clamped.w, clamped.h), r);
    }

    // A press beside every element starts no drag: moving with the button held changes nothing.
    view.set_crop(0, 0, 400, 200, false);
    reports.clear();
    // The centre is 100 pixels or more from every line. Without a grabbed element the moves that
    // follow have nothing to change.
    press(QPointF(200, 100));
    drag(QPointF(20, 20));
    release(QPointF(20, 20));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(view.crop_rect(), QRect(0, 0, 400, 200));
}

TEST_F(ViewFixture, TheMouseChangesNothingWhileTrimmingIsOff) {
    view.set_image(solid_image(400, 200));
    drain_events();
    EXPECT_EQ(visible_editor_items(view), 0);
    // The same point starts a drag of the left edge when trimming is on, as the test before this
    // one shows.
    press(QPointF(0, 100));
    drag(QPointF(100, 100));
    release(QPointF(100, 100));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(view.crop_rect(), QRect(0, 0, 400, 200));
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::ArrowCursor);

    // Zoomed in far enough to scroll, the wheel still neither scrolls nor zooms.
    view.setTransform(QTransform::fromScale(6, 6));
    // At six times the scale the image needs 2400 by 1200 pixels, more than the viewport has, so a
    // scroll would be possible and would show in the centre point.
    const QTransform before = view.transform();
    const QPointF centre_before = view.mapToScene(view.viewport()->rect().center());
    for (Qt::KeyboardModifier modifier : {Qt::NoModifier, Qt::ControlModifier}) {
        // Minus 240 is two notches in Qt's units of 120. Both plain and Control wheels are sent,
        // as these are the usual gestures for scrolling and zooming.
        QWheelEvent wheel(QPointF(50, 50), view.viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                          QPoint(0, -240), Qt::NoButton, modifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &wheel);
        // An accepted event goes no further, so the wheel doesn't scroll a parent widget either.
        EXPECT_TRUE(wheel.isAccepted());
    }
    EXPECT_EQ(view.transform(), before);
    EXPECT_EQ(view.mapToScene(view.viewport()->rect().center()), centre_before);
}

TEST_F(ViewFixture, HoverHighlightsTheElementAndSetsTheCursor) {
    show_for_trimming(400, 200);
    view.set_crop(100, 50, 200, 100, false);

    struct Case {
        QPointF at;
        Element element;
        Qt::CursorShape cursor;
    };
    // Opposite corners lie on the same diagonal and share a cursor: top left with bottom right,
    // top right with bottom left. The crop spans x 100 to 300 and y 50 to 150.
    const Case cases[] = {
        {{100, 100}, Element::L, Qt::SizeHorCursor},
        {{300, 100}, Element::R, Qt::SizeHorCursor},
        {{200, 50}, Element::T, Qt::SizeVerCursor},
        {{200, 150}, Element::B, Qt::SizeVerCursor},
        {{100, 50}, Element::TL, Qt::SizeFDiagCursor},
        {{300, 150}, Element::BR, Qt::SizeFDiagCursor},
        {{300, 50}, Element::TR, Qt::SizeBDiagCursor},
        {{100, 150}, Element::BL, Qt::SizeBDiagCursor},
        {{200, 100}, Element::None, Qt::ArrowCursor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
        hover(c.at);
        EXPECT_EQ(view.highlighted_element(), c.element);
        EXPECT_EQ(view.viewport()->cursor().shape(), c.cursor);
    }

    hover(QPointF(100, 100));
    // There was no press, and the pointer is still on the left line. The release clears highlight
    // and cursor anyway; the next move would set them again.
    release(QPointF(100, 100));
    EXPECT_EQ(view.highlighted_element(), Element::None);
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::ArrowCursor);

    view.set_trim_enabled(false);
    hover(QPointF(100, 100));
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ViewFixture, ShellColoursFollowTheTrimmingFlag) {
    // Plain fields: assigning them restyles nothing. The call to set_trim_enabled that follows
    // builds the style sheets from them, so the order matters.
    view.normal_background = QColor("#FAFAFA");
    view.trimming_background = QColor("#123456");
    view.border_color = QColor("#ABCDEF");
    view.set_trim_enabled(false);
    // The hex digits come out in lower case because QColor::name writes them that way, whatever
    // the case they were set in.
    EXPECT_EQ(view.styleSheet(),
              "background-color:#fafafa; border:2px solid #abcdef; border-radius:8px;");
    view.set_trim_enabled(true);
    EXPECT_EQ(view.viewport()->styleSheet(), "background-color:#123456; border:none;");
    EXPECT_EQ(view.backgroundBrush().color(), QColor("#123456"));
}

}  // namespace

// ---- compare and zoom ----

struct CompareFixture : ViewFixture {
    // The two colours differ clearly, so the centre pixel tells the converted image from the
    // source.
    const QColor output_colour{200, 40, 40};
    const QColor source_colour{40, 60, 210};

    // Follows the order in which Qt delivers a double-click: the first click arrives as an
    // ordinary press and release, so the view's single-press handling runs too. Each step maps the
    // point afresh, since the double-click changes the transform before the last release.
    void double_click(const QPointF& scene_pos) {
        send(QEvent::MouseButtonPress, scene_pos, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, scene_pos, Qt::LeftButton, Qt::NoButton);
        send(QEvent::MouseButtonDblClick, scene_pos, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, scene_pos, Qt::LeftButton, Qt::NoButton);
    }
    // The colour on screen at the view's centre.
    QColor centre_colour() {
        // The grabbed picture is measured in device pixels, so its centre is taken from its own
        // size and not from that of the widget.
        const QImage shot = view.viewport()->grab().toImage();
        return shot.pixelColor(shot.width() / 2, shot.height() / 2);
    }
    // Device pixels per image pixel. On a screen with a ratio of 2 a transform of 0.5 gives 1.0,
    // which is the actual size there.
    double device_scale() const {
        return view.transform().m11() * view.viewport()->devicePixelRatioF();
    }
};

TEST_F(CompareFixture, HoldingTheButtonShowsTheSourceUntilReleased) {
    view.set_image(solid_image(400, 300, output_colour));
    // Has to follow set_image, because a new image drops the source, and needs the same size for a
    // comparison to be offered.
    view.set_compare_image(solid_image(400, 300, source_colour));
    drain_events();
    QLabel* label = view.compare_label();
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(view.can_compare());
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), QStringLiteral("変換後"));
    EXPECT_EQ(centre_colour(), output_colour);

    const QPointF centre(200, 150);
    press(centre);
    EXPECT_TRUE(view.showing_source());
    EXPECT_EQ(centre_colour(), source_colour);
    EXPECT_EQ(label->text(), QStringLiteral("元画像"));
    // Held still and moved a little, it stays.
    drag(centre + QPointF(1, 0));
    EXPECT_EQ(centre_colour(), source_colour);

    release(centre);
    EXPECT_FALSE(view.showing_source());
    EXPECT_EQ(centre_colour(), output_colour);
    EXPECT_EQ(label->text(), QStringLiteral("変換後"));
    // With trimming off, press and release serve the comparison and leave the crop alone.
    EXPECT_TRUE(reports.empty());

    // A source of another size compares nothing; a new image drops the one it had.
    view.set_compare_image(solid_image(300, 400, source_colour));
    EXPECT_FALSE(view.can_compare());
    EXPECT_FALSE(label->isVisible());
    view.set_compare_image(solid_image(400, 300, source_colour));
    view.set_image(solid_image(400, 300, output_colour));
    // The source set just before was valid, so it is the new image that removed it, even though
    // the sizes still match.
    EXPECT_FALSE(view.can_compare());
    press(centre);
    EXPECT_FALSE(view.showing_source());
    EXPECT_EQ(centre_colour(), output_colour);
    release(centre);
}

TEST_F(CompareFixture, DoubleClickShowsOneImagePixelPerDevicePixelAndFitsAgain) {
    view.set_image(solid_image(3000, 2000, output_colour));
    drain_events();
    const double fitted = view.transform().m11();
    // The fit must be well below actual size, or the double-click would have nothing visible to
    // change. 738 of 3000 pixels is a scale of about 0.25.
    ASSERT_LT(fitted, 0.5);

    double_click(QPointF(600, 500));
    EXPECT_TRUE(view.actual_size());
    EXPECT_DOUBLE_EQ(device_scale(), 1.0);
    EXPECT_DOUBLE_EQ(view.transform().m22() * view.viewport()->devicePixelRatioF(), 1.0);
    // The clicked point comes to the centre.
    const QPointF centred = view.mapToScene(view.viewport()->rect().center());
    // Centring works because the point is far enough from the image's border: half the viewport is
    // about 410 by 310, less than 600 and 500.
    EXPECT_NEAR(centred.x(), 600, 2);
    EXPECT_NEAR(centred.y(), 500, 2);

    // Dragging pans by as many image pixels as device pixels moved; a resize keeps the zoom.
    const QPoint from = view.viewport()->rect().center();
    const QPoint to = from + QPoint(-120, -80);
    const double dpr = view.viewport()->devicePixelRatioF();
    // Takes viewport pixels instead of image points. Panning moves the image under the pointer, so
    // a point mapped afresh at each step would no longer describe a steady drag.
    auto send_at = [&](QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
                       Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(pos), view.viewport()->mapToGlobal(QPointF(pos)), button,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    };
    send_at(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send_at(QEvent::MouseMove, from + QPoint(-60, -40), Qt::NoButton, Qt::LeftButton);
    send_at(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::ClosedHandCursor);
    send_at(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    const QPointF panned = view.mapToScene(view.viewport()->rect().center());
    // Pulling the image to the left brings a part further right to the centre, hence the plus. At
    // actual size a move of 120 logical pixels equals 120 times the device ratio in image pixels.
    EXPECT_NEAR(panned.x(), centred.x() + 120 * dpr, 2);
    EXPECT_NEAR(panned.y(), centred.y() + 80 * dpr, 2);
    EXPECT_TRUE(reports.empty());
    view.resize(700, 500);
    drain_events();
    EXPECT_DOUBLE_EQ(device_scale(), 1.0);

    // The second double-click fits the image again.
    double_click(QPointF(600, 500));
    EXPECT_FALSE(view.actual_size());
    EXPECT_LT(device_scale(), 0.5);
    // Back to the first size, so that the fitted scale can be compared exactly with the one
    // recorded at the start.
    view.resize(820, 620);
    drain_events();
    EXPECT_DOUBLE_EQ(view.transform().m11(), fitted);
}

TEST_F(CompareFixture, NeitherCompareNorZoomWhileTrimming) {
    view.set_image(solid_image(3000, 2000, output_colour));
    view.set_compare_image(solid_image(3000, 2000, source_colour));
    drain_events();
    // Trimming returns a zoomed view to the fitted one.
    double_click(QPointF(1500, 1000));
    ASSERT_TRUE(view.actual_size());
    view.set_trim_enabled(true);
    drain_events();
    EXPECT_FALSE(view.actual_size());
    // Recorded after the drain, when leaving the zoom has fitted the image again; the double-click
    // below must not alter it.
    const QTransform fitted = view.transform();
    EXPECT_FALSE(view.compare_label()->isVisible());

    // Inside the crop, away from every edge: a press shows no source and a double-click no zoom.
    const QPointF inside(1500, 1000);
    // Makes sure the point belongs to no edge, so the press below isn't taken up by a crop drag.
    ASSERT_EQ(view.hit_test(inside), Element::None);
    press(inside);
    EXPECT_FALSE(view.showing_source());
    release(inside);
    double_click(inside);
    EXPECT_FALSE(view.actual_size());
    EXPECT_EQ(view.transform(), fitted);

    // Back outside trimming, both work again.
    view.set_trim_enabled(false);
    // The source was kept while trimming was on: the label returns without another call to
    // set_compare_image.
    EXPECT_TRUE(view.compare_label()->isVisible());
    press(inside);
    EXPECT_TRUE(view.showing_source());
    release(inside);
}

TEST_F(CompareFixture, HoldingCShowsTheSourceToo) {
    view.set_image(solid_image(400, 300, output_colour));
    view.set_compare_image(solid_image(400, 300, source_colour));
    drain_events();
    // Sends the key straight to the given widget, so the test doesn't depend on focus, and returns
    // whether the event was left accepted.
    auto key = [&](QWidget* target, QEvent::Type type, bool repeat = false) {
        QKeyEvent event(type, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"), repeat);
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    };
    // The key must work whether the view or its viewport receives it. The cast gives both list
    // entries the same type.
    for (QWidget* target : {static_cast<QWidget*>(&view), view.viewport()}) {
        EXPECT_TRUE(key(target, QEvent::KeyPress));
        EXPECT_TRUE(view.showing_source());
        EXPECT_EQ(centre_colour(), source_colour);
        // The key's repeats while held change nothing.
        key(target, QEvent::KeyRelease, true);
        // Key repeat can arrive as pairs of release and press marked as repeats. If the repeated
        // release counted, the source would flicker while the key is held.
        key(target, QEvent::KeyPress, true);
        EXPECT_TRUE(view.showing_source());
        key(target, QEvent::KeyRelease);
        EXPECT_FALSE(view.showing_source());
        EXPECT_EQ(centre_colour(), output_colour);
    }
    view.set_trim_enabled(true);
    key(&view, QEvent::KeyPress);
    // Trimming blocks the key as well as the mouse, although a source of the right size is still
    // set.
    EXPECT_FALSE(view.showing_source());
    key(&view, QEvent::KeyRelease);
}
