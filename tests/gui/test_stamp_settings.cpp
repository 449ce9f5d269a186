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
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "adding_wait.h"
#include "app/main_window.h"
#include "app/text_lists.h"
#include "conversion_wait.h"
#include "convert/conversion.h"
#include "convert/image_qt.h"
#include "core/intake/folders.h"
#include "core/intake/paths.h"
#include "intake/folders.h"
#include "intake/image_list.h"
#include "interactive_wait.h"
#include "preview/line_crop_view.h"
#include "preview/trimming.h"
#include "recording_dialogs.h"
#include "settings/app_settings.h"
#include "stamp/stamps.h"
#include "ui/stable_hover_line_edit.h"
#include "window_widgets.h"

namespace {

namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

QPushButton* button_of(const ChoiceButtons& buttons, const QString& value) {
    for (const auto& [v, button] : buttons) {
        if (v == value) return button;
    }
    return nullptr;
}

std::string write_logo(const fx::TempDir& temp, const std::string& name) {
    const std::string path = temp.path(name);
    (vips::VImage::black(60, 30, vips::VImage::option()->set("bands", 4)) +
     std::vector<double>{20, 200, 40, 220})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .pngsave(path.c_str());
    return path;
}

double mean_difference(const vips::VImage& a, const vips::VImage& b) {
    return (a.cast(VIPS_FORMAT_FLOAT) - b.cast(VIPS_FORMAT_FLOAT)).abs().avg();
}

struct StampSettingsTest : ::testing::Test {
    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log = record_dialogs(window);
    Stamps& stamps = window.stamps();
    const StampControls& controls = stamps.controls();
    QLineEdit* text_field = find_widget<QLineEdit>(window, "edit_stamp_text");

    void SetUp() override { drain_events(); }

    const pictorelle::StampSettings& stamp() const { return stamps.settings(); }

    // Until the pending stamp change has been applied.
    void wait_for_apply() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !stamps.change_pending(); }, 10000));
    }
    // Until no size estimate waits for its countdown, so that a new one can be told apart.
    void wait_for_estimate() {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !window.conversion().size_estimate_scheduled(); }, 10000));
    }
};

}  // namespace

// Typing is applied once, after the last key: until then nothing is stored and the preset keeps
// its text; typing asks for no estimate. Enter applies at once and asks for one.
TEST_F(StampSettingsTest, TypingIsAppliedOnceAfterTheLastKeyAndEnterAppliesAtOnce) {
    stamps.set_stamp_text_enabled(true);
    settle(window);
    wait_for_estimate();
    const int saves = window.settings_save_count();
    for (const char* text : {"札", "札幌", "札幌 ", "札幌 2", "札幌 20"}) {
        text_field->setText(QString::fromUtf8(text));
        drain_events();
        EXPECT_TRUE(stamps.change_pending()) << text;
    }
    EXPECT_EQ(window.settings_save_count(), saves);
    EXPECT_EQ(stamp().stamp_presets.text.text, "");
    wait_for_apply();
    drain_events();
    EXPECT_EQ(stamp().stamp_text, "札幌 20");
    EXPECT_EQ(window.settings_save_count(), saves + 1);
    EXPECT_EQ(stamp().stamp_presets.text.text, "札幌 20");
    EXPECT_FALSE(window.conversion().size_estimate_scheduled());

    text_field->setText(QStringLiteral("札幌 2026"));
    Q_EMIT text_field->editingFinished();
    EXPECT_TRUE(stamps.change_pending());
    // Only the apply is waited for: the estimate it schedules must still be pending.
    wait_for_apply();
    EXPECT_EQ(stamp().stamp_text, "札幌 2026");
    EXPECT_EQ(stamp().stamp_presets.text.text, "札幌 2026");
    EXPECT_EQ(window.settings_save_count(), saves + 2);
    EXPECT_TRUE(window.conversion().size_estimate_scheduled());
}

// A colour alone is applied without an estimate; a size within the same burst is applied with the
// colour, once, and asks for one.
TEST_F(StampSettingsTest, ColourThenSizeWithinTheDelayAppliesOnceWithAnEstimate) {
    stamps.set_stamp_text_enabled(true);
    settle(window);
    wait_for_estimate();
    int saves = window.settings_save_count();
    button_of(controls.colors, QStringLiteral("orange"))->click();
    wait_for_apply();
    EXPECT_EQ(window.settings_save_count(), saves + 1);
    EXPECT_EQ(stamp().stamp_text_color, "orange");
    EXPECT_FALSE(window.conversion().size_estimate_scheduled());

    saves = window.settings_save_count();
    button_of(controls.colors, QStringLiteral("navy"))->click();
    EXPECT_TRUE(stamps.change_pending());
    button_of(controls.text_size, QStringLiteral("large"))->click();
    wait_for_apply();
    EXPECT_EQ(window.settings_save_count(), saves + 1);
    EXPECT_EQ(stamp().stamp_text_color, "navy");
    EXPECT_EQ(stamp().stamp_size_key, "large");
    EXPECT_TRUE(window.conversion().size_estimate_scheduled());
}

TEST_F(StampSettingsTest, SwitchingKindsKeepsEachKindsPresetAndTheCommonOpacity) {
    // With the built-in state and presets (those of a failed load) the text stamp starts at
    // cell 15.
    stamps.apply_settings(default_settings(window.folders().known_folders()).stamp);
    stamps.set_stamp_text_enabled(true);
    EXPECT_EQ(stamp().stamp_text_position_index, 15);
    EXPECT_EQ(stamp().stamp_text_position, (pictorelle::NormalizedPosition{7.0 / 12, 5.0 / 12}));

    auto* opacity = find_widget<QSpinBox>(window, "spin_stamp_opacity");
    auto* font = find_widget<QComboBox>(window, "combo_stamp_font");
    text_field->setText(QStringLiteral("札幌"));
    opacity->setValue(60);
    button_of(controls.text_size, QStringLiteral("xlarge"))->click();
    button_of(controls.colors, QStringLiteral("navy"))->click();
    font->setCurrentIndex(font->count() - 1);
    const std::string font_key = font->currentData().toString().toStdString();
    stamps.handle_stamp_preview_click(QStringLiteral("press"), QStringLiteral("text"), 0.2, 0.9);
    stamps.handle_stamp_preview_click(QStringLiteral("release"), QStringLiteral("text"), 0.2, 0.9);
    settle(window);
    ASSERT_EQ(stamp().stamp_opacity, 60);

    // The logo is switched on for the first time without a logo: the chooser opens at once.
    const std::string logo = write_logo(temp, "logo.png");
    log->open_file_answer = q(logo);
    stamps.set_stamp_logo_enabled(true);
    ASSERT_EQ(log->file_choosers.size(), 1u);
    EXPECT_EQ(log->file_choosers[0].title, QStringLiteral("ロゴ画像を選択"));
    EXPECT_EQ(stamp().stamp_logo_path, logo);
    EXPECT_EQ(stamp().stamp_logo_dir, temp.dir().string());
    // The logo preset's opacity (100) is loaded into the common spin box and both presets take it.
    EXPECT_EQ(opacity->value(), 100);
    EXPECT_EQ(stamp().stamp_presets.text.opacity, 100);
    EXPECT_EQ(stamp().stamp_presets.logo.opacity, 100);

    // Off and on again: text, size, colour, font and position come back from the preset.
    stamps.set_stamp_text_enabled(false);
    stamps.set_stamp_text(QStringLiteral("something else"));
    stamps.set_stamp_size_key(QStringLiteral("small"));
    stamps.set_stamp_text_enabled(true);
    EXPECT_EQ(stamp().stamp_text, "札幌");
    EXPECT_EQ(text_field->text(), QStringLiteral("札幌"));
    EXPECT_EQ(stamp().stamp_size_key, "xlarge");
    EXPECT_EQ(stamp().stamp_text_color, "navy");
    EXPECT_EQ(stamp().stamp_font_key, font_key);
    EXPECT_EQ(stamp().stamp_text_position, (pictorelle::NormalizedPosition{0.2, 0.9}));
    EXPECT_TRUE(stamp().stamp_enabled);
    EXPECT_EQ(stamp().stamp_kind, "text");
}

TEST_F(StampSettingsTest, EnablingFollowsTheSwitches) {
    const auto enabled = [](const ChoiceButtons& buttons) {
        return buttons.first().second->isEnabled();
    };
    auto* choose = find_widget<QPushButton>(window, "btn_choose_stamp_logo");
    auto* opacity = find_widget<QSpinBox>(window, "spin_stamp_opacity");
    auto* font = find_widget<QComboBox>(window, "combo_stamp_font");
    auto* logo_path = find_widget<QLineEdit>(window, "edit_stamp_logo_path");
    stamps.update_stamp_controls_enabled();
    EXPECT_FALSE(text_field->isEnabled());
    EXPECT_FALSE(enabled(controls.text_size));
    EXPECT_FALSE(choose->isEnabled());
    EXPECT_FALSE(opacity->isEnabled());
    EXPECT_TRUE(font->isEnabled());
    EXPECT_TRUE(enabled(controls.logo_enabled));
    stamps.set_stamp_text_enabled(true);
    EXPECT_TRUE(text_field->isEnabled());
    EXPECT_TRUE(enabled(controls.colors));
    EXPECT_FALSE(enabled(controls.logo_size));
    EXPECT_FALSE(logo_path->isEnabled());
    EXPECT_TRUE(opacity->isEnabled());
}

TEST_F(StampSettingsTest, LogoFieldShowsTheFileOrThatItIsMissing) {
    auto* field = find_widget<QLineEdit>(window, "edit_stamp_logo_path");
    const std::string logo = write_logo(temp, "mark.png");
    log->open_file_answer = q(logo);
    stamps.set_stamp_logo_enabled(true);
    // The folders' display form, root included, so that it never reads as a relative path.
    EXPECT_EQ(field->text(), q(pictorelle::format_path_breadcrumb(logo)));
    EXPECT_TRUE(field->text().endsWith(QStringLiteral(" > mark.png")));
    EXPECT_EQ(field->toolTip(), q(logo));
    EXPECT_NE(stamps.load_cached_stamp_logo_image(), nullptr);

    std::filesystem::remove(logo);
    EXPECT_EQ(stamps.load_cached_stamp_logo_image(), nullptr);
    stamps.update_stamp_logo_label();
    EXPECT_EQ(field->text(), QStringLiteral("ロゴファイルが見つかりません"));
    EXPECT_EQ(field->toolTip(), q(logo));

    // Switching the logo on again with the file gone asks again; cancelling keeps it on.
    stamps.set_stamp_logo_enabled(false);
    log->open_file_answer.clear();
    stamps.set_stamp_logo_enabled(true);
    EXPECT_EQ(log->file_choosers.size(), 2u);
    EXPECT_TRUE(stamp().stamp_logo_enabled);

    stamps.clear_stamp_logo();
    EXPECT_EQ(stamp().stamp_logo_path, "");
    EXPECT_EQ(field->text(), QString());
    EXPECT_TRUE(stamp().stamp_logo_enabled);
    EXPECT_EQ(stamp().stamp_presets.logo.logo_path, "");
}

TEST_F(StampSettingsTest, MainPageTakesAPendingTextAtOnce) {
    stamps.set_stamp_text_enabled(true);
    settle(window);
    const int saves = window.settings_save_count();
    window.set_active_page(QStringLiteral("sub"));
    text_field->setText(QStringLiteral("夜景"));
    EXPECT_TRUE(stamps.change_pending());
    EXPECT_EQ(stamp().stamp_presets.text.text, "");
    window.set_active_page(QStringLiteral("main"));
    // Applied on the switch, before any event runs.
    EXPECT_FALSE(stamps.change_pending());
    EXPECT_EQ(stamp().stamp_text, "夜景");
    EXPECT_EQ(stamp().stamp_presets.text.text, "夜景");
    EXPECT_EQ(window.settings_save_count(), saves + 1);
}

TEST_F(StampSettingsTest, PressAndReleaseOnTheSameSpotCommitsOnce) {
    stamps.set_stamp_text_enabled(true);
    settle(window);
    window.image_list().set_frozen_output(
        QStringLiteral("/x"), std::make_shared<const vips::VImage>(vips::VImage::black(2, 2)));
    ASSERT_NE(window.image_list().frozen_output(QStringLiteral("/x")), nullptr);
    const int saves = window.settings_save_count();
    const auto at = stamp().stamp_text_position;
    stamps.handle_stamp_preview_click(QStringLiteral("press"), QStringLiteral("text"), at.x, at.y);
    EXPECT_EQ(window.settings_save_count(), saves);
    stamps.handle_stamp_preview_click(QStringLiteral("release"), QStringLiteral("text"), at.x,
                                      at.y);
    EXPECT_EQ(window.settings_save_count(), saves + 1);
    EXPECT_EQ(window.image_list().frozen_output(QStringLiteral("/x")), nullptr);
    // A drag moves without saving; other actions and targets do nothing.
    stamps.handle_stamp_preview_click(QStringLiteral("move"), QStringLiteral("logo"), 0.5, 0.5);
    EXPECT_EQ(stamp().stamp_logo_position_index, 21);
    stamps.handle_stamp_preview_click(QStringLiteral("release"), QString(), 0.9, 0.9);
    EXPECT_EQ(window.settings_save_count(), saves + 1);
}

TEST_F(StampSettingsTest, StampStateRoundTripsThroughTheStore) {
    const std::string logo = write_logo(temp, "logo.png");
    log->open_file_answer = q(logo);
    stamps.set_stamp_text_enabled(true);
    text_field->setText(QStringLiteral("札幌 2026 ©"));
    button_of(controls.colors, QStringLiteral("burgundy"))->click();
    find_widget<QSpinBox>(window, "spin_stamp_opacity")->setValue(70);
    settle(window);
    stamps.set_stamp_logo_enabled(true);
    button_of(controls.logo_size, QStringLiteral("large"))->click();
    stamps.handle_stamp_preview_click(QStringLiteral("release"), QStringLiteral("logo"), 0.33, 0.2);
    settle(window);
    window.save_settings();
    window.flush_settings();
    const pictorelle::StampSettings saved = stamp();

    MainWindow again;
    EXPECT_EQ(again.stamps().settings(), saved);
    EXPECT_EQ(find_widget<QLineEdit>(again, "edit_stamp_text")->text(),
              QStringLiteral("札幌 2026 ©"));
    EXPECT_EQ(find_widget<QSpinBox>(again, "spin_stamp_opacity")->value(), saved.stamp_opacity);
    EXPECT_EQ(selected_choice_selector_value(again.stamps().controls().logo_enabled, {}),
              QStringLiteral("true"));
}

TEST_F(StampSettingsTest, FrozenOutputCarriesTheStampIntoTheWrittenFile) {
    window.conversion().set_resize_long_edge(0);
    const std::string source = temp.path("card.png");
    fx::test_card(800, 600).pngsave(source.c_str());
    window.image_list().add_files({q(source)});
    EXPECT_TRUE(wait_for_adds(window.image_list()));
    drain_events();
    ASSERT_EQ(window.image_list().files().size(), 1);
    const QString path = window.image_list().files().first();
    auto* preview = find_widget<LineCropView>(window, "preview");
    ASSERT_NE(preview, nullptr);

    stamps.set_stamp_text_enabled(true);
    text_field->setText(QStringLiteral("札幌 2026 ©"));
    Q_EMIT text_field->editingFinished();
    settle(window, 20);
    ASSERT_TRUE(stamp().stamp_enabled);

    window.trimming().start_trim_editing();
    settle_pictures(window, 0);
    preview->set_crop(100, 50, 600, 400, true);
    drain_events();
    window.trimming().confirm_crop();
    const auto frozen_image = window.image_list().frozen_output(path);
    ASSERT_NE(frozen_image, nullptr);
    const vips::VImage frozen = *frozen_image;
    EXPECT_EQ(frozen.width(), 600);
    EXPECT_EQ(frozen.height(), 400);

    // The stamp is in it, where the normal preparation of that crop puts it.
    const vips::VImage plain = fx::test_card(800, 600).crop(100, 50, 600, 400);
    const vips::VImage frozen_rgb = frozen.extract_band(0, vips::VImage::option()->set("n", 3));
    const vips::VImage stamp_change = (frozen_rgb.cast(VIPS_FORMAT_FLOAT) - plain).abs();
    EXPECT_GT(stamp_change.extract_area(300, 300, 300, 100).max(), 100.0);
    EXPECT_EQ(stamp_change.extract_area(0, 0, 300, 300).max(), 0.0);
    auto unfrozen = window.conversion().prep_settings_for(path);
    unfrozen.frozen_output.reset();
    const vips::VImage fresh = pictorelle::prepare_image_for_output(path.toStdString(), unfrozen);
    EXPECT_LT(mean_difference(frozen_rgb, fresh), 0.5);

    // The main preview and the written file show the frozen picture.
    window.folders().set_output_dir(q(temp.path("out")));
    find_widget<QLineEdit>(window, "edit_title")->setText(QStringLiteral("stamped"));
    ASSERT_TRUE(convert_and_wait(window));
    const std::string written = temp.path("out") + "/stamped.webp";
    ASSERT_TRUE(std::filesystem::exists(written));
    const vips::VImage file = vips::VImage::new_from_file(written.c_str());
    EXPECT_EQ(file.width(), 600);
    EXPECT_LT(mean_difference(file.extract_band(0, vips::VImage::option()->set("n", 3)),
                              frozen.extract_band(0, vips::VImage::option()->set("n", 3))),
              3.0);
    settle_pictures(window, 0);
    const QImage shown = preview->current_base_qimage();
    EXPECT_EQ(mean_difference(qimage_to_image(shown), pictorelle::ensure_rgba(frozen)), 0.0);

    // A stamp edit drops it and the image is prepared afresh with the new text.
    text_field->setText(QStringLiteral("別"));
    Q_EMIT text_field->editingFinished();
    settle(window, 20);
    EXPECT_EQ(window.image_list().frozen_output(path), nullptr);
}

TEST_F(StampSettingsTest, EditingViewStampsFollowTheRectangleBeingDrawn) {
    window.conversion().set_resize_long_edge(0);
    const std::string source = temp.path("card.png");
    fx::test_card(800, 600).pngsave(source.c_str());
    window.image_list().add_files({q(source)});
    EXPECT_TRUE(wait_for_adds(window.image_list()));
    drain_events();
    auto* preview = find_widget<LineCropView>(window, "preview");
    ASSERT_NE(preview, nullptr);
    stamps.set_stamp_text_enabled(true);
    text_field->setText(QStringLiteral("札幌 2026"));
    Q_EMIT text_field->editingFinished();
    settle(window, 20);
    window.trimming().start_trim_editing();
    settle_pictures(window, 0);

    // A drag step of the crop view: the stamps move into the new rectangle shortly after.
    preview->set_crop(0, 0, 400, 300, true);
    settle(window);
    // The view holds only the part with the stamps, placed where they are on the picture.
    const QImage layer = preview->current_overlay_qimage();
    ASSERT_FALSE(layer.isNull());
    EXPECT_LT(layer.width() * layer.height(), 800 * 600 / 4);
    const vips::VImage expected = *pictorelle::build_trim_preview_stamp_overlay(
        fx::test_card(800, 600), {0, 0, 400, 300}, stamp(), 0);
    const vips::VImage shown = qimage_to_image(layer);
    EXPECT_EQ(mean_difference(shown, expected.extract_area(layer.offset().x(), layer.offset().y(),
                                                          layer.width(), layer.height())),
              0.0);
    // Inside the new rectangle, nothing of it beyond.
    EXPECT_LE(layer.offset().x() + layer.width(), 400);
    EXPECT_LE(layer.offset().y() + layer.height(), 300);
    EXPECT_EQ(expected.extract_band(3).extract_area(400, 300, 400, 300).max(), 0.0);

    // A quarter turn while editing carries the stamps' part to where it goes on the turned
    // picture before the refined picture arrives.
    const QPoint before = layer.offset();
    const QSize size = layer.size();
    window.trimming().rotate_selected(90);
    const QImage turned = preview->current_overlay_qimage();
    ASSERT_EQ(turned.size(), size.transposed());
    EXPECT_EQ(turned.offset(), QPoint(600 - (before.y() + size.height()), before.x()));
}
