/*
 * Checks that the main preview shows the same pixels the conversion would encode, and when it
 * refits, uses its trim cache or puts off a refresh. A test writes a JPEG test card, adds it,
 * changes rotation, crop or size on the window and calls on_select(), which starts the work. The
 * picture usually arrives later, so settle() or deliver() must come before reading the view. The
 * identity string of the shown content tells whether a new picture is really different.
 */
#include <gtest/gtest.h>

// libvips (through GLib) must come before Qt.
// clang-format off
#include "tests/core/fixtures.h"
#include "core/convert/prepare.h"
// clang-format on

#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <string>

#include "app/main_window.h"
#include "app/text_lists.h"
#include "convert/image_qt.h"
#include "intake/file_list_widget.h"
#include "interactive_wait.h"
#include "preview/line_crop_view.h"
#include "preview/preview_types.h"
#include "recording_dialogs.h"

namespace {

namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Gives queued work a chance to run; the tests use it where a refit or the filling of the trim
// cache has to be over.
void drain_events() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// A 600 x 400 test card stored with the given EXIF orientation.
std::string write_card(const fx::TempDir& temp, const std::string& name, int orientation = 1) {
    vips::VImage card = fx::test_card(600, 400);
    // Only the tag changes: the stored pixels stay 600 x 400, and turning them upright is left to
    // the reader of the file.
    if (orientation != 1) card.set("orientation", orientation);
    const std::string path = temp.path(name);
    card.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 95));
    return path;
}

// Members are destroyed in reverse order, so the temporary folder, declared first, outlives the
// window that reads from it. The log comes last because record_dialogs() needs a finished window.
struct MainPreview : ::testing::Test {
    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log = record_dialogs(window);

    // Halves the 600 x 400 card to 300 x 200, so a scaled picture can be told from the full
    // working image.
    void SetUp() override { window.resize_long_edge = 300; }

    // Returns the first entry of the list, so it names the added file only if the list was empty
    // before. An empty string means nothing was accepted.
    QString add(const std::string& path) {
        window.add_files({q(path)});
        settle();
        return window.files.isEmpty() ? QString() : window.files.front();
    }

    // ASSERT_TRUE needs a function returning void. When it fails it leaves this helper only, and
    // the calling test goes on.
    void settle() { ASSERT_TRUE(wait_for_interactive_work(window)); }
    // Used instead of settle() where a test must see refit_pending() just after the content has
    // arrived.
    void deliver() { ASSERT_TRUE(deliver_interactive_work(window)); }

    // Builds the reference picture with the conversion's own preparation. It reads the window's
    // current settings, so call it after rotation, crop and size are set.
    QImage prepared(const QString& path) const {
        return image_to_qimage(pictorelle::prepare_image_for_output(
            path.toStdString(), window.prep_settings_for(path)));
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
    // Example: orientation 6 needs a quarter turn clockwise, and a rotation of 90 adds another,
    // making 180 degrees. The size is 300 x 200 again, and the old bottom right corner, full red
    // and full green, comes to the top left.
    const Case cases[] = {
        {"plain", 1, 0, {300, 200}, QColor(0, 0, 64)},
        {"turned clockwise", 1, 90, {200, 300}, QColor(0, 255, 64)},
        {"stored sideways", 6, 0, {200, 300}, QColor(0, 255, 64)},
        {"stored sideways and turned", 6, 90, {300, 200}, QColor(255, 255, 64)},
        {"turned back", 1, -90, {200, 300}, QColor(255, 0, 64)},
    };
    // Numbers the files so that each case has a new path, and no rotation or cached picture of an
    // earlier case can apply.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.clear_all();
        const QString path =
            add(write_card(temp, "card" + std::to_string(n++) + ".jpg", c.orientation));
        ASSERT_EQ(window.files.size(), 1);
        window.rotations[path_key_of(path)] = c.rotation;
        window.on_select(0);
        settle();

        const QImage shown = window.preview->current_base_qimage();
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.size(), c.size);
        // Exactly the pixels the conversion would encode.
        EXPECT_EQ(shown, prepared(path));
        // Two pixels in from the corner the ramps have moved by only a few levels; the tolerance
        // of 16 covers that along with JPEG and scaling losses.
        const QColor corner = shown.pixelColor(2, 2);
        EXPECT_NEAR(corner.red(), c.top_left.red(), 16);
        EXPECT_NEAR(corner.green(), c.top_left.green(), 16);
        EXPECT_FALSE(window.preview->trim_enabled());
        EXPECT_TRUE(window.preview->current_overlay_qimage().isNull());
        EXPECT_TRUE(window.btn_rotate_cw->isEnabled());
    }
    EXPECT_TRUE(log->warnings.empty());
}

TEST_F(MainPreview, SavedCropAndSpinBoxesFollowTheWorkingImage) {
    const QString path = add(write_card(temp, "card.jpg"));
    const QString key = path_key_of(path);
    window.rotations[key] = 90;  // working image 400 x 600
    // The crop is given in the turned image of 400 x 600. Its longer side is already 300, so the
    // output is not scaled.
    window.crops[key] = CropRect{10, 20, 200, 300};
    window.stamp.stamp_enabled = true;
    window.on_select(0);
    settle();

    EXPECT_EQ(window.preview->current_base_qimage().size(), QSize(200, 300));
    EXPECT_EQ(window.preview->current_base_qimage(), prepared(path));
    // The stamp grid marks only images whose whole picture the stamp is placed on.
    EXPECT_FALSE(window.preview->stamp_grid_enabled());
    // 398 is 400 - 2, which leaves room for the smallest width. The height limit is the full 600
    // and is not reduced by the y of 20.
    EXPECT_EQ(window.spin_x->maximum(), 398);
    EXPECT_EQ(window.spin_h->maximum(), 600);
    EXPECT_EQ(window.spin_x->value(), 10);
    EXPECT_EQ(window.spin_y->value(), 20);
    EXPECT_EQ(window.spin_w->value(), 200);
    EXPECT_EQ(window.spin_h->value(), 300);
    // After the key come the mode, crop, output size, long edge and rotation, so a change to any
    // of them makes it new content.
    EXPECT_EQ(window._main_preview_identity,
              key + QStringLiteral(":preview:10,20,200,300:200x300:300:90"));

    window.crops.remove(key);
    window.on_select(0);
    settle();
    EXPECT_TRUE(window.preview->stamp_grid_enabled());
}

TEST_F(MainPreview, SameContentKeepsItsSizeAndNewContentRefits) {
    add(write_card(temp, "card.jpg"));
    // Lets the refit from adding the image finish, so a pending one seen later comes from the
    // steps below.
    drain_events();
    ASSERT_FALSE(window.preview->refit_pending());

    window.on_select(0);
    deliver();
    EXPECT_FALSE(window.preview->refit_pending());

    window.resize_long_edge = 250;
    window.on_select(0);
    // The new long edge changes the picture size and so the content, which asks for a refit; the
    // repeated selection above did not.
    deliver();
    EXPECT_TRUE(window.preview->refit_pending());
    settle();
    // A new content that must keep the on-screen box, as after confirming a crop.
    window.resize_long_edge = 200;
    window.on_select(0, /*allow_refit=*/false);
    deliver();
    EXPECT_FALSE(window.preview->refit_pending());
}

TEST_F(MainPreview, UnreadableImageEmptiesTheViewSilentlyAndKeepsTheSelection) {
    const std::string file = write_card(temp, "card.jpg");
    add(file);
    ASSERT_TRUE(window.preview->has_image());
    // Readable when it was added, damaged afterwards.
    fx::write_bytes(file, std::string(4096, 'x'));
    // Selecting the same row reads the file again, so the damage is noticed although a good
    // picture was on show.
    window.on_select(0);
    settle();

    EXPECT_FALSE(window.preview->has_image());
    EXPECT_EQ(window._main_preview_identity, MAIN_PREVIEW_ERROR_IDENTITY);
    EXPECT_FALSE(window._trim_preview_cache_key.has_value());
    EXPECT_FALSE(window.preview->trim_enabled());
    EXPECT_EQ(window.listw->currentRow(), 0);
    EXPECT_EQ(window.files.size(), 1);
    EXPECT_TRUE(window.btn_rotate_ccw->isEnabled());
    EXPECT_TRUE(log->warnings.empty());

    // The next selection tries again.
    write_card(temp, "card.jpg");
    // The failure is not remembered: the same path holds a valid card again and is loaded
    // normally.
    window.on_select(0);
    settle();
    EXPECT_TRUE(window.preview->has_image());

    // A row that does not exist changes nothing.
    window.on_select(5);
    window.on_select(-1);
    settle();
    EXPECT_TRUE(window.preview->has_image());
}

// Clearing the list shows a placeholder picture, so has_image() stays true; the identity is what
// tells it from a real image.
TEST_F(MainPreview, EmptyListShowsThePlaceholderWithTheStampGrid) {
    add(write_card(temp, "card.jpg"));
    window.stamp.stamp_enabled = true;
    window.clear_all();
    settle();

    EXPECT_EQ(window._main_preview_identity, MAIN_PREVIEW_PLACEHOLDER_IDENTITY);
    EXPECT_TRUE(window.preview->has_image());
    EXPECT_EQ(window.preview->current_base_qimage().size(), QSize(300, 300));
    EXPECT_TRUE(window.preview->stamp_grid_enabled());
    EXPECT_FALSE(window.preview->trim_enabled());
    // The placeholder is fitted every time it is shown.
    drain_events();
    window.update_main_preview_placeholder();
    // The content is the same as before, yet a refit is pending, unlike when an image is selected
    // again.
    deliver();
    EXPECT_TRUE(window.preview->refit_pending());
}

TEST_F(MainPreview, TrimCacheIsPrimedAfterASelectionAndServesTheEditingView) {
    const QString path = add(write_card(temp, "card.jpg"));
    const QString key = path_key_of(path);
    drain_events();
    ASSERT_TRUE(window._trim_preview_cache_key.has_value());
    ASSERT_TRUE(window._trim_preview_cache_payload.has_value());
    EXPECT_EQ(window._trim_preview_cache_key->path_key, key);
    EXPECT_EQ(window._trim_preview_cache_payload->identity,
              key + QStringLiteral(":editing:0,0,600,400:600x400:300:0"));

    // Starting to trim shows the whole working image with the crop editor.
    window.trim_editing = true;
    // There is no wait after this call: the cached payload is shown within on_select() itself, so
    // the checks can follow at once.
    window.on_select(0);
    EXPECT_EQ(window._main_preview_identity, window._trim_preview_cache_payload->identity);
    // Editing works on the unscaled image, so the long edge of 300 does not apply and crop
    // coordinates match its pixels.
    EXPECT_EQ(window.preview->current_base_qimage().size(), QSize(600, 400));
    EXPECT_TRUE(window.preview->trim_enabled());
    EXPECT_EQ(window.preview->crop_rect(), QRect(0, 0, 600, 400));
    EXPECT_FALSE(window.preview->stamp_grid_enabled());

    // A stamp change makes the stored key miss; the view is built afresh with the same content.
    window.stamp.stamp_text = "別の文字";
    window.on_select(0);
    settle();
    EXPECT_EQ(window.preview->current_base_qimage().size(), QSize(600, 400));

    // An image that left the list before the priming leaves the cache empty.
    window.trim_editing = false;
    window.clear_trim_preview_cache();
    window.schedule_trim_preview_cache_for_path(path);
    // The file goes after the priming was scheduled but before it runs, so the run has to check
    // the list again.
    window.files.clear();
    drain_events();
    EXPECT_FALSE(window._trim_preview_cache_key.has_value());
}

TEST_F(MainPreview, MainRefreshWaitsWhileTheSettingsPageShows) {
    add(write_card(temp, "card.jpg"));
    window.set_active_page(QStringLiteral("sub"));
    drain_events();
    window.request_preview_refresh(true, false, 0);
    // While the settings page shows, the request is kept as a flag and the timer is not started.
    EXPECT_FALSE(window._preview_refresh_timer->isActive());
    drain_events();
    EXPECT_TRUE(window._pending_main_preview_refresh);

    // Changed while the page is hidden, so a size of 150 x 100 proves that the refresh ran after
    // the return.
    window.resize_long_edge = 150;
    window.set_active_page(QStringLiteral("main"));
    EXPECT_FALSE(window._pending_main_preview_refresh);
    drain_events();
    settle();
    EXPECT_EQ(window.preview->current_base_qimage().size(), QSize(150, 100));

    // Requests accumulate and restart the countdown; the one run settles them.
    window.request_preview_refresh(true, false, 120);
    // The later delay of 30 replaces 120, but the earlier request for the main preview is kept
    // beside the new one for the settings preview.
    window.request_preview_refresh(false, true, 30);
    EXPECT_TRUE(window._preview_refresh_timer->isActive());
    EXPECT_EQ(window._preview_refresh_timer->interval(), 30);
    window.resize_long_edge = 120;
    // The timer is stopped and its work called directly, so the test need not wait and no second
    // run follows.
    window._preview_refresh_timer->stop();
    window._run_pending_preview_refresh();
    settle();
    EXPECT_FALSE(window._pending_main_preview_refresh);
    EXPECT_FALSE(window._pending_settings_preview_refresh);
    EXPECT_EQ(window.preview->current_base_qimage().size(), QSize(120, 80));
}

}  // namespace
