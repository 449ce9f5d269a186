// The stamp state of the window: its handlers, debounced application, presets, invalidation,
// persistence, and stamps carried by frozen outputs into the written file.

// libvips (through GLib) must come before Qt.
// clang-format off
#include "../core/fixtures.h"
#include "core/convert/prepare.h"
#include "core/stamp/render.h"
// clang-format on

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <filesystem>

#include "app/main_window.h"
#include "app/text_lists.h"
#include "conversion_wait.h"
#include "convert/image_qt.h"
#include "core/intake/folders.h"
#include "core/intake/paths.h"
#include "interactive_wait.h"
#include "preview/line_crop_view.h"
#include "recording_dialogs.h"
#include "ui/stable_hover_line_edit.h"

namespace {

namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Keeps the event loop turning while time passes, in passes of up to 5 ms with a 2 ms sleep
// between them. A plain sleep would hold back the window's timers, since they fire only while
// events are processed. It can overrun the requested time slightly.
void wait_ms(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

// Makes five passes because handling one event may post another that the same pass does not pick
// up. It returns without waiting, so a timer still running afterwards is left running.
void drain_events() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// settle, then until the pictures asked for meanwhile have arrived from the background pool.
void settle_pictures(MainWindow& window, int ms = 200) {
    settle(window, ms);
    // ASSERT_TRUE leaves only this helper when the wait fails. The failure is recorded, but the
    // calling test goes on with its next line.
    ASSERT_TRUE(wait_for_interactive_work(window));
    drain_events();
}

// Finds the button by its stored value, not by its visible label. An unknown value gives nullptr,
// and the tests click the result without checking it, so they must pass values that the group
// really holds.
QPushButton* button_of(const ChoiceButtons& buttons, const QString& value) {
    for (const auto& [v, button] : buttons) {
        if (v == value) return button;
    }
    return nullptr;
}

// Writes a 60 x 30 picture of one translucent green (20, 200, 40 with alpha 220) and returns its
// path. Adding the constants turns the pixels into floats, so they are cast back to 8 bits and
// labelled sRGB before the PNG is written.
std::string write_logo(const fx::TempDir& temp, const std::string& name) {
    const std::string path = temp.path(name);
    (vips::VImage::black(60, 30, vips::VImage::option()->set("bands", 4)) +
     std::vector<double>{20, 200, 40, 220})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .pngsave(path.c_str());
    return path;
}

// Averages the absolute difference over all pixels and bands, so 0.0 means that the pictures are
// identical. libvips pads the smaller of two differing images with zeros instead of failing, so
// sizes have to be checked separately.
double mean_difference(const vips::VImage& a, const vips::VImage& b) {
    return (a.cast(VIPS_FORMAT_FLOAT) - b.cast(VIPS_FORMAT_FLOAT)).abs().avg();
}

// The members are built in this order and destroyed in reverse: the folder exists before the
// window and outlasts it, and the dialog log can only be attached once there is a window.
// GoogleTest builds a new fixture for each test.
struct StampSettingsTest : ::testing::Test {
    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log = record_dialogs(window);

    void SetUp() override { drain_events(); }
};

}  // namespace

TEST_F(StampSettingsTest, TypingIsAppliedOnceAfterTheLastKeyAndEnterAppliesAtOnce) {
    window.set_stamp_text_enabled(true);
    settle(window);
    // Counted after the switch has settled, so that a save caused by turning the stamp on is not
    // taken for one caused by typing.
    const int saves = window._settings_save_count;
    // Five texts 40 ms apart take about 200 ms, which is inside the 320 ms delay. The stamp text
    // must therefore still be empty after the loop, with the timer running.
    for (const char* text : {"札", "札幌", "札幌 ", "札幌 2", "札幌 20"}) {
        window.edit_stamp_text->setText(QString::fromUtf8(text));
        wait_ms(40);
    }
    EXPECT_EQ(window.stamp.stamp_text, "");
    EXPECT_TRUE(window._stamp_settings_timer->isActive());
    EXPECT_EQ(window._stamp_settings_timer->interval(), 320);
    EXPECT_FALSE(window._pending_stamp_settings_estimate);
    // 400 ms is longer than the 320 ms delay, so the apply runs within this wait. One save for
    // five edits shows that the intermediate texts were never applied on their own.
    settle(window, 400);
    EXPECT_EQ(window.stamp.stamp_text, "札幌 20");
    EXPECT_EQ(window._settings_save_count, saves + 1);
    EXPECT_EQ(window.stamp.stamp_presets.text.text, "札幌 20");

    window.edit_stamp_text->setText(QStringLiteral("札幌 2026"));
    // setText does not emit editingFinished, so the signal is sent by hand to stand for Enter.
    // Unlike plain typing, it also marks an estimate as wanted.
    Q_EMIT window.edit_stamp_text->editingFinished();
    EXPECT_TRUE(window._pending_stamp_settings_estimate);
    drain_events();
    // Only the apply is waited for: the estimate it schedules must still be pending.
    QElapsedTimer clock;
    clock.start();
    // The ten-second limit turns a timer that never stops into failed expectations below instead
    // of a test that hangs.
    while (window._stamp_settings_timer->isActive() && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_EQ(window.stamp.stamp_text, "札幌 2026");
    EXPECT_FALSE(window._pending_stamp_settings_estimate);
    // The apply consumes the pending flag and passes the request on to the estimate timer, which
    // has its own delay of 700 ms.
    EXPECT_TRUE(window._estimate_timer->isActive());
    EXPECT_EQ(window._estimate_timer->interval(), 700);
}

TEST_F(StampSettingsTest, ColourThenSizeWithinTheDelayAppliesOnceWithAnEstimate) {
    window.set_stamp_text_enabled(true);
    settle(window);
    // Stopped so that the check at the end can only succeed if the size change started the timer
    // again, not because it was still running from switching the stamp on.
    window._estimate_timer->stop();
    const int saves = window._settings_save_count;
    button_of(window.stamp_color_buttons, QStringLiteral("orange"))->click();
    // A colour change asks for no estimate, but the size change that follows does. The flag set by
    // the second click has to last until the single apply that serves both.
    EXPECT_FALSE(window._pending_stamp_settings_estimate);
    wait_ms(50);
    button_of(window.stamp_size_buttons, QStringLiteral("large"))->click();
    EXPECT_TRUE(window._pending_stamp_settings_estimate);
    settle(window);
    EXPECT_EQ(window._settings_save_count, saves + 1);
    EXPECT_EQ(window.stamp.stamp_text_color, "orange");
    EXPECT_EQ(window.stamp.stamp_size_key, "large");
    EXPECT_TRUE(window._estimate_timer->isActive());
}

TEST_F(StampSettingsTest, SwitchingKindsKeepsEachKindsPresetAndTheCommonOpacity) {
    // After a failed load (the built-in state and presets) the text stamp starts at cell 15.
    window._reset_loaded_state_to_defaults();
    window.set_stamp_text_enabled(true);
    EXPECT_EQ(window.stamp.stamp_text_position_index, 15);
    // The pair agrees with a grid six cells wide and high, counted row by row: index 15 is 2 * 6 +
    // 3, so row 2 and column 3, whose centre is (3.5 / 6, 2.5 / 6) = (7/12, 5/12).
    EXPECT_EQ(window.stamp.stamp_text_position,
              (pictorelle::NormalizedPosition{7.0 / 12, 5.0 / 12}));

    window.edit_stamp_text->setText(QStringLiteral("札幌"));
    window.spin_stamp_opacity->setValue(60);
    button_of(window.stamp_size_buttons, QStringLiteral("xlarge"))->click();
    button_of(window.stamp_color_buttons, QStringLiteral("navy"))->click();
    // Takes the last entry and reads its key back from the item data, so the test depends on no
    // particular font being in the list.
    window.combo_stamp_font->setCurrentIndex(window.combo_stamp_font->count() - 1);
    const std::string font = window.combo_stamp_font->currentData().toString().toStdString();
    window.handle_stamp_preview_click(QStringLiteral("press"), QStringLiteral("text"), 0.2, 0.9);
    window.handle_stamp_preview_click(QStringLiteral("release"), QStringLiteral("text"), 0.2, 0.9);
    settle(window);
    // Confirms that 60 has really been applied. Otherwise the 100 expected after the logo is
    // switched on would not show that the logo's value replaced it.
    ASSERT_EQ(window.stamp.stamp_opacity, 60);

    // The logo is switched on for the first time without a logo: the chooser opens at once.
    const std::string logo = write_logo(temp, "logo.png");
    // The answer has to be in place before the switch, because the chooser is asked for inside
    // set_stamp_logo_enabled and its result is used there.
    log->open_file_answer = q(logo);
    window.set_stamp_logo_enabled(true);
    ASSERT_EQ(log->file_choosers.size(), 1u);
    EXPECT_EQ(log->file_choosers[0].title, QStringLiteral("ロゴ画像を選択"));
    EXPECT_EQ(window.stamp.stamp_logo_path, logo);
    EXPECT_EQ(window.stamp.stamp_logo_dir, temp.dir().string());
    // The logo preset's opacity (100) is loaded into the common spin box and both presets take it.
    EXPECT_EQ(window.spin_stamp_opacity->value(), 100);
    EXPECT_EQ(window.stamp.stamp_presets.text.opacity, 100);
    EXPECT_EQ(window.stamp.stamp_presets.logo.opacity, 100);

    // Off and on again: text, size, colour, font and position come back from the preset.
    window.set_stamp_text_enabled(false);
    // Both working values are overwritten directly while the text stamp is off, past the handlers
    // that update the preset. What returns after switching on can then only have come from the
    // preset.
    window.stamp.stamp_text = "something else";
    window.stamp.stamp_size_key = "small";
    window.set_stamp_text_enabled(true);
    EXPECT_EQ(window.stamp.stamp_text, "札幌");
    EXPECT_EQ(window.edit_stamp_text->text(), QStringLiteral("札幌"));
    EXPECT_EQ(window.stamp.stamp_size_key, "xlarge");
    EXPECT_EQ(window.stamp.stamp_text_color, "navy");
    EXPECT_EQ(window.stamp.stamp_font_key, font);
    EXPECT_EQ(window.stamp.stamp_text_position, (pictorelle::NormalizedPosition{0.2, 0.9}));
    EXPECT_TRUE(window.stamp.stamp_enabled);
    EXPECT_EQ(window.stamp.stamp_kind, "text");
}

TEST_F(StampSettingsTest, EnablingFollowsTheSwitches) {
    const auto enabled = [](const ChoiceButtons& buttons) {
        // Looks at the first button alone and takes it as standing for its group. The group must
        // not be empty.
        return buttons.first().second->isEnabled();
    };
    window.update_stamp_controls_enabled();
    EXPECT_FALSE(window.edit_stamp_text->isEnabled());
    EXPECT_FALSE(enabled(window.stamp_size_buttons));
    EXPECT_FALSE(window.btn_choose_stamp_logo->isEnabled());
    // The opacity box serves both kinds of stamp, so it is disabled while both are off, and the
    // text stamp alone is enough to enable it further down. The font list stays usable throughout.
    EXPECT_FALSE(window.spin_stamp_opacity->isEnabled());
    EXPECT_TRUE(window.combo_stamp_font->isEnabled());
    EXPECT_TRUE(enabled(window.stamp_logo_enabled_buttons));
    window.set_stamp_text_enabled(true);
    EXPECT_TRUE(window.edit_stamp_text->isEnabled());
    EXPECT_TRUE(enabled(window.stamp_color_buttons));
    EXPECT_FALSE(enabled(window.logo_size_buttons));
    EXPECT_FALSE(window.edit_stamp_logo_path->isEnabled());
    EXPECT_TRUE(window.spin_stamp_opacity->isEnabled());
}

TEST_F(StampSettingsTest, LogoFieldShowsTheFileOrThatItIsMissing) {
    const std::string logo = write_logo(temp, "mark.png");
    log->open_file_answer = q(logo);
    window.set_stamp_logo_enabled(true);
    // The folders' display form, root included, so that it never reads as a relative path.
    EXPECT_EQ(window.edit_stamp_logo_path->text(), q(pictorelle::format_path_breadcrumb(logo)));
    EXPECT_TRUE(window.edit_stamp_logo_path->text().endsWith(QStringLiteral(" > mark.png")));
    EXPECT_EQ(window.edit_stamp_logo_path->toolTip(), q(logo));
    EXPECT_TRUE(window.load_cached_stamp_logo_image());

    std::filesystem::remove(logo);
    // The logo was loaded successfully just before its file was removed. A cached picture must not
    // be returned once the file is gone.
    EXPECT_FALSE(window.load_cached_stamp_logo_image());
    window.update_stamp_logo_label();
    EXPECT_EQ(window.edit_stamp_logo_path->text(), QStringLiteral("ロゴファイルが見つかりません"));
    EXPECT_EQ(window.edit_stamp_logo_path->toolTip(), q(logo));

    // Switching the logo on again with the file gone asks again; cancelling keeps it on.
    window.set_stamp_logo_enabled(false);
    log->open_file_answer.clear();
    window.set_stamp_logo_enabled(true);
    // Two in total: one chooser from the first switch at the top of the test and one from this
    // switch. The path was still set, so it is the missing file that causes the second question.
    EXPECT_EQ(log->file_choosers.size(), 2u);
    EXPECT_TRUE(window.stamp.stamp_logo_enabled);

    window.clear_stamp_logo();
    EXPECT_EQ(window.stamp.stamp_logo_path, "");
    EXPECT_EQ(window.edit_stamp_logo_path->text(), QString());
    EXPECT_TRUE(window.stamp.stamp_logo_enabled);
    // The preset is emptied along with the working path. If it kept the old path, switching the
    // logo off and on could bring the cleared file back.
    EXPECT_EQ(window.stamp.stamp_presets.logo.logo_path, "");
}

TEST_F(StampSettingsTest, MainPageTakesAPendingTextAtOnce) {
    window.set_stamp_text_enabled(true);
    settle(window);
    window.set_active_page(QStringLiteral("sub"));
    window.edit_stamp_text->setText(QStringLiteral("夜景"));
    EXPECT_TRUE(window._stamp_settings_timer->isActive());
    // No events are processed between the edit and this call, so the timer cannot have fired by
    // itself. Changing the page has to apply the text directly and stop the timer.
    window.set_active_page(QStringLiteral("main"));
    EXPECT_FALSE(window._stamp_settings_timer->isActive());
    EXPECT_EQ(window.stamp.stamp_text, "夜景");
}

TEST_F(StampSettingsTest, PressAndReleaseOnTheSameSpotCommitsOnce) {
    window.set_stamp_text_enabled(true);
    settle(window);
    // Only the presence of the entry matters here, so a null picture is enough to see whether the
    // commit clears the frozen outputs.
    window.fixed_output_images.insert(QStringLiteral("/x"), nullptr);
    const int saves = window._settings_save_count;
    const auto at = window.stamp.stamp_text_position;
    window.handle_stamp_preview_click(QStringLiteral("press"), QStringLiteral("text"), at.x, at.y);
    EXPECT_EQ(window._settings_save_count, saves);
    // The release is what commits, even though the position equals the old one. Press and release
    // together must add exactly one save.
    window.handle_stamp_preview_click(QStringLiteral("release"), QStringLiteral("text"), at.x,
                                      at.y);
    EXPECT_EQ(window._settings_save_count, saves + 1);
    EXPECT_TRUE(window.fixed_output_images.isEmpty());
    // A drag moves without saving; other actions and targets do nothing.
    window.handle_stamp_preview_click(QStringLiteral("move"), QStringLiteral("logo"), 0.5, 0.5);
    // Index 21 fits the same six-by-six numbering as the text stamp: 0.5 falls into column 3 and
    // row 3, and 3 * 6 + 3 = 21.
    EXPECT_EQ(window.stamp.stamp_logo_position_index, 21);
    window.handle_stamp_preview_click(QStringLiteral("release"), QString(), 0.9, 0.9);
    EXPECT_EQ(window._settings_save_count, saves + 1);
}

TEST_F(StampSettingsTest, StampStateRoundTripsThroughTheStore) {
    const std::string logo = write_logo(temp, "logo.png");
    log->open_file_answer = q(logo);
    window.set_stamp_text_enabled(true);
    window.edit_stamp_text->setText(QStringLiteral("札幌 2026 ©"));
    button_of(window.stamp_color_buttons, QStringLiteral("burgundy"))->click();
    window.spin_stamp_opacity->setValue(70);
    settle(window);
    window.set_stamp_logo_enabled(true);
    button_of(window.logo_size_buttons, QStringLiteral("large"))->click();
    // This point is not the centre of a cell in a six-by-six grid, so a stored cell index alone
    // could not restore it. The exact coordinates have to survive as well.
    window.handle_stamp_preview_click(QStringLiteral("release"), QStringLiteral("logo"), 0.33, 0.2);
    settle(window);
    window.save_settings();
    // The second window reads the store while it is being constructed, so the save must be flushed
    // before that. The first window is still alive and its destruction cannot be relied on for
    // writing.
    window.flush_settings();
    const pictorelle::StampSettings saved = window.stamp;

    MainWindow again;
    EXPECT_EQ(again.stamp, saved);
    EXPECT_EQ(again.edit_stamp_text->text(), QStringLiteral("札幌 2026 ©"));
    EXPECT_EQ(again.spin_stamp_opacity->value(), saved.stamp_opacity);
    EXPECT_EQ(selected_choice_selector_value(again.stamp_logo_enabled_buttons, {}),
              QStringLiteral("true"));
}

TEST_F(StampSettingsTest, FrozenOutputCarriesTheStampIntoTheWrittenFile) {
    // Turns resizing off, so that the 600 x 400 crop gives 600 x 400 output pixels and can be
    // compared with the card directly.
    window.resize_long_edge = 0;
    const std::string source = temp.path("card.png");
    fx::test_card(800, 600).pngsave(source.c_str());
    window.add_files({q(source)});
    drain_events();
    ASSERT_EQ(window.files.size(), 1);
    const QString path = window.files.first();
    const QString key = path_key_of(path);

    window.set_stamp_text_enabled(true);
    window.edit_stamp_text->setText(QStringLiteral("札幌 2026 ©"));
    Q_EMIT window.edit_stamp_text->editingFinished();
    settle(window, 20);
    ASSERT_TRUE(window.stamp.stamp_enabled);

    window.start_trim_editing();
    settle_pictures(window, 0);
    window.preview->set_crop(100, 50, 600, 400, true);
    drain_events();
    window.confirm_crop();
    ASSERT_TRUE(window.fixed_output_images.contains(key));
    // Copies the handle, not the pixels: a VImage shares its image by reference counting. The copy
    // remains usable after the window drops its own entry.
    const vips::VImage frozen = *window.fixed_output_images.value(key);
    EXPECT_EQ(frozen.width(), 600);
    EXPECT_EQ(frozen.height(), 400);

    // The stamp is in it, where the normal preparation of that crop puts it.
    const vips::VImage plain = fx::test_card(800, 600).crop(100, 50, 600, 400);
    const vips::VImage frozen_rgb = frozen.extract_band(0, vips::VImage::option()->set("n", 3));
    const vips::VImage stamp_change = (frozen_rgb.cast(VIPS_FORMAT_FLOAT) - plain).abs();
    // The lower right part must contain a strong change, which is the stamp, while the upper left
    // 300 x 300 must equal the card exactly. The second check also shows that the crop was cut
    // without resampling.
    EXPECT_GT(stamp_change.extract_area(300, 300, 300, 100).max(), 100.0);
    EXPECT_EQ(stamp_change.extract_area(0, 0, 300, 300).max(), 0.0);
    auto unfrozen = window.prep_settings_for(path);
    // Without this reset the preparation settings would still hold the frozen picture, and the
    // comparison could end up setting that picture against itself instead of against a newly
    // rendered stamp.
    unfrozen.frozen_output.reset();
    const vips::VImage fresh = pictorelle::prepare_image_for_output(path.toStdString(), unfrozen);
    EXPECT_LT(mean_difference(frozen_rgb, fresh), 0.5);

    // The main preview and the written file show the frozen picture.
    window.set_output_dir(q(temp.path("out")));
    window.edit_title->setText(QStringLiteral("stamped"));
    ASSERT_TRUE(convert_and_wait(window));
    const std::string written = temp.path("out") + "/stamped.webp";
    ASSERT_TRUE(std::filesystem::exists(written));
    const vips::VImage file = vips::VImage::new_from_file(written.c_str());
    EXPECT_EQ(file.width(), 600);
    // A mean difference of up to 3.0 leaves room for the loss of WebP encoding. The preview below
    // involves no encoding and must therefore match exactly.
    EXPECT_LT(mean_difference(file.extract_band(0, vips::VImage::option()->set("n", 3)),
                              frozen.extract_band(0, vips::VImage::option()->set("n", 3))),
              3.0);
    settle_pictures(window, 0);
    const QImage shown = window.preview->current_base_qimage();
    EXPECT_EQ(mean_difference(qimage_to_image(shown), pictorelle::ensure_rgba(frozen)), 0.0);

    // A stamp edit drops it and the image is prepared afresh with the new text.
    window.edit_stamp_text->setText(QStringLiteral("別"));
    Q_EMIT window.edit_stamp_text->editingFinished();
    settle(window, 20);
    EXPECT_FALSE(window.fixed_output_images.contains(key));
}

TEST_F(StampSettingsTest, EditingViewStampsFollowTheRectangleBeingDrawn) {
    window.resize_long_edge = 0;
    const std::string source = temp.path("card.png");
    fx::test_card(800, 600).pngsave(source.c_str());
    window.add_files({q(source)});
    drain_events();
    window.set_stamp_text_enabled(true);
    window.edit_stamp_text->setText(QStringLiteral("札幌 2026"));
    Q_EMIT window.edit_stamp_text->editingFinished();
    settle(window, 20);
    window.start_trim_editing();
    settle_pictures(window, 0);

    // A drag step of the crop view: the stamps move into the new rectangle shortly after.
    window.preview->set_crop(0, 0, 400, 300, true);
    settle(window);
    const vips::VImage shown = qimage_to_image(window.preview->current_overlay_qimage());
    // The overlay covers the whole 800 x 600 picture and not just the rectangle, so it can be
    // compared pixel by pixel with one built directly for the same rectangle.
    ASSERT_EQ(shown.width(), 800);
    const vips::VImage expected = *pictorelle::build_trim_preview_stamp_overlay(
        fx::test_card(800, 600), {0, 0, 400, 300}, window.stamp, 0);
    EXPECT_EQ(mean_difference(shown, expected), 0.0);
    // Band 3 is the alpha. Something must be visible inside the new rectangle, which rules out two
    // equally empty overlays, and nothing may remain in the opposite quarter.
    EXPECT_GT(shown.extract_band(3).extract_area(0, 0, 400, 300).max(), 0.0);
    EXPECT_EQ(shown.extract_band(3).extract_area(400, 300, 400, 300).max(), 0.0);
}
