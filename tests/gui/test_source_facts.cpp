/*
 * Checks what the file list tells about each source image: the tooltip with format, pixel size,
 * file size, colour and animation frames, the expected output size, and the mark on a row whose
 * output would grow. The tests load real files into a shown main window, change conversion
 * settings or per-image edits, and read the row's item data back as text. Row and file must match,
 * so file times fix the list order. Sizes that come from background encoding are waited for, while
 * the other texts are read straight after the change.
 */
#include <gtest/gtest.h>

// libvips (through GLib) must come before Qt.
// clang-format off
#include "tests/core/fixtures.h"
// clang-format on

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <filesystem>
#include <string>

#include "adding_wait.h"
#include "app/main_window.h"
#include "conversion_wait.h"
#include "convert/conversion.h"
#include "core/common/format.h"
#include "event_drain.h"
#include "intake/file_list_widget.h"
#include "intake/folders.h"
#include "intake/image_list.h"
#include "recording_dialogs.h"
#include "window_widgets.h"

namespace {

namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Members are built in declaration order and destroyed in reverse: the temporary folder exists
// before the window and outlives it, and the window is ready when the constructor hands it to
// record_dialogs.
class SourceFactsRows : public ::testing::Test {
  protected:
    SourceFactsRows() : log(record_dialogs(window)) {
        out = temp.path("out");
        std::filesystem::create_directory(out);
        window.folders().set_output_dir(q(out));
        window.resize(1400, 900);
        window.show();
        drain_events();
    }

    // A Display P3 PNG first, then a two-frame WebP (by file time).
    void add_two() {
        p3 = temp.path("p3.png");
        // The card's pixels are read as sRGB and converted to P3. libvips attaches the target
        // profile to the result and the PNG saver embeds it, which gives the row a colour profile
        // to name.
        fx::test_card(64, 48)
            .icc_transform("p3", vips::VImage::option()->set("input_profile", "srgb"))
            .pngsave(p3.c_str());
        anim = fx::write_animated_webp(temp, "anim.webp", 30, 20);
        // The times lie 3600 seconds apart, so the PNG is row 0 and the WebP row 1, as the tests'
        // fixed row numbers expect.
        fx::set_mtime(p3, 1'600'000'000.0);
        fx::set_mtime(anim, 1'600'003'600.0);
        images().add_files({q(p3), q(anim)});
        ASSERT_TRUE(wait_for_adds(images()));
        ASSERT_EQ(images().count(), 2);
    }

    ImageList& images() { return window.image_list(); }
    QListWidget* list() { return find_widget<QListWidget>(window, "listw"); }
    // The short text kept beside a row. It is empty while the row has nothing to flag, so the
    // tests check emptiness rather than wording.
    QString mark(int row) { return list()->item(row)->data(OUTCOME_TEXT_ROLE).toString(); }
    QString tip(int row) { return list()->item(row)->data(Qt::ToolTipRole).toString(); }
    // Uses the application's own formatter, so an expected size has the same rounding and unit as
    // the tooltip.
    QString size_of(const std::string& path) {
        return q(
            pictorelle::format_size(static_cast<std::int64_t>(std::filesystem::file_size(path))));
    }

    fx::TempDir temp;
    std::string out;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log;
    std::string p3, anim;
};

TEST_F(SourceFactsRows, EachRowsTooltipTellsItsSource) {
    add_two();
    // Split into lines so that contains() compares whole lines: a line with extra text before or
    // after the expected words would fail.
    const QStringList first = tip(0).split(QLatin1Char('\n'));
    for (const QString& line :
         {QStringLiteral("形式: PNG"), QStringLiteral("サイズ: 64×48 px"),
          QStringLiteral("ファイル: ") + size_of(p3), QStringLiteral("色: Display P3")}) {
        EXPECT_TRUE(first.contains(line)) << line.toStdString() << " in " << tip(0).toStdString();
    }
    EXPECT_FALSE(tip(0).contains(QStringLiteral("アニメーション")));
    const QStringList second = tip(1).split(QLatin1Char('\n'));
    for (const QString& line :
         {QStringLiteral("形式: WebP"), QStringLiteral("サイズ: 30×20 px"),
          QStringLiteral("ファイル: ") + size_of(anim), QStringLiteral("色: なし"),
          QStringLiteral("アニメーション: 2 フレーム（最初のみ使用）")}) {
        EXPECT_TRUE(second.contains(line)) << line.toStdString() << " in " << tip(1).toStdString();
    }
}

// An animated WebP the run would take as it is keeps every frame, and its row says so; any
// change that makes the run convert it (size, quality, a turn, a crop, a stamp) brings back the
// first frame only.
TEST_F(SourceFactsRows, AnAnimatedWebpsRowSaysWhichFramesItsOutputKeeps) {
    add_two();
    const QString first_only = QStringLiteral("アニメーション: 2 フレーム（最初のみ使用）");
    const QString every = QStringLiteral("アニメーション: 2 フレーム（全フレームをそのまま使用）");
    ASSERT_TRUE(tip(1).contains(first_only)) << tip(1).toStdString();  // long edge 1200

    // The 30×20 image is far below the 1200 limit, yet that limit alone made the run convert it.
    // With 0 there is no resizing and the file can be copied with all its frames.
    window.conversion().set_resize_long_edge(0);
    EXPECT_TRUE(tip(1).contains(every)) << tip(1).toStdString();
    EXPECT_FALSE(tip(0).contains(QStringLiteral("アニメーション")));
    // What it expects to write is the copy, not an encode of the first frame.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return tip(1).contains(QStringLiteral("出力見込み: ") + size_of(anim)); }, 30000))
        << tip(1).toStdString();

    // Each edit below is undone before the next, so every switch of the text has a single cause.
    // No events run in between: the tooltip has to be right as soon as the setter returns.
    const QString path = images().files().at(1);
    images().set_rotation(path, 90);
    EXPECT_TRUE(tip(1).contains(first_only));
    images().set_rotation(path, 0);
    EXPECT_TRUE(tip(1).contains(every));

    images().set_crop(path, CropRect{0, 0, 10, 10});
    EXPECT_TRUE(tip(1).contains(first_only));
    images().remove_crop(path);
    EXPECT_TRUE(tip(1).contains(every));

    auto* quality = find_widget<QSpinBox>(window, "spin_quality");
    ASSERT_NE(quality, nullptr);
    quality->setValue(80);
    EXPECT_TRUE(tip(1).contains(first_only));
    // Returning to 85 must restore the copy, so the row depends on the present quality and not on
    // whether it was ever changed.
    quality->setValue(85);
    EXPECT_TRUE(tip(1).contains(every));
}

TEST_F(SourceFactsRows, TheEstimatesEncodesGiveEachRowItsExpectedOutput) {
    // One image: the estimate encodes it, so its figure is that image's own output.
    p3 = fx::write_image(temp.path("one.jpg"), 120, 90);
    images().add_files({q(p3)});
    ASSERT_TRUE(wait_for_adds(images()));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return tip(0).contains(QStringLiteral("出力見込み: ")); }, 30000))
        << tip(0).toStdString();
    QLabel* estimate = find_widget<QLabel>(window, "lbl_quality_estimate");
    // The tooltip and the label are waited for separately, as one may show its figure before the
    // other.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return estimate->text().contains(QStringLiteral("→ 約 ")); }, 30000));
    const QRegularExpressionMatch found =
        QRegularExpression(QStringLiteral("→ 約 ([0-9.]+ [A-Z]+)")).match(estimate->text());
    ASSERT_TRUE(found.hasMatch()) << estimate->text().toStdString();
    // The group holds number and unit only: from "→ 約 812 B" it takes "812 B", the form the
    // tooltip also uses.
    const QString figure = found.captured(1);
    EXPECT_TRUE(tip(0).contains(QStringLiteral("出力見込み: ") + figure))
        << figure.toStdString() << " / " << tip(0).toStdString();
}

TEST_F(SourceFactsRows, AGrowingSourceIsMarkedAndTheRunsOutcomeComesFirst) {
    add_two();
    const qint64 anim_bytes = static_cast<qint64>(std::filesystem::file_size(anim));
    // Sizes are set by hand to get both cases: 10 bytes is a saving for the PNG and leaves row 0
    // unmarked, while twice the WebP's size is growth of (2n - n) / n = 100%.
    images().set_expected_outputs({{q(p3), 10}, {q(anim), anim_bytes * 2}});
    EXPECT_TRUE(mark(0).isEmpty()) << mark(0).toStdString();
    EXPECT_TRUE(tip(0).contains(QStringLiteral("出力見込み: 10 B（")));
    EXPECT_FALSE(mark(1).isEmpty());
    EXPECT_TRUE(list()->item(1)->data(OUTCOME_GROWS_ROLE).toBool());
    EXPECT_TRUE(tip(1).contains(QStringLiteral("（元より 100% 増えます）")))
        << tip(1).toStdString();

    // Sizes at other settings are taken back.
    images().set_expected_outputs({});
    EXPECT_TRUE(mark(1).isEmpty());
    EXPECT_FALSE(tip(1).contains(QStringLiteral("出力見込み")));

    // Without this the WebP would be converted too, and the second row could not report a copy.
    window.conversion().set_resize_long_edge(0);
    find_widget<QLineEdit>(window, "edit_title")->setText(QStringLiteral("title"));
    ASSERT_TRUE(convert_and_wait(window));
    drain_events();
    // The first row was converted, the second (an unchanged WebP) copied.
    const QString outcomes[] = {QStringLiteral("変換: "), QStringLiteral("変更なしのWebPをコピー")};
    for (int row = 0; row < 2; ++row) {
        const QString t = tip(row);
        EXPECT_TRUE(t.startsWith(outcomes[row])) << t.toStdString();
        // Above 0 means that the source facts are still there, after the outcome and a blank line;
        // indexOf() gives -1 when they are missing.
        EXPECT_GT(t.indexOf(QStringLiteral("\n\n形式: ")), 0) << t.toStdString();
    }
}

}  // namespace
