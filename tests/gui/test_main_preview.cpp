#include <gtest/gtest.h>

// libvips (through GLib) must come before Qt.
// clang-format off
#include "tests/core/fixtures.h"
#include "core/convert/prepare.h"
// clang-format on

#include <QApplication>
#include <QCoreApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QMouseEvent>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <optional>
#include <string>

#include "adding_wait.h"
#include "app/main_window.h"
#include "app/text_lists.h"
#include "convert/conversion.h"
#include "convert/image_qt.h"
#include "intake/file_list_widget.h"
#include "intake/image_list.h"
#include "interactive_wait.h"
#include "preview/line_crop_view.h"
#include "preview/preview_types.h"
#include "preview/previews.h"
#include "preview/trimming.h"
#include "recording_dialogs.h"
#include "stamp/stamps.h"
#include "window_widgets.h"

namespace {

namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// An 800 x 600 test card stored with the given EXIF orientation.
std::string write_card(const fx::TempDir& temp, const std::string& name, int orientation = 1) {
    vips::VImage card = fx::test_card(800, 600);
    if (orientation != 1) card.set("orientation", orientation);
    const std::string path = temp.path(name);
    card.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 95));
    return path;
}

struct MainPreview : ::testing::Test {
    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log = record_dialogs(window);
    ImageList& images = window.image_list();
    Previews& previews = window.previews();
    LineCropView* preview = find_widget<LineCropView>(window, "preview");

    // Outputs are half the card's size.
    void SetUp() override {
        window.conversion().set_resize_long_edge(400);
        settle();
    }

    QString add(const std::string& path) {
        images.add_files({q(path)});
        EXPECT_TRUE(wait_for_adds(images));
        settle();
        return images.is_empty() ? QString() : images.files().front();
    }

    // A stamp switched on with nothing to draw.
    void switch_stamp_on() {
        window.stamps().set_stamp_text_enabled(true);
        ASSERT_TRUE(window.stamps().settings().stamp_enabled);
        settle();
    }

    void settle() { ASSERT_TRUE(wait_for_interactive_work(window)); }
    void deliver() { ASSERT_TRUE(deliver_interactive_work(window)); }

    // Whether a main refresh is still owed: asking for no refresh at all starts the countdown
    // only then.
    bool main_refresh_owed() {
        if (previews.preview_refresh_pending()) return true;
        previews.request_preview_refresh(false, false, 0);
        const bool owed = previews.preview_refresh_pending();
        settle();
        return owed;
    }

    // The prepared output in the form the view is given it.
    QImage prepared(const QString& path) {
        return image_to_display_qimage(pictorelle::prepare_image_for_output(
            path.toStdString(), window.conversion().prep_settings_for(path)));
    }
};

TEST_F(MainPreview, SelectionShowsThePreparedOutputUprightAndTurned) {
    struct Case {
        const char* name;
        int orientation;
        int rotation;
        QSize size;
        QColor top_left;  // of the test card's ramps: red across, green down
    };
    const Case cases[] = {
        {"plain", 1, 0, {400, 300}, QColor(0, 0, 64)},
        {"turned clockwise", 1, 90, {300, 400}, QColor(0, 255, 64)},
        {"stored sideways", 6, 0, {300, 400}, QColor(0, 255, 64)},
        {"stored sideways and turned", 6, 90, {400, 300}, QColor(255, 255, 64)},
        {"turned back", 1, -90, {300, 400}, QColor(255, 0, 64)},
    };
    QPushButton* rotate_cw = find_widget<QPushButton>(window, "btn_rotate_cw");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        images.clear_all();
        const QString path =
            add(write_card(temp, "card" + std::to_string(n++) + ".jpg", c.orientation));
        ASSERT_EQ(images.count(), 1);
        images.set_rotation(path, c.rotation);
        previews.on_select(0);
        settle();

        const QImage shown = preview->current_base_qimage();
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.size(), c.size);
        // Exactly the pixels the conversion would encode.
        EXPECT_EQ(shown, prepared(path));
        const QColor corner = shown.pixelColor(2, 2);
        EXPECT_NEAR(corner.red(), c.top_left.red(), 16);
        EXPECT_NEAR(corner.green(), c.top_left.green(), 16);
        EXPECT_FALSE(preview->trim_enabled());
        EXPECT_TRUE(preview->current_overlay_qimage().isNull());
        EXPECT_TRUE(rotate_cw->isEnabled());
    }
    EXPECT_TRUE(log->warnings.empty());
}

TEST_F(MainPreview, SavedCropAndSpinBoxesFollowTheWorkingImage) {
    const QString path = add(write_card(temp, "card.jpg"));
    const QString key = path_key_of(path);
    images.set_rotation(path, 90);  // working image 600 x 800
    images.set_crop(path, CropRect{10, 20, 200, 300});
    switch_stamp_on();
    previews.on_select(0);
    settle();

    EXPECT_EQ(preview->current_base_qimage().size(), QSize(200, 300));
    EXPECT_EQ(preview->current_base_qimage(), prepared(path));
    // The stamp grid marks only images whose whole picture the stamp is placed on.
    EXPECT_FALSE(preview->stamp_grid_enabled());
    const auto spin = [&](const char* name) { return find_widget<QSpinBox>(window, name); };
    EXPECT_EQ(spin("spin_x")->maximum(), 598);
    EXPECT_EQ(spin("spin_h")->maximum(), 800);
    EXPECT_EQ(spin("spin_x")->value(), 10);
    EXPECT_EQ(spin("spin_y")->value(), 20);
    EXPECT_EQ(spin("spin_w")->value(), 200);
    EXPECT_EQ(spin("spin_h")->value(), 300);
    EXPECT_EQ(previews.main_preview_identity(),
              key + QStringLiteral(":preview:10,20,200,300:200x300:400:90"));

    images.remove_crop(path);
    previews.on_select(0);
    settle();
    EXPECT_TRUE(preview->stamp_grid_enabled());
}

TEST_F(MainPreview, SameContentKeepsItsSizeAndNewContentRefits) {
    add(write_card(temp, "card.jpg"));
    drain_events();
    ASSERT_FALSE(preview->refit_pending());

    previews.on_select(0);
    deliver();
    EXPECT_FALSE(preview->refit_pending());

    window.conversion().set_resize_long_edge(800);
    previews.on_select(0);
    deliver();
    EXPECT_TRUE(preview->refit_pending());
    settle();
    // A new content that must keep the on-screen box, as after confirming a crop.
    window.conversion().set_resize_long_edge(1000);
    previews.on_select(0, /*allow_refit=*/false);
    deliver();
    EXPECT_FALSE(preview->refit_pending());
}

TEST_F(MainPreview, UnreadableImageEmptiesTheViewSilentlyAndKeepsTheSelection) {
    const std::string file = write_card(temp, "card.jpg");
    add(file);
    ASSERT_TRUE(preview->has_image());
    // Readable when it was added, damaged afterwards.
    fx::write_bytes(file, std::string(4096, 'x'));
    previews.on_select(0);
    settle();

    EXPECT_FALSE(preview->has_image());
    EXPECT_EQ(previews.main_preview_identity(), MAIN_PREVIEW_ERROR_IDENTITY);
    EXPECT_FALSE(previews.trim_preview_cache_key().has_value());
    EXPECT_FALSE(preview->trim_enabled());
    EXPECT_EQ(images.current_row(), 0);
    EXPECT_EQ(images.count(), 1);
    EXPECT_TRUE(find_widget<QPushButton>(window, "btn_rotate_ccw")->isEnabled());
    EXPECT_TRUE(log->warnings.empty());

    // The next selection tries again.
    write_card(temp, "card.jpg");
    previews.on_select(0);
    settle();
    EXPECT_TRUE(preview->has_image());

    // A row that does not exist changes nothing.
    previews.on_select(5);
    previews.on_select(-1);
    settle();
    EXPECT_TRUE(preview->has_image());
}

TEST_F(MainPreview, EmptyListShowsThePlaceholderWithTheStampGrid) {
    add(write_card(temp, "card.jpg"));
    switch_stamp_on();
    images.clear_all();
    settle();

    EXPECT_EQ(previews.main_preview_identity(), MAIN_PREVIEW_PLACEHOLDER_IDENTITY);
    EXPECT_TRUE(preview->has_image());
    EXPECT_EQ(preview->current_base_qimage().size(), QSize(400, 400));
    EXPECT_TRUE(preview->stamp_grid_enabled());
    EXPECT_FALSE(preview->trim_enabled());
    // The placeholder is fitted every time it is shown.
    drain_events();
    previews.update_main_preview_placeholder();
    deliver();
    EXPECT_TRUE(preview->refit_pending());
}

TEST_F(MainPreview, TrimCacheIsPrimedAfterASelectionAndServesTheEditingView) {
    const QString path = add(write_card(temp, "card.jpg"));
    const QString key = path_key_of(path);
    ASSERT_TRUE(previews.trim_preview_cache_key().has_value());
    EXPECT_EQ(previews.trim_preview_cache_key()->path_key, key);
    const std::optional<TrimPreviewPayload> cached = previews.cached_trim_preview_for(path);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->identity, key + QStringLiteral(":editing:0,0,800,600:800x600:400:0"));

    // Starting to trim shows the whole working image with the crop editor, at once.
    window.trimming().start_trim_editing();
    EXPECT_EQ(previews.main_preview_identity(), cached->identity);
    EXPECT_EQ(preview->current_base_qimage().size(), QSize(800, 600));
    EXPECT_TRUE(preview->trim_enabled());
    EXPECT_EQ(preview->crop_rect(), QRect(0, 0, 800, 600));
    EXPECT_FALSE(preview->stamp_grid_enabled());

    // A stamp change makes the stored key miss; the view is built afresh with the same content.
    window.stamps().set_stamp_text(QStringLiteral("別の文字"));
    EXPECT_FALSE(previews.cached_trim_preview_for(path).has_value());
    previews.on_select(0);
    settle();
    EXPECT_EQ(preview->current_base_qimage().size(), QSize(800, 600));
    EXPECT_TRUE(preview->trim_enabled());

    // An image that left the list before the priming leaves the cache empty. Every removal the
    // user makes drops the scheduled priming too; with the list's notices held back the removal
    // reaches the priming itself.
    window.trimming().disable_trim_mode_quiet();
    previews.clear_trim_preview_cache();
    previews.schedule_trim_preview_cache_for_path(path);
    {
        const QSignalBlocker quiet(&images);
        images.clear_all();
    }
    settle();
    EXPECT_FALSE(previews.trim_preview_cache_key().has_value());
}

// Without the editing view ready, trimming starts on the picture already on screen, stretched to
// the working image's size with the frame where it will be; the full-size picture follows.
TEST_F(MainPreview, TrimmingStartsOnTheReducedPictureAndRefinesIt) {
    const QString path = add(write_card(temp, "card.jpg"));
    ASSERT_EQ(preview->current_base_qimage().size(), QSize(400, 300));
    previews.clear_trim_preview_cache();

    window.trimming().start_trim_editing();
    EXPECT_TRUE(previews.showing_reduced_stand_in());
    EXPECT_TRUE(previews.main_preview_pending());
    EXPECT_TRUE(preview->trim_enabled());
    EXPECT_EQ(preview->current_base_qimage().size(), QSize(400, 300));
    EXPECT_EQ(preview->scene()->sceneRect(), QRectF(0, 0, 800, 600));
    EXPECT_EQ(preview->crop_rect(), QRect(0, 0, 800, 600));

    settle();
    EXPECT_FALSE(previews.showing_reduced_stand_in());
    EXPECT_EQ(preview->current_base_qimage().size(), QSize(800, 600));
    EXPECT_EQ(preview->scene()->sceneRect(), QRectF(0, 0, 800, 600));
    EXPECT_EQ(preview->crop_rect(), QRect(0, 0, 800, 600));

    // A cut image's picture is only part of it: nothing stands in then.
    window.trimming().disable_trim_mode_quiet();
    images.set_crop(path, CropRect{100, 100, 400, 300});
    previews.on_select(0);
    settle();
    previews.clear_trim_preview_cache();
    window.trimming().start_trim_editing();
    EXPECT_FALSE(previews.showing_reduced_stand_in());
    settle();
    EXPECT_EQ(preview->current_base_qimage().size(), QSize(800, 600));
}

TEST_F(MainPreview, MainRefreshWaitsWhileTheSettingsPageShows) {
    add(write_card(temp, "card.jpg"));
    ASSERT_EQ(preview->current_base_qimage().size(), QSize(400, 300));
    window.set_active_page(QStringLiteral("sub"));
    drain_events();
    previews.request_preview_refresh(true, false, 0);
    EXPECT_FALSE(previews.preview_refresh_pending());

    // A change of the output size on the settings page leaves the main picture as it was.
    window.conversion().set_resize_long_edge(0);
    settle();
    EXPECT_EQ(preview->current_base_qimage().size(), QSize(400, 300));

    window.set_active_page(QStringLiteral("main"));
    settle();
    EXPECT_EQ(preview->current_base_qimage().size(), QSize(800, 600));
    EXPECT_FALSE(main_refresh_owed());

    // Requests accumulate and restart the countdown; the one run settles them.
    window.conversion().set_resize_long_edge(400);
    previews.request_preview_refresh(true, false, 120);
    previews.request_preview_refresh(false, true, 30);
    EXPECT_TRUE(previews.preview_refresh_pending());
    EXPECT_EQ(previews.preview_refresh_delay_ms(), 30);
    settle();
    EXPECT_FALSE(previews.preview_refresh_pending());
    EXPECT_FALSE(main_refresh_owed());
    EXPECT_EQ(preview->current_base_qimage().size(), QSize(400, 300));
}

}  // namespace

namespace {

TEST_F(MainPreview, NeighboursAreReadiedAheadAndAStaleOneIsDropped) {
    QStringList list;
    for (int i = 0; i < 6; ++i) list << q(write_card(temp, "n" + std::to_string(i) + ".jpg"));
    images.add_files(list);
    ASSERT_TRUE(wait_for_adds(images));
    settle();
    ASSERT_EQ(images.count(), 6);
    ASSERT_EQ(images.current_row(), 0);
    const QStringList files = images.files();

    // Behind the first picture: the next two, each exactly what its own selection would show.
    EXPECT_TRUE(previews.content_cached(files[1]));
    EXPECT_TRUE(previews.content_cached(files[2]));
    EXPECT_FALSE(previews.content_cached(files[4]));

    // A step onto a readied neighbour shows it at once, without waiting for the pool.
    images.select_row(1);
    EXPECT_FALSE(previews.main_preview_pending());
    ASSERT_TRUE(previews.main_preview_identity().has_value());
    EXPECT_TRUE(previews.main_preview_identity()->startsWith(path_key_of(files[1]) + ':'));
    EXPECT_EQ(preview->current_base_qimage(), prepared(files[1]));

    // Its neighbours are asked for at once; a jump elsewhere makes that request stale, and what it
    // would have brought is dropped.
    ASSERT_EQ(previews.prefetch_in_flight(), std::optional<QString>(files[3]));
    images.select_row(5);
    EXPECT_FALSE(previews.prefetch_in_flight().has_value());
    settle();
    EXPECT_FALSE(previews.content_cached(files[3]));
    EXPECT_TRUE(previews.content_cached(files[4]));
    EXPECT_EQ(preview->current_base_qimage(), prepared(files[5]));

    // The cache stays within its bound; a settings change makes every stored picture miss.
    EXPECT_LE(previews.content_cache_bytes(), Previews::CONTENT_CACHE_BYTES);
    window.conversion().set_resize_long_edge(300);
    EXPECT_FALSE(previews.content_cached(files[4]));
}

TEST_F(MainPreview, AQuarterTurnShowsTheTurnedPictureBeforeTheRefinedOne) {
    const QString path = add(write_card(temp, "card.jpg"));
    const QImage before = preview->current_base_qimage();
    ASSERT_EQ(before.size(), QSize(400, 300));

    window.trimming().rotate_selected(90);
    ASSERT_EQ(images.rotation(path), 90);
    // Nothing has come from the pool yet, and the picture on screen is already turned.
    EXPECT_TRUE(previews.main_preview_pending());
    const QImage turned = preview->current_base_qimage();
    ASSERT_EQ(turned.size(), QSize(300, 400));
    // Clockwise: the old bottom-left corner is the new top-left one.
    EXPECT_EQ(turned.pixelColor(0, 0), before.pixelColor(0, 299));
    EXPECT_EQ(turned.pixelColor(299, 399), before.pixelColor(399, 0));
    EXPECT_FALSE(previews.main_preview_identity()->startsWith(path_key_of(path)));

    // The prepared picture follows and takes its place.
    settle();
    EXPECT_FALSE(previews.main_preview_pending());
    EXPECT_TRUE(previews.main_preview_identity()->startsWith(path_key_of(path) + ':'));
    EXPECT_EQ(preview->current_base_qimage(), prepared(path));
    EXPECT_EQ(preview->current_base_qimage().size(), QSize(300, 400));
}

// While trimming a large photo, a turn shows a reduced copy of the full-size picture at once,
// standing in at the turned working size; the full-size turned picture then replaces it.
TEST_F(MainPreview, ATurnWhileTrimmingALargePhotoStandsInReducedAtOnce) {
    const std::string source = temp.path("wide.jpg");
    fx::test_card(2600, 1600).jpegsave(source.c_str());
    add(source);
    window.trimming().start_trim_editing();
    settle();
    ASSERT_FALSE(previews.showing_reduced_stand_in());
    const QImage full = preview->current_base_qimage();
    ASSERT_EQ(full.size(), QSize(2600, 1600));

    window.trimming().rotate_selected(90);
    EXPECT_TRUE(previews.showing_reduced_stand_in());
    const QImage stand_in = preview->current_base_qimage();
    EXPECT_LE(std::max(stand_in.width(), stand_in.height()), Previews::TURN_STAND_IN_EDGE);
    EXPECT_GT(stand_in.height(), stand_in.width());
    EXPECT_EQ(preview->scene()->sceneRect(), QRectF(0, 0, 1600, 2600));
    EXPECT_EQ(preview->crop_rect(), QRect(0, 0, 1600, 2600));
    // Turned clockwise: the old bottom-left corner is the new top-left one.
    const QColor was = full.pixelColor(5, 1594);
    const QColor now = stand_in.pixelColor(2, 2);
    EXPECT_LE(std::abs(now.red() - was.red()) + std::abs(now.green() - was.green()) +
                  std::abs(now.blue() - was.blue()),
              30);

    settle();
    EXPECT_FALSE(previews.showing_reduced_stand_in());
    EXPECT_EQ(preview->current_base_qimage().size(), QSize(1600, 2600));
    EXPECT_EQ(preview->scene()->sceneRect(), QRectF(0, 0, 1600, 2600));
}

}  // namespace

namespace {

// The picture the view shows now: the topmost visible image item below the overlays.
QImage shown_picture(const LineCropView& view) {
    for (const QGraphicsItem* item : view.scene()->items()) {
        const auto* pixmap = qgraphicsitem_cast<const QGraphicsPixmapItem*>(item);
        if (pixmap != nullptr && pixmap->isVisible() && pixmap->zValue() < 8000 &&
            !pixmap->pixmap().isNull()) {
            return pixmap->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
        }
    }
    return QImage();
}

// Mean difference per colour channel of two pictures of one size.
double mean_difference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * x.width() * x.height());
}

void press_view(LineCropView* view, QEvent::Type type, Qt::MouseButtons buttons) {
    const QPointF at = view->viewport()->rect().center();
    QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &event);
}

}  // namespace

TEST_F(MainPreview, HoldingTheButtonComparesTheOutputWithItsSourceCutAndTurnedAlike) {
    const QString path = add(write_card(temp, "card.jpg"));
    images.set_rotation(path, 90);
    images.set_crop(path, CropRect{100, 120, 420, 560});
    // Switching the text stamp on brings its preset; the text is set afterwards.
    window.stamps().set_stamp_text_enabled(true);
    window.stamps().set_stamp_text(QStringLiteral("札幌"));
    window.stamps().flush_pending_change();
    ASSERT_TRUE(window.stamps().settings().stamp_enabled);
    settle();
    previews.on_select(0);
    settle();

    // The source is the output's own preparation without its stamp.
    pictorelle::PrepSettings bare = window.conversion().prep_settings_for(path);
    bare.stamp = nullptr;
    const QImage source =
        image_to_qimage(pictorelle::build_base_image_for_output(path.toStdString(), bare))
            .convertToFormat(QImage::Format_RGB32);
    const QImage output = prepared(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(source.size(), output.size());
    ASSERT_NE(source, output) << "the stamp must change the output";
    ASSERT_TRUE(preview->can_compare());
    // The output on screen is the file's: the prepared picture through the encoder at the
    // chosen quality, close to it but not the same pixels.
    ASSERT_TRUE(wait_for_interactive_work(window));
    ASSERT_TRUE(preview->showing_encoded());
    const QImage encoded = shown_picture(*preview);
    ASSERT_EQ(encoded.size(), output.size());
    EXPECT_NE(encoded, output);
    const double at_85 = mean_difference(encoded, output);
    EXPECT_LT(at_85, 4.0);
    const QImage output_on_screen = preview->viewport()->grab().toImage();

    press_view(preview, QEvent::MouseButtonPress, Qt::LeftButton);
    EXPECT_TRUE(preview->showing_source());
    EXPECT_EQ(shown_picture(*preview), source);
    EXPECT_NE(preview->viewport()->grab().toImage(), output_on_screen);
    EXPECT_EQ(preview->compare_label()->text(), QStringLiteral("元画像"));
    press_view(preview, QEvent::MouseButtonRelease, Qt::NoButton);
    EXPECT_FALSE(preview->showing_source());
    EXPECT_EQ(shown_picture(*preview), encoded);
    EXPECT_EQ(preview->viewport()->grab().toImage(), output_on_screen);
    EXPECT_EQ(preview->compare_label()->text(), QStringLiteral("変換後"));

    // A lower quality is seen at once in the picture, without a new preparation.
    window.findChild<QSpinBox*>(QStringLiteral("spin_quality"))->setValue(10);
    ASSERT_TRUE(wait_for_interactive_work(window));
    ASSERT_TRUE(preview->showing_encoded());
    EXPECT_GT(mean_difference(shown_picture(*preview), output), at_85 * 1.5);
    window.findChild<QSpinBox*>(QStringLiteral("spin_quality"))->setValue(85);
    ASSERT_TRUE(wait_for_interactive_work(window));

    // Shown again from the cache, the source comes with it.
    previews.on_select(0);
    settle();
    press_view(preview, QEvent::MouseButtonPress, Qt::LeftButton);
    EXPECT_EQ(shown_picture(*preview), source);
    press_view(preview, QEvent::MouseButtonRelease, Qt::NoButton);

    // The editing view has nothing to compare.
    window.trimming().start_trim_editing();
    settle();
    ASSERT_TRUE(preview->trim_enabled());
    EXPECT_FALSE(preview->can_compare());
    EXPECT_FALSE(preview->compare_label()->isVisible());
    EXPECT_TRUE(log->warnings.empty());
}
