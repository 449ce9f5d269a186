#include <gtest/gtest.h>

// libvips (through GLib) must come before Qt.
// clang-format off
#include "tests/core/fixtures.h"
// clang-format on

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "adding_wait.h"
#include "app/main_window.h"
#include "conversion_wait.h"
#include "convert/conversion.h"
#include "core/intake/folders.h"
#include "event_drain.h"
#include "intake/file_list_widget.h"
#include "intake/folders.h"
#include "intake/image_list.h"
#include "recording_dialogs.h"
#include "ui/theme_palette.h"
#include "window_widgets.h"

namespace {

namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Whether some pixel of `area` in `image` is within `tolerance` of `colour` in every channel.
bool holds_colour(const QImage& image, const QRect& area, const QColor& colour, int tolerance) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance &&
                std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                return true;
        }
    }
    return false;
}

class RunOutcomes : public ::testing::Test {
  protected:
    RunOutcomes() : log(record_dialogs(window)) {
        out = temp.path("out");
        std::filesystem::create_directory(out);
        window.folders().set_output_dir(q(out));
        window.resize(1400, 900);
        window.show();
        drain_events();
    }

    // Rows in this order (by file time): a converted JPEG, a JPEG damaged after it was added, an
    // unchanged WebP that is copied, a PNG whose name is taken, and a WebP that already is its
    // own destination.
    void five_images() {
        const std::string names[] = {temp.path("a.jpg"), temp.path("b.jpg"),
                                     temp.path("c.webp"), temp.path("d.png"),
                                     out + "/title-005.webp"};
        for (int i = 0; i < 5; ++i) {
            paths.push_back(names[i]);
            fx::write_image(paths.back(), 80 + 10 * i, 60);
            fx::set_mtime(paths.back(), 1'600'000'000.0 + i * 3600.0);
        }
        fx::write_bytes(out + "/title-004.webp", "taken");
        QStringList list;
        for (const std::string& path : paths) list << q(path);
        images().add_files(list);
        ASSERT_TRUE(wait_for_adds(images()));
        ASSERT_EQ(images().count(), 5);
        fx::write_bytes(paths[1], std::string(4096, 'x'));
        // The WebP files stay as they are only at the original size.
        window.conversion().set_resize_long_edge(0);
        find_widget<QLineEdit>(window, "edit_title")->setText(QStringLiteral("title"));
    }

    bool run() {
        ::testing::internal::CaptureStderr();
        const bool ended = convert_and_wait(window);
        errors = ::testing::internal::GetCapturedStderr();
        drain_events();
        return ended;
    }

    ImageList& images() { return window.image_list(); }
    QListWidget* list() { return find_widget<QListWidget>(window, "listw"); }
    QString mark(int row) { return list()->item(row)->data(OUTCOME_TEXT_ROLE).toString(); }
    QString tip(int row) { return list()->item(row)->data(Qt::ToolTipRole).toString(); }
    QLabel* summary() { return find_widget<QLabel>(window, "lbl_result_summary"); }
    QLabel* folder_line() { return find_widget<QLabel>(window, "lbl_result_folder"); }

    fx::TempDir temp;
    std::string out;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log;
    std::vector<std::string> paths;
    std::string errors;
};

TEST_F(RunOutcomes, EachRowShowsWhatTheRunDidWithItsImage) {
    five_images();
    ASSERT_TRUE(run());

    EXPECT_TRUE(mark(0).contains(QStringLiteral("−"))) << mark(0).toStdString();
    EXPECT_TRUE(mark(0).contains(QStringLiteral("B"))) << mark(0).toStdString();
    EXPECT_TRUE(tip(0).contains(q(out + "/title-001.webp"))) << tip(0).toStdString();
    EXPECT_EQ(mark(1), QStringLiteral("失敗"));
    EXPECT_TRUE(list()->item(1)->data(OUTCOME_FAILED_ROLE).toBool());
    EXPECT_TRUE(mark(2).startsWith(QStringLiteral("コピー"))) << mark(2).toStdString();
    EXPECT_TRUE(mark(3).startsWith(QStringLiteral("別名"))) << mark(3).toStdString();
    EXPECT_TRUE(tip(3).contains(q(out + "/title-004-001.webp"))) << tip(3).toStdString();
    EXPECT_EQ(mark(4), QStringLiteral("スキップ"));
    for (int row : {0, 2, 3, 4}) EXPECT_FALSE(list()->item(row)->data(OUTCOME_FAILED_ROLE).toBool());

    // The failed row says why, exactly as the failure line does, and which file.
    const std::string head = "[FAILED] " + paths[1] + ": ";
    const std::size_t at = errors.find(head);
    ASSERT_NE(at, std::string::npos) << errors;
    const std::string reason =
        errors.substr(at + head.size(), errors.find('\n', at) - at - head.size());
    EXPECT_NE(reason.find("画像を読み込めません"), std::string::npos) << reason;
    EXPECT_TRUE(tip(1).contains(q(reason))) << tip(1).toStdString();
    EXPECT_TRUE(tip(1).contains(q(paths[1]))) << tip(1).toStdString();

    // The summary keeps its own lines.
    EXPECT_TRUE(summary()->text().startsWith(
        QStringLiteral("変換結果: 変換 2枚 / リネーム成功 1枚 / スキップ 1枚 / 失敗 1枚")))
        << summary()->text().toStdString();
    EXPECT_FALSE(summary()->text().contains(QStringLiteral("保存先")));

    // The failed row's mark is painted in the theme's warning colour, at the right, in both
    // themes; the others are not.
    for (const QString& theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        window.set_theme(theme);
        list()->clearSelection();
        list()->setCurrentRow(-1);
        drain_events();
        const QImage shot = list()->viewport()->grab().toImage();
        const QColor warning = theme_palette(theme).value(QStringLiteral("warning_text"));
        const auto right_half = [&](int row) {
            const QRect r = list()->visualItemRect(list()->item(row));
            return QRect(r.center().x(), r.top(), r.width() / 2, r.height())
                .intersected(shot.rect());
        };
        EXPECT_TRUE(holds_colour(shot, right_half(1), warning, 24)) << theme.toStdString();
        for (int row : {0, 2, 3, 4})
            EXPECT_FALSE(holds_colour(shot, right_half(row), warning, 24))
                << theme.toStdString() << " row " << row;
    }
}

TEST_F(RunOutcomes, MarksStayUntilTheListOrAnOutputSettingChanges) {
    five_images();
    ASSERT_TRUE(run());
    ASSERT_EQ(mark(1), QStringLiteral("失敗"));

    // Looking around changes nothing that was written.
    list()->setCurrentRow(3);
    drain_events();
    EXPECT_EQ(mark(1), QStringLiteral("失敗"));
    EXPECT_EQ(mark(4), QStringLiteral("スキップ"));

    find_widget<QSpinBox>(window, "spin_quality")->setValue(70);
    drain_events();
    for (int row = 0; row < 5; ++row) {
        EXPECT_TRUE(mark(row).isEmpty()) << row;
        EXPECT_FALSE(tip(row).contains(QStringLiteral("変換できませんでした"))) << row;
    }

    ASSERT_TRUE(run());
    ASSERT_FALSE(mark(0).isEmpty());
    const std::string extra = fx::write_image(temp.path("z.jpg"), 20, 20);
    images().add_files({q(extra)});
    ASSERT_TRUE(wait_for_adds(images()));
    drain_events();
    for (int row = 0; row < images().count(); ++row) EXPECT_TRUE(mark(row).isEmpty()) << row;
}

TEST_F(RunOutcomes, OutputFolderLineOpensTheFolderOrSaysWhyNot) {
    five_images();
    EXPECT_TRUE(folder_line()->isHidden());
    ASSERT_TRUE(run());

    const QString line = QStringLiteral("保存先: ") + q(pictorelle::format_path_breadcrumb(out));
    ASSERT_FALSE(folder_line()->isHidden());
    EXPECT_EQ(folder_line()->accessibleName(), line);
    EXPECT_TRUE(folder_line()->text().contains(line.toHtmlEscaped()));

    // A click on the line's text opens the run's folder, as the button does.
    QTest::mouseClick(folder_line(), Qt::LeftButton, {}, QPoint(8, folder_line()->height() / 2));
    ASSERT_EQ(log->opened_folders.size(), 1u);
    EXPECT_EQ(log->opened_folders.back(), q(out));

    // A desktop that cannot open folders: the information box says so, under the result.
    const QString result = summary()->text();
    log->open_folder_answer = false;
    QTest::mouseClick(folder_line(), Qt::LeftButton, {}, QPoint(8, folder_line()->height() / 2));
    ASSERT_EQ(log->opened_folders.size(), 2u);
    const QString text = summary()->text();
    EXPECT_TRUE(text.startsWith(result)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("フォルダを開けませんでした"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("xdg-utils"))) << text.toStdString();
    EXPECT_FALSE(folder_line()->isHidden());

    // The button tells the same, once.
    find_widget<QPushButton>(window, "btn_open_saved_files")->click();
    ASSERT_EQ(log->opened_folders.size(), 3u);
    EXPECT_EQ(summary()->text(), text);

    // A new list is no run's result: the line goes.
    images().add_files({q(fx::write_image(temp.path("z.jpg"), 20, 20))});
    ASSERT_TRUE(wait_for_adds(images()));
    drain_events();
    EXPECT_TRUE(folder_line()->isHidden());
}

}  // namespace
