/*
 * Drives cropping and turning in the main window with generated cards, and checks the window's
 * maps, the preview and the pixels prepared for output. Starting to edit creates a draft
 * rectangle, which the number boxes or the crop view change; only confirming copies it into the
 * saved crops. Maps are keyed by path_key_of(path), and rectangles are in the coordinates of the
 * picture as currently turned. Pictures arrive in the background, so steps are followed by
 * settle(), except where a test acts on an outdated picture on purpose.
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
#include <string>

#include "app/main_window.h"
#include "app/text_lists.h"
#include "conversion_wait.h"
#include "convert/image_qt.h"
#include "intake/file_list_widget.h"
#include "interactive_wait.h"
#include "preview/line_crop_view.h"
#include "recording_dialogs.h"
#include "ui/stable_hover_line_edit.h"

namespace {

namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

struct Trimming : ::testing::Test {
    // Declared before the window so that the folder with the source files outlives it. The log
    // comes last because the recorder is attached to an existing window.
    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log = record_dialogs(window);

    // Kept at full size, so that output pixels map one to one onto the test card.
    void SetUp() override { window.resize_long_edge = 0; }

    // A lossless 400 x 300 test card: red grows to the right, green downwards.
    QString add_card(const std::string& name) {
        const std::string path = temp.path(name);
        fx::test_card(400, 300).pngsave(path.c_str());
        window.add_files({q(path)});
        settle();
        // Returns the path in the form the window stores, which is what path_key_of and the maps
        // are used with, not the path written above. The match is by ending, so no card name may
        // be the ending of another. An empty string means that the file was not taken.
        for (const QString& file : window.files) {
            if (file.endsWith(q(name))) return file;
        }
        return QString();
    }

    // The pictures asked for have arrived and been shown.
    void settle() { ASSERT_TRUE(wait_for_interactive_work(window)); }

    // Runs the output preparation with the settings the window holds at this moment, so crop and
    // turn are included. No file is written, and the pixels can be compared without encoding loss.
    vips::VImage prepared(const QString& path) const {
        return pictorelle::prepare_image_for_output(path.toStdString(),
                                                    window.prep_settings_for(path));
    }

    QRect spins() const {
        // Packs the four boxes as x, y, width and height, so that one comparison covers them all.
        // The last two are sizes and not the right and bottom edges.
        return QRect(window.spin_x->value(), window.spin_y->value(), window.spin_w->value(),
                     window.spin_h->value());
    }

    QString label(int row) const { return window.listw->item(row)->text(); }
};

// The pixels of `image` equal those of `expected` (the same size, no difference anywhere).
void expect_same_pixels(const vips::VImage& image, const vips::VImage& expected) {
    // The sizes are asserted first because libvips would pad the smaller image with zeros and
    // still subtract. Only the first three bands of the image are compared, so an alpha band in it
    // is ignored.
    ASSERT_EQ(image.width(), expected.width());
    ASSERT_EQ(image.height(), expected.height());
    const vips::VImage a = image.extract_band(0, vips::VImage::option()->set("n", 3));
    EXPECT_EQ((a - expected).abs().max(), 0.0);
}

TEST_F(Trimming, EmptyListLeavesEveryTrimControlDisabledWithDashes) {
    // Shared by the start of the test and its end, since clearing the list must lead back to
    // exactly the state of a window that never had a picture.
    auto check_empty = [&] {
        for (QPushButton* button : {window.btn_confirm_crop, window.btn_reset_crop,
                                    window.btn_rotate_ccw, window.btn_rotate_cw}) {
            EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
        }
        for (QSpinBox* spin : {window.spin_x, window.spin_y, window.spin_w, window.spin_h}) {
            EXPECT_FALSE(spin->isEnabled());
            // Compares the displayed text, not the value: a spin box always holds a number, and
            // the dash is only how it is shown.
            EXPECT_EQ(spin->text(), QStringLiteral("-"));
        }
        EXPECT_EQ(window.btn_confirm_crop->text(), QStringLiteral("トリミング開始"));
        EXPECT_EQ(window.btn_confirm_crop->toolTip(),
                  QStringLiteral("先に画像を選択してください。"));
    };
    {
        SCOPED_TRACE("at start");
        check_empty();
    }
    // Nothing to act on: the operations change nothing.
    window.rotate_selected(90);
    settle();
    window.reset_crop();
    settle();
    window.confirm_crop();
    settle();
    EXPECT_TRUE(window.rotations.isEmpty());

    add_card("card.png");
    window.on_trim_button_clicked();
    settle();
    ASSERT_TRUE(window.trim_editing);
    // The list is cleared in the middle of an edit. That must end editing as well, or the controls
    // would stay active for a picture that is gone.
    window.clear_all();
    settle();
    {
        SCOPED_TRACE("after clearing the list while editing");
        EXPECT_FALSE(window.trim_editing);
        check_empty();
    }
}

TEST_F(Trimming, DraftFromSpinsAndDragIsConfirmedIntoTheConversion) {
    const QString path = add_card("card.png");
    const QString key = path_key_of(path);
    EXPECT_TRUE(window.btn_confirm_crop->isEnabled());
    EXPECT_EQ(window.btn_confirm_crop->toolTip(),
              QStringLiteral("この画像のトリミング編集を開始します。"));
    EXPECT_FALSE(window.spin_x->isEnabled());
    EXPECT_EQ(window.btn_reset_crop->text(), QStringLiteral("元画像に戻す"));

    window.btn_confirm_crop->click();
    settle();
    ASSERT_TRUE(window.trim_editing);
    // There is no saved crop, so the draft starts as the whole 400 x 300 picture.
    EXPECT_EQ(window.drafts.value(key), (CropRect{0, 0, 400, 300}));
    EXPECT_EQ(window.preview->crop_rect(), QRect(0, 0, 400, 300));
    EXPECT_TRUE(window.preview->trim_enabled());
    EXPECT_TRUE(window.spin_w->isEnabled());
    EXPECT_EQ(window.btn_confirm_crop->text(), QStringLiteral("トリミングを確定"));
    EXPECT_EQ(window.btn_reset_crop->text(), QStringLiteral("取りやめ"));
    EXPECT_EQ(window.btn_reset_crop->toolTip(),
              QStringLiteral("今回のトリミング編集を取りやめて、元の表示に戻します。"));

    // Typed values the image cannot hold are corrected and written back.
    window.spin_x->setValue(100);
    // Moving x to 100 leaves 400 - 100 = 300 columns, so the width shrinks from 400 to 300. The
    // position is kept and the size gives way.
    EXPECT_EQ(window.drafts.value(key), (CropRect{100, 0, 300, 300}));
    window.spin_w->setValue(400);
    // The typed 400 would reach column 500 of a picture 400 wide. It is cut back to 300, and the
    // box itself must show the corrected number.
    EXPECT_EQ(window.spin_w->value(), 300);
    window.spin_h->setValue(120);
    EXPECT_EQ(window.preview->crop_rect(), QRect(100, 0, 300, 120));
    EXPECT_EQ(window.drafts.value(key), (CropRect{100, 0, 300, 120}));
    // The spin boxes have changed the draft only. Nothing reaches the saved crops before the
    // confirmation.
    EXPECT_TRUE(window.crops.isEmpty());

    // A drag reports through the view's callback: draft and boxes follow it.
    window.preview->set_crop(40, 60, 200, 100, true);
    EXPECT_EQ(window.drafts.value(key), (CropRect{40, 60, 200, 100}));
    EXPECT_EQ(spins(), QRect(40, 60, 200, 100));
    EXPECT_EQ(label(0), QStringLiteral("card.png"));

    window.btn_confirm_crop->click();
    settle();
    EXPECT_FALSE(window.trim_editing);
    EXPECT_FALSE(window.preview->trim_enabled());
    EXPECT_EQ(window.crops.value(key), (CropRect{40, 60, 200, 100}));
    // Confirming copies the draft and does not remove it, so both maps hold the same rectangle
    // afterwards.
    EXPECT_EQ(window.drafts.value(key), (CropRect{40, 60, 200, 100}));
    EXPECT_EQ(label(0), QStringLiteral("card.png  [トリミング済み]"));
    EXPECT_EQ(window.btn_confirm_crop->text(), QStringLiteral("トリミング開始"));
    EXPECT_FALSE(window.spin_x->isEnabled());
    // The preview now shows what the conversion writes: the cut-out alone.
    EXPECT_EQ(window.preview->current_base_qimage().size(), QSize(200, 100));
    expect_same_pixels(prepared(path), fx::test_card(400, 300).crop(40, 60, 200, 100));

    window.set_output_dir(q(temp.path("out")));
    window.edit_title->setText(QStringLiteral("trip"));
    ASSERT_TRUE(convert_and_wait(window));
    const std::string written = temp.path("out") + "/trip.webp";
    ASSERT_TRUE(std::filesystem::exists(written));
    const vips::VImage output = vips::VImage::new_from_file(written.c_str());
    // Only the size of the written file is checked here. The exact pixels were already compared on
    // the prepared picture, before any encoding.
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
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.clear_all();
        settle();
        // The counter gives each round its own file name, so nothing kept under the first card's
        // key can influence the second round.
        const QString path = add_card("card" + std::to_string(n++) + ".png");
        const QString key = path_key_of(path);
        // The turn and the crop are put straight into the maps, and the selection call below makes
        // the window show them. A half turn keeps the picture at 400 x 300, so the expected sizes
        // are the same as without it.
        window.rotations[key] = 180;
        if (c.saved_before) window.crops[key] = CropRect{10, 10, 50, 50};
        window.on_select(0);
        settle();

        window.start_trim_editing();
        settle();
        // The lines start on the saved crop, or on the image border without one.
        EXPECT_EQ(window.preview->crop_rect(),
                  c.saved_before ? QRect(10, 10, 50, 50) : QRect(0, 0, 400, 300));
        window.preview->set_crop(100, 100, 80, 80, true);
        window.btn_reset_crop->click();  // "取りやめ"
        settle();
        EXPECT_FALSE(window.trim_editing);
        // Cancelling removes the draft but leaves the saved crop as it was before editing, whether
        // there was one or not. The turn is untouched too.
        EXPECT_FALSE(window.drafts.contains(key));
        EXPECT_EQ(window.crops.contains(key), c.saved_before);
        EXPECT_EQ(window.rotations.value(key), 180);
        EXPECT_EQ(window.btn_reset_crop->text(), QStringLiteral("元画像に戻す"));
        EXPECT_EQ(window.preview->current_base_qimage().size(),
                  c.saved_before ? QSize(50, 50) : QSize(400, 300));

        // "元画像に戻す": without any crop nothing changes; with one the crop and mark go.
        window.btn_reset_crop->click();
        settle();
        EXPECT_FALSE(window.crops.contains(key));
        EXPECT_EQ(window.rotations.value(key), 180);
        // The counter was already advanced when the card was named, hence n - 1. The bare name
        // shows that the crop mark is gone from the row.
        EXPECT_EQ(label(0), QString::fromStdString("card" + std::to_string(n - 1) + ".png"));
        EXPECT_EQ(window.preview->current_base_qimage().size(), QSize(400, 300));
        EXPECT_EQ(window.listw->currentRow(), 0);
    }
}

TEST_F(Trimming, ResetAfterConfirmRemovesCropMarkAndFrozenOutputButKeepsTheTurn) {
    const QString first = add_card("a.png");
    add_card("b.png");
    const QString key = path_key_of(first);
    window.listw->setCurrentRow(0);
    settle();
    window.rotate_selected(90);
    settle();
    // Set before the crop is confirmed, because the frozen output is made at confirmation. The
    // assertion further down ends the test if there is none for the reset to remove.
    window.stamp.stamp_enabled = true;
    window.start_trim_editing();
    settle();
    // The picture has been turned to 300 x 400 by now, so a height of 200 is measured on that
    // picture and not on the original card.
    window.preview->set_crop(0, 0, 100, 200, true);
    window.confirm_crop();
    settle();
    ASSERT_TRUE(window.fixed_output_images.contains(key));
    EXPECT_EQ(label(0), QStringLiteral("a.png  [トリミング済み]"));
    EXPECT_EQ(label(1), QStringLiteral("b.png"));

    window.reset_crop();
    settle();
    EXPECT_FALSE(window.crops.contains(key));
    EXPECT_FALSE(window.drafts.contains(key));
    EXPECT_FALSE(window.fixed_output_images.contains(key));
    EXPECT_EQ(window.rotations.value(key), 90);
    EXPECT_EQ(label(0), QStringLiteral("a.png"));
    EXPECT_EQ(window.listw->currentRow(), 0);
    // The whole card is back, still turned by 90 degrees: 400 x 300 becomes 300 x 400.
    EXPECT_EQ(prepared(first).width(), 300);
    EXPECT_EQ(prepared(first).height(), 400);
}

TEST_F(Trimming, QuarterTurnsCarryTheSavedCropAndTheOutput) {
    const vips::VImage card = fx::test_card(400, 300);
    struct Step {
        int delta;
        int rotation;
        CropRect crop;
        vips::VImage expected;
    };
    const vips::VImage cut = card.crop(10, 20, 100, 50);
    // The steps build on each other, each starting from the result of the one before. A clockwise
    // quarter turn of a picture H high takes (x, y, w, h) to (H - y - h, x, h, w): (10, 20, 100,
    // 50) becomes (300 - 20 - 50, 10, 50, 100) = (230, 10, 50, 100). The expected pixels are cut
    // from the unturned card and turned afterwards, which must give the same picture.
    const Step steps[] = {
        {90, 90, {230, 10, 50, 100}, cut.rot90()},
        {-90, 0, {10, 20, 100, 50}, cut},
        {-90, 270, {20, 290, 50, 100}, cut.rot270()},
        {-90, 180, {290, 230, 100, 50}, cut.rot180()},
        {180, 0, {10, 20, 100, 50}, cut},
    };
    const QString path = add_card("card.png");
    const QString key = path_key_of(path);
    window.crops[key] = CropRect{10, 20, 100, 50};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.rotation);
        window.rotate_selected(step.delta);
        settle();
        // The default of -1 tells a stored turn of 0 apart from a missing entry. Turning back to 0
        // must keep the entry.
        EXPECT_EQ(window.rotations.value(key, -1), step.rotation);
        EXPECT_EQ(window.crops.value(key), step.crop);
        expect_same_pixels(prepared(path), step.expected);
        EXPECT_EQ(window.preview->current_base_qimage(), image_to_qimage(prepared(path)));
    }

    // Without a crop a turn swaps the output's sides; four of them come back to the start.
    window.crops.remove(key);
    // The last step above ended at a turn of 0, so odd counts give 300 x 400 and even ones 400 x
    // 300.
    for (int turn = 1; turn <= 4; ++turn) {
        window.btn_rotate_cw->click();
        settle();
        const vips::VImage out = prepared(path);
        EXPECT_EQ(out.width(), turn % 2 ? 300 : 400);
        EXPECT_EQ(out.height(), turn % 2 ? 400 : 300);
    }
    EXPECT_EQ(window.rotations.value(key, -1), 0);
    expect_same_pixels(prepared(path), card);
    window.btn_rotate_ccw->click();
    settle();
    // One turn to the left from 0 is stored as 270 and not as -90: turns stay within 0 to 270.
    EXPECT_EQ(window.rotations.value(key), 270);
}

TEST_F(Trimming, TurningWhileEditingTurnsTheDraftAndDropsTheFrozenOutput) {
    const QString path = add_card("card.png");
    const QString key = path_key_of(path);
    window.stamp.stamp_enabled = true;
    window.start_trim_editing();
    settle();
    window.preview->set_crop(10, 20, 100, 50, true);
    window.confirm_crop();
    settle();
    ASSERT_TRUE(window.fixed_output_images.contains(key));

    window.start_trim_editing();
    settle();
    // Replaces the draft of a second edit while the confirmed crop stays saved. The two rectangles
    // now differ, so the checks below can tell whether each was turned by itself.
    window.preview->set_crop(0, 0, 40, 30, true);
    window.rotate_selected(90);
    settle();
    EXPECT_TRUE(window.trim_editing);
    EXPECT_FALSE(window.fixed_output_images.contains(key));
    EXPECT_EQ(window.crops.value(key), (CropRect{230, 10, 50, 100}));
    // The draft (0, 0, 40, 30) on a picture 300 high becomes (300 - 0 - 30, 0, 30, 40) = (270, 0,
    // 30, 40). The view and the boxes must show the same rectangle.
    EXPECT_EQ(window.drafts.value(key), (CropRect{270, 0, 30, 40}));
    EXPECT_EQ(window.preview->image_width(), 300);
    EXPECT_EQ(window.preview->crop_rect(), QRect(270, 0, 30, 40));
    EXPECT_EQ(spins(), QRect(270, 0, 30, 40));
    // The limit of the box follows the turned picture: it is two less than the new width of 300.
    EXPECT_EQ(window.spin_x->maximum(), 298);

    window.confirm_crop();
    settle();
    expect_same_pixels(prepared(path), fx::test_card(400, 300).crop(0, 0, 40, 30).rot90());
}

// A confirmation or a drag that comes while the turned picture is still being built must not
// read the picture of before the turn: the drag is dropped, the confirmation waits for it.
TEST_F(Trimming, ConfirmingBeforeTheTurnedPictureArrivesConfirmsTheTurnedDraft) {
    const QString path = add_card("card.png");
    const QString key = path_key_of(path);
    window.start_trim_editing();
    settle();
    window.preview->set_crop(0, 0, 40, 30, true);
    // There is deliberately no settle() after this call, so the next two steps run while the view
    // still has the unturned picture.
    window.rotate_selected(90);
    window.preview->set_crop(5, 5, 60, 60, true);  // on the picture of before the turn
    window.confirm_crop();
    settle();
    EXPECT_FALSE(window.trim_editing);
    // This is the turned form of (0, 0, 40, 30). Had the late drag been accepted, the rectangle
    // would come from (5, 5, 60, 60) instead.
    EXPECT_EQ(window.crops.value(key), (CropRect{270, 0, 30, 40}));
    expect_same_pixels(prepared(path), fx::test_card(400, 300).crop(0, 0, 40, 30).rot90());
    EXPECT_EQ(window.preview->current_base_qimage().size(), QSize(30, 40));
}

TEST_F(Trimming, DraftsOfOtherImagesSurviveAChangeOfSelectionWhileEditing) {
    const QString first = add_card("a.png");
    const QString second = add_card("b.png");
    window.crops[path_key_of(first)] = CropRect{0, 0, 200, 200};
    window.listw->setCurrentRow(0);
    settle();
    // Called directly because a list widget emits no signal when the row that is set is already
    // the current one. The crop was put into the map by hand, so the selection has to be handled
    // again to take it in.
    window.on_select(0);
    settle();  // the editing view of the first image is prepared ahead
    // Asserted before the next line reads through the optional. Together the two lines make sure
    // that a view prepared for the saved crop exists, which could later be mistaken for the draft.
    ASSERT_TRUE(window._trim_preview_cache_key.has_value());
    ASSERT_EQ(window._trim_preview_cache_key->rect, (CropRect{0, 0, 200, 200}));
    window.start_trim_editing();
    settle();
    window.preview->set_crop(50, 50, 100, 100, true);

    window.listw->setCurrentRow(1);
    settle();
    EXPECT_TRUE(window.trim_editing);
    // The second image has neither a draft nor a saved crop, so its lines start on the border and
    // not on the rectangle of the first.
    EXPECT_EQ(window.preview->crop_rect(), QRect(0, 0, 400, 300));
    window.listw->setCurrentRow(0);
    settle();
    // The unfinished draft comes back, not the saved crop the prepared view was made for.
    EXPECT_EQ(window.preview->crop_rect(), QRect(50, 50, 100, 100));
    EXPECT_EQ(spins(), QRect(50, 50, 100, 100));
    window.confirm_crop();
    settle();
    EXPECT_EQ(window.crops.value(path_key_of(first)), (CropRect{50, 50, 100, 100}));
    // The second image was only visited while editing was on. Confirming saves the draft of the
    // selected image alone.
    EXPECT_FALSE(window.crops.contains(path_key_of(second)));
}

TEST_F(Trimming, VanishedImageAndConfirmOutsideEditingChangeNothing) {
    const QString path = add_card("card.png");
    const QString key = path_key_of(path);
    // Outside editing the view shows the finished output; nothing may be saved from it.
    window.confirm_crop();
    settle();
    EXPECT_TRUE(window.crops.isEmpty());

    // Readable when it was added, damaged afterwards.
    fx::write_bytes(path.toStdString(), std::string(4096, 'x'));
    // The file is no longer a readable picture, so the turn must not be recorded. An entry left
    // here would apply to a picture that was never shown turned.
    window.rotate_selected(90);
    settle();
    EXPECT_FALSE(window.rotations.contains(key));
    window.start_trim_editing();
    settle();
    // Editing mode is entered even though the picture cannot be read, but no draft is created.
    // Resetting must still be able to leave the mode without one.
    EXPECT_TRUE(window.trim_editing);
    EXPECT_FALSE(window.drafts.contains(key));
    window.reset_crop();
    settle();
    EXPECT_FALSE(window.trim_editing);
    EXPECT_TRUE(log->warnings.empty());
}

}  // namespace
