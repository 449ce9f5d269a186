/*
 * Drives a real MainWindow through crop editing and quarter turns, then checks the list's state,
 * the widgets on screen and the pixels a conversion would write. The fixture finds the widgets by
 * object name and adds 400 x 300 cards whose pixels tell where they came from. A crop passes
 * through two stages: a draft, changed by spin boxes and drags, and a saved crop, written on
 * confirmation; both are held in the pixels of the image as turned. The window builds its pictures
 * asynchronously, so actions are followed by settle() before results are read, except where a test
 * needs the gap.
 */
#include <gtest/gtest.h>

// libvips (through GLib) must come before Qt.
// clang-format off
#include "tests/core/fixtures.h"
#include "core/convert/prepare.h"
// clang-format on

#include <QCoreApplication>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <filesystem>
#include <optional>
#include <string>

#include "adding_wait.h"
#include "app/main_window.h"
#include "app/text_lists.h"
#include "conversion_wait.h"
#include "convert/conversion.h"
#include "convert/image_qt.h"
#include "intake/file_list_widget.h"
#include "intake/folders.h"
#include "intake/image_list.h"
#include "interactive_wait.h"
#include "preview/line_crop_view.h"
#include "preview/previews.h"
#include "preview/trimming.h"
#include "recording_dialogs.h"
#include "stamp/stamps.h"
#include "ui/stable_hover_line_edit.h"
#include "window_widgets.h"

namespace {

namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Members are initialised from top to bottom, so `window` must stay above the members that take
// it. `temp` comes first and is therefore destroyed last, after the window that shows its files.
// Inside the fixture the plain name means the fixture itself, which is why the application's class
// is written with a leading `::`.
struct Trimming : ::testing::Test {
    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log = record_dialogs(window);
    ImageList& images = window.image_list();
    ::Trimming& trimming = window.trimming();
    // The lookups run while the fixture is built. A name that is not found adds a test failure and
    // leaves a null pointer, so a renamed widget shows up here first.
    LineCropView* preview = find_widget<LineCropView>(window, "preview");
    QPushButton* btn_confirm_crop = find_widget<QPushButton>(window, "btn_confirm_crop");
    QPushButton* btn_reset_crop = find_widget<QPushButton>(window, "btn_reset_crop");
    QPushButton* btn_rotate_ccw = find_widget<QPushButton>(window, "btn_rotate_ccw");
    QPushButton* btn_rotate_cw = find_widget<QPushButton>(window, "btn_rotate_cw");
    QSpinBox* spin_x = find_widget<QSpinBox>(window, "spin_x");
    QSpinBox* spin_y = find_widget<QSpinBox>(window, "spin_y");
    QSpinBox* spin_w = find_widget<QSpinBox>(window, "spin_w");
    QSpinBox* spin_h = find_widget<QSpinBox>(window, "spin_h");

    // Kept at full size, so that output pixels map one to one onto the test card.
    void SetUp() override {
        window.conversion().set_resize_long_edge(0);
        // The ASSERT inside settle() returns from settle() alone: after a timeout the test is
        // marked as failed, but its caller goes on.
        settle();
    }

    // A lossless 400 x 300 test card: red grows to the right, green downwards.
    QString add_card(const std::string& name) {
        const std::string path = temp.path(name);
        fx::test_card(400, 300).pngsave(path.c_str());
        images.add_files({q(path)});
        EXPECT_TRUE(wait_for_adds(images));
        settle();
        // The path is returned as the list spells it, because crops, drafts and turns are looked
        // up by that text. The first entry ending in `name` wins, so no file name in a test may be
        // the tail of another. Without a match the result is a null QString.
        for (const QString& file : images.files()) {
            if (file.endsWith(q(name))) return file;
        }
        return QString();
    }

    // The pictures asked for have arrived and been shown.
    void settle() { ASSERT_TRUE(wait_for_interactive_work(window)); }

    // A stamp switched on with nothing to draw: outputs are frozen on confirmation, yet their
    // pixels stay those of the card.
    void switch_stamp_on() {
        window.stamps().set_stamp_text_enabled(true);
        ASSERT_TRUE(window.stamps().settings().stamp_enabled);
        ASSERT_TRUE(window.stamps().settings().stamp_text.empty());
        settle();
    }

    // Runs the output preparation on the file with the settings the window holds for that path.
    // Comparing here, before anything is encoded, allows exact pixel checks.
    vips::VImage prepared(const QString& path) {
        return pictorelle::prepare_image_for_output(path.toStdString(),
                                                    window.conversion().prep_settings_for(path));
    }

    // Packs the four boxes as x, y, width and height, so that one comparison covers them and a
    // failure shows them together.
    QRect spins() const {
        return QRect(spin_x->value(), spin_y->value(), spin_w->value(), spin_h->value());
    }

    // The row must exist: QListWidget::item() gives null for a row out of range.
    QString label(int row) const { return images.view()->item(row)->text(); }
};

// The pixels of `image` equal those of `expected` (the same size, no difference anywhere).
void expect_same_pixels(const vips::VImage& image, const vips::VImage& expected) {
    // The sizes are asserted first because libvips would extend the smaller image with zeros and
    // subtract anyway, which hides the real cause of a mismatch.
    ASSERT_EQ(image.width(), expected.width());
    ASSERT_EQ(image.height(), expected.height());
    // Three bands are kept, so an alpha band added by the preparation does not upset the
    // comparison with a three-band card.
    const vips::VImage a = image.extract_band(0, vips::VImage::option()->set("n", 3));
    // Subtracting 8-bit images gives a signed result in libvips, so a darker pixel counts as much
    // as a brighter one and does not wrap round.
    EXPECT_EQ((a - expected).abs().max(), 0.0);
}

TEST_F(Trimming, EmptyListLeavesEveryTrimControlDisabledWithDashes) {
    // The same checks run in three situations; the trace text set around each call tells which one
    // failed.
    auto check_empty = [&] {
        for (QPushButton* button :
             {btn_confirm_crop, btn_reset_crop, btn_rotate_ccw, btn_rotate_cw}) {
            EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
        }
        for (QSpinBox* spin : {spin_x, spin_y, spin_w, spin_h}) {
            EXPECT_FALSE(spin->isEnabled());
            EXPECT_EQ(spin->text(), QStringLiteral("-"));
        }
        EXPECT_EQ(btn_confirm_crop->text(), QStringLiteral("トリミング開始"));
        EXPECT_EQ(btn_confirm_crop->toolTip(), QStringLiteral("先に画像を選択してください。"));
    };
    {
        SCOPED_TRACE("at start");
        check_empty();
    }
    // Nothing to act on: the operations change nothing.
    trimming.rotate_selected(90);
    settle();
    trimming.reset_crop();
    settle();
    trimming.confirm_crop();
    settle();
    EXPECT_FALSE(trimming.editing());
    {
        SCOPED_TRACE("after turning, resetting and confirming nothing");
        check_empty();
    }

    const QString path = add_card("card.png");
    // No turn was kept for an image to come.
    EXPECT_EQ(images.rotation(path), 0);
    // Starts editing through the button's handler, so that the list is then cleared while a draft
    // is open. Clearing must leave the editing mode as well, or the boxes would stay enabled for
    // an image that is gone.
    trimming.on_trim_button_clicked();
    settle();
    ASSERT_TRUE(trimming.editing());
    images.clear_all();
    settle();
    {
        SCOPED_TRACE("after clearing the list while editing");
        EXPECT_FALSE(trimming.editing());
        check_empty();
    }
}

// Follows one crop the whole way: a draft from the spin boxes, a draft from a drag, confirmation,
// the prepared pixels and at last the converted file.
TEST_F(Trimming, DraftFromSpinsAndDragIsConfirmedIntoTheConversion) {
    const QString path = add_card("card.png");
    EXPECT_TRUE(btn_confirm_crop->isEnabled());
    EXPECT_EQ(btn_confirm_crop->toolTip(),
              QStringLiteral("この画像のトリミング編集を開始します。"));
    EXPECT_FALSE(spin_x->isEnabled());
    EXPECT_EQ(btn_reset_crop->text(), QStringLiteral("元画像に戻す"));

    btn_confirm_crop->click();
    settle();
    ASSERT_TRUE(trimming.editing());
    // With no saved crop to start from, the draft is the whole image.
    EXPECT_EQ(images.draft(path), (CropRect{0, 0, 400, 300}));
    EXPECT_EQ(preview->crop_rect(), QRect(0, 0, 400, 300));
    EXPECT_TRUE(preview->trim_enabled());
    EXPECT_TRUE(spin_w->isEnabled());
    EXPECT_EQ(btn_confirm_crop->text(), QStringLiteral("トリミングを確定"));
    EXPECT_EQ(btn_reset_crop->text(), QStringLiteral("取りやめ"));
    EXPECT_EQ(btn_reset_crop->toolTip(),
              QStringLiteral("今回のトリミング編集を取りやめて、元の表示に戻します。"));

    // Typed values the image cannot hold are corrected and written back.
    spin_x->setValue(100);
    // Moving x to 100 leaves 400 - 100 = 300 columns, so the draft's width shrinks with it.
    EXPECT_EQ(images.draft(path), (CropRect{100, 0, 300, 300}));
    spin_w->setValue(400);
    // 100 + 400 would reach past column 400, so the box itself must go back to 300 and not keep
    // the typed number.
    EXPECT_EQ(spin_w->value(), 300);
    spin_h->setValue(120);
    EXPECT_EQ(preview->crop_rect(), QRect(100, 0, 300, 120));
    EXPECT_EQ(images.draft(path), (CropRect{100, 0, 300, 120}));
    // A draft stays apart from the saved crop until it is confirmed, which is what makes
    // cancelling possible.
    EXPECT_FALSE(images.crop(path).has_value());

    // A drag reports through the view's callback: draft and boxes follow it.
    preview->set_crop(40, 60, 200, 100, true);
    EXPECT_EQ(images.draft(path), (CropRect{40, 60, 200, 100}));
    EXPECT_EQ(spins(), QRect(40, 60, 200, 100));
    EXPECT_EQ(label(0), QStringLiteral("card.png"));

    btn_confirm_crop->click();
    settle();
    EXPECT_FALSE(trimming.editing());
    EXPECT_FALSE(preview->trim_enabled());
    EXPECT_EQ(images.crop(path), (CropRect{40, 60, 200, 100}));
    // Confirmation copies the draft into the saved crop but keeps the draft, so both hold the same
    // rectangle afterwards.
    EXPECT_EQ(images.draft(path), (CropRect{40, 60, 200, 100}));
    EXPECT_EQ(label(0), QStringLiteral("card.png  [トリミング済み]"));
    EXPECT_EQ(btn_confirm_crop->text(), QStringLiteral("トリミング開始"));
    EXPECT_FALSE(spin_x->isEnabled());
    // The preview now shows what the conversion writes: the cut-out alone.
    EXPECT_EQ(preview->current_base_qimage().size(), QSize(200, 100));
    expect_same_pixels(prepared(path), fx::test_card(400, 300).crop(40, 60, 200, 100));

    window.folders().set_output_dir(q(temp.path("out")));
    find_widget<StableHoverLineEdit>(window, "edit_title")->setText(QStringLiteral("trip"));
    ASSERT_TRUE(convert_and_wait(window));
    // One image alone gets the bare title as its name, without a running number.
    const std::string written = temp.path("out") + "/trip.webp";
    ASSERT_TRUE(std::filesystem::exists(written));
    const vips::VImage output = vips::VImage::new_from_file(written.c_str());
    EXPECT_EQ(output.width(), 200);
    EXPECT_EQ(output.height(), 100);
    EXPECT_TRUE(log->warnings.empty());
}

TEST_F(Trimming, CancelDropsTheDraftAndResetDropsTheSavedCrop) {
    struct Case {
        const char* name;
        bool saved_before;
    };
    const Case cases[] = {{"without a saved crop", false}, {"with a saved crop", true}};
    // Each pass gets a file name of its own, card0.png and then card1.png, so nothing kept for the
    // first image can answer for the second.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        images.clear_all();
        settle();
        const QString path = add_card("card" + std::to_string(n++) + ".png");
        // A half turn keeps the size at 400 x 300, so the sizes checked below depend on the crop
        // alone. Turn and crop are set directly in the list, and on_select() then has the preview
        // shown with them.
        images.set_rotation(path, 180);
        if (c.saved_before) images.set_crop(path, CropRect{10, 10, 50, 50});
        window.previews().on_select(0);
        settle();

        trimming.start_trim_editing();
        settle();
        // The lines start on the saved crop, or on the image border without one.
        EXPECT_EQ(preview->crop_rect(),
                  c.saved_before ? QRect(10, 10, 50, 50) : QRect(0, 0, 400, 300));
        preview->set_crop(100, 100, 80, 80, true);
        btn_reset_crop->click();  // "取りやめ"
        settle();
        EXPECT_FALSE(trimming.editing());
        EXPECT_FALSE(images.draft(path).has_value());
        // The same button has two meanings. While editing it drops the draft and leaves a saved
        // crop and the turn alone; outside editing it removes the saved crop too, as the second
        // click below shows.
        EXPECT_EQ(images.crop(path).has_value(), c.saved_before);
        EXPECT_EQ(images.rotation(path), 180);
        EXPECT_EQ(btn_reset_crop->text(), QStringLiteral("元画像に戻す"));
        EXPECT_EQ(preview->current_base_qimage().size(),
                  c.saved_before ? QSize(50, 50) : QSize(400, 300));

        // "元画像に戻す": without any crop nothing changes; with one the crop and mark go.
        btn_reset_crop->click();
        settle();
        EXPECT_FALSE(images.crop(path).has_value());
        EXPECT_EQ(images.rotation(path), 180);
        // `n` was already raised when the card was added, so this pass's name carries n - 1.
        EXPECT_EQ(label(0), QString::fromStdString("card" + std::to_string(n - 1) + ".png"));
        EXPECT_EQ(preview->current_base_qimage().size(), QSize(400, 300));
        EXPECT_EQ(images.current_row(), 0);
    }
}

TEST_F(Trimming, ResetAfterConfirmRemovesCropMarkAndFrozenOutputButKeepsTheTurn) {
    const QString first = add_card("a.png");
    // The second image is there to show that confirming marks one row and not the list as a whole.
    add_card("b.png");
    images.view()->setCurrentRow(0);
    settle();
    trimming.rotate_selected(90);
    settle();
    switch_stamp_on();
    trimming.start_trim_editing();
    settle();
    // The image is already turned, so this rectangle lies in a picture of 300 x 400, where a
    // height of 200 fits.
    preview->set_crop(0, 0, 100, 200, true);
    trimming.confirm_crop();
    settle();
    // Without this check the later test for null would also pass if nothing had ever been frozen.
    ASSERT_NE(images.frozen_output(first), nullptr);
    EXPECT_EQ(label(0), QStringLiteral("a.png  [トリミング済み]"));
    EXPECT_EQ(label(1), QStringLiteral("b.png"));

    trimming.reset_crop();
    settle();
    EXPECT_FALSE(images.crop(first).has_value());
    EXPECT_FALSE(images.draft(first).has_value());
    EXPECT_EQ(images.frozen_output(first), nullptr);
    EXPECT_EQ(images.rotation(first), 90);
    EXPECT_EQ(label(0), QStringLiteral("a.png"));
    EXPECT_EQ(images.current_row(), 0);
    // The sides are still swapped, 300 x 400: the crop has gone but the quarter turn has not.
    EXPECT_EQ(prepared(first).width(), 300);
    EXPECT_EQ(prepared(first).height(), 400);
}

TEST_F(Trimming, QuarterTurnsCarryTheSavedCropAndTheOutput) {
    const vips::VImage card = fx::test_card(400, 300);
    // A step gives the turn to apply and the state expected after it. The steps build on each
    // other, so their order matters.
    struct Step {
        int delta;
        int rotation;
        CropRect crop;
        vips::VImage expected;
    };
    // The expected pixels are cut from the unturned card and turned afterwards. The application
    // must reach the same pixels with a crop that is held in turned coordinates.
    const vips::VImage cut = card.crop(10, 20, 100, 50);
    // A clockwise quarter turn of a W x H image takes (x, y, w, h) to (H - y - h, x, h, w): 300 -
    // 20 - 50 = 230 gives {230, 10, 50, 100}. At 270 degrees it is (y, W - x - w, h, w), with 400
    // - 10 - 100 = 290. Angles wrap into 0 to 270: 0 - 90 becomes 270, and 180 + 180 becomes 0.
    const Step steps[] = {
        {90, 90, {230, 10, 50, 100}, cut.rot90()},
        {-90, 0, {10, 20, 100, 50}, cut},
        {-90, 270, {20, 290, 50, 100}, cut.rot270()},
        {-90, 180, {290, 230, 100, 50}, cut.rot180()},
        {180, 0, {10, 20, 100, 50}, cut},
    };
    const QString path = add_card("card.png");
    images.set_crop(path, CropRect{10, 20, 100, 50});
    for (const Step& step : steps) {
        SCOPED_TRACE(step.rotation);
        trimming.rotate_selected(step.delta);
        settle();
        EXPECT_EQ(images.rotation(path), step.rotation);
        EXPECT_EQ(images.crop(path), step.crop);
        expect_same_pixels(prepared(path), step.expected);
        EXPECT_EQ(preview->current_base_qimage(), image_to_display_qimage(prepared(path)));
    }

    // Without a crop a turn swaps the output's sides; four of them come back to the start.
    images.remove_crop(path);
    for (int turn = 1; turn <= 4; ++turn) {
        btn_rotate_cw->click();
        settle();
        const vips::VImage out = prepared(path);
        // An odd number of quarter turns gives 300 x 400, an even number 400 x 300.
        EXPECT_EQ(out.width(), turn % 2 ? 300 : 400);
        EXPECT_EQ(out.height(), turn % 2 ? 400 : 300);
    }
    EXPECT_EQ(images.rotation(path), 0);
    expect_same_pixels(prepared(path), card);
    btn_rotate_ccw->click();
    settle();
    EXPECT_EQ(images.rotation(path), 270);
}

TEST_F(Trimming, TurningWhileEditingTurnsTheDraftAndDropsTheFrozenOutput) {
    const QString path = add_card("card.png");
    switch_stamp_on();
    trimming.start_trim_editing();
    settle();
    preview->set_crop(10, 20, 100, 50, true);
    trimming.confirm_crop();
    settle();
    ASSERT_NE(images.frozen_output(path), nullptr);

    trimming.start_trim_editing();
    settle();
    // A second draft, different from the crop saved just before, so that the turn has two
    // rectangles to carry and mixing them up would show.
    preview->set_crop(0, 0, 40, 30, true);
    trimming.rotate_selected(90);
    settle();
    EXPECT_TRUE(trimming.editing());
    // The frozen picture was made for the old orientation, so it must go and not be written as the
    // output of the turned image.
    EXPECT_EQ(images.frozen_output(path), nullptr);
    EXPECT_EQ(images.crop(path), (CropRect{230, 10, 50, 100}));
    // The draft {0, 0, 40, 30} turns to x = 300 - 0 - 30 = 270, y = 0, with its sides swapped to
    // 30 x 40. The saved crop turns by the same rule on its own.
    EXPECT_EQ(images.draft(path), (CropRect{270, 0, 30, 40}));
    EXPECT_EQ(preview->image_width(), 300);
    EXPECT_EQ(preview->crop_rect(), QRect(270, 0, 30, 40));
    EXPECT_EQ(spins(), QRect(270, 0, 30, 40));
    // The limits follow the turned width of 300: x stops 2 pixels short of it.
    EXPECT_EQ(spin_x->maximum(), 298);

    trimming.confirm_crop();
    settle();
    expect_same_pixels(prepared(path), fx::test_card(400, 300).crop(0, 0, 40, 30).rot90());
}

// A confirmation or a drag that comes while the turned picture is still being built must not
// read the picture of before the turn: the drag is dropped, the confirmation waits for it.
TEST_F(Trimming, ConfirmingBeforeTheTurnedPictureArrivesConfirmsTheTurnedDraft) {
    const QString path = add_card("card.png");
    trimming.start_trim_editing();
    settle();
    preview->set_crop(0, 0, 40, 30, true);
    // No settle() may stand between this turn and the confirmation, as the test is about the time
    // before the turned picture arrives.
    trimming.rotate_selected(90);
    preview->set_crop(5, 5, 60, 60, true);  // on the picture of before the turn
    trimming.confirm_crop();
    settle();
    EXPECT_FALSE(trimming.editing());
    // This is the draft from before the turn, carried round. The 60 x 60 drag made in between has
    // left no trace.
    EXPECT_EQ(images.crop(path), (CropRect{270, 0, 30, 40}));
    expect_same_pixels(prepared(path), fx::test_card(400, 300).crop(0, 0, 40, 30).rot90());
    EXPECT_EQ(preview->current_base_qimage().size(), QSize(30, 40));
}

TEST_F(Trimming, DraftsOfOtherImagesSurviveAChangeOfSelectionWhileEditing) {
    const QString first = add_card("a.png");
    const QString second = add_card("b.png");
    images.set_crop(first, CropRect{0, 0, 200, 200});
    images.view()->setCurrentRow(0);
    settle();
    window.previews().on_select(0);
    settle();  // the editing view of the first image is prepared ahead
    // A reference to the live key, not a copy. The two checks below make sure that a view for the
    // saved crop really was prepared, since that is the view which could wrongly replace the draft
    // later.
    const std::optional<TrimPreviewCacheKey>& prepared_key =
        window.previews().trim_preview_cache_key();
    ASSERT_TRUE(prepared_key.has_value());
    ASSERT_EQ(prepared_key->rect, (CropRect{0, 0, 200, 200}));
    trimming.start_trim_editing();
    settle();
    preview->set_crop(50, 50, 100, 100, true);

    images.view()->setCurrentRow(1);
    settle();
    EXPECT_TRUE(trimming.editing());
    // The second image has no crop, so its own editing starts on the image border while the first
    // draft waits.
    EXPECT_EQ(preview->crop_rect(), QRect(0, 0, 400, 300));
    images.view()->setCurrentRow(0);
    settle();
    // The unfinished draft comes back, not the saved crop the prepared view was made for.
    EXPECT_EQ(preview->crop_rect(), QRect(50, 50, 100, 100));
    EXPECT_EQ(spins(), QRect(50, 50, 100, 100));
    trimming.confirm_crop();
    settle();
    EXPECT_EQ(images.crop(first), (CropRect{50, 50, 100, 100}));
    // The second image was opened for editing too, but confirming saves the crop of the selected
    // image alone.
    EXPECT_FALSE(images.crop(second).has_value());
}

TEST_F(Trimming, VanishedImageAndConfirmOutsideEditingChangeNothing) {
    const QString path = add_card("card.png");
    // Outside editing the view shows the finished output; nothing may be saved from it.
    trimming.confirm_crop();
    settle();
    EXPECT_FALSE(images.crop(path).has_value());

    // Readable when it was added, damaged afterwards.
    fx::write_bytes(path.toStdString(), std::string(4096, 'x'));
    trimming.rotate_selected(90);
    settle();
    // The turned picture cannot be built from the damaged file, so the turn is not kept either.
    EXPECT_EQ(images.rotation(path), 0);
    trimming.start_trim_editing();
    settle();
    EXPECT_TRUE(trimming.editing());
    // Editing mode is entered, but without a readable picture there is no size to make a draft
    // from. Resetting must still lead out of the mode.
    EXPECT_FALSE(images.draft(path).has_value());
    trimming.reset_crop();
    settle();
    EXPECT_FALSE(trimming.editing());
    EXPECT_TRUE(log->warnings.empty());
}

}  // namespace
