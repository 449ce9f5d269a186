/*
 * Builds a real MainWindow and checks its main page from inside: texts and grid places, starting
 * states, the information box, and the heights set later from the event loop. Each test makes its
 * own window, so no state carries over from one to the next. Texts and states can be read right
 * after construction or a call, but height synchronisation is only queued, so a test that depends
 * on it must run drain_events() before reading sizes. Japanese texts and pixel numbers are
 * compared literally, so a change to the page's wording or sizes has to be made here as well.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QVariant>
#include <vector>

#include "app/main_window.h"
#include "preview/line_crop_view.h"
#include "recording_dialogs.h"
#include "ui/busy_flow_button.h"
#include "ui/stable_hover_line_edit.h"
#include "ui/theme_style.h"

namespace {

// Makes several passes because a handler run in one pass may post work for the next. It does not
// sleep, so a timer that is due later may not have fired when this returns.
void drain_events() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Counts from 1, and 0 gives an empty list. No line is ever empty, so show_information_lines()
// drops none of them and the count passed in is the count shown.
QStringList numbered_lines(int count) {
    QStringList lines;
    for (int i = 1; i <= count; ++i) lines << QStringLiteral("行 %1").arg(i);
    return lines;
}

// Checks structure only, without showing the window. Pointers are tested with ASSERT_NE where a
// dereference follows, so a missing widget ends the test instead of crashing the whole run.
TEST(MainPageLayout, BuildsTheTreeWithItsTextsAndPlaces) {
    MainWindow window;
    ASSERT_NE(window.preview, nullptr);
    EXPECT_GE(window.preview->minimumHeight(), 520);
    EXPECT_EQ(window.preview->frameShape(), QFrame::NoFrame);

    struct Box {
        QGroupBox* box;
        const char* title;
    };
    for (const Box& b :
         {Box{window.output_box, "出力"}, Box{window.input_box, "入力"},
          Box{window.trim_action_box, "トリミング"}, Box{window.convert_box, "WebP変換"},
          Box{window.result_box, "インフォメーション"},
          Box{window.trim_box, "トリミング（数値微調整）"},
          Box{window.file_list_box, "画像ファイルリスト"}}) {
        SCOPED_TRACE(b.title);
        ASSERT_NE(b.box, nullptr);
        EXPECT_EQ(b.box->title(), QString::fromUtf8(b.title));
    }
    // The four boxes of the work flow, in reading order, and nothing else.
    EXPECT_EQ(window.flow_boxes, (QList<QGroupBox*>{window.output_box, window.input_box,
                                                    window.trim_action_box, window.convert_box}));
    // These are dynamic properties: a property that was never set reads as an empty string, so
    // forgetting to set one fails here just like a wrong value.
    EXPECT_EQ(window.output_box->property("compactFlow").toString(), "ultraCompact");
    EXPECT_EQ(window.convert_box->property("compactFlow").toString(), "titleSafe");

    struct Text {
        QWidget* widget;
        const char* text;
    };
    // Handles buttons first and takes everything else for a label without checking the cast. An
    // entry added to the table below must therefore be a QPushButton or a QLabel.
    const auto text_of = [](QWidget* widget) {
        if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
        return qobject_cast<QLabel*>(widget)->text();
    };
    for (const Text& t :
         {Text{window.btn_choose_output, "保存先を変更"}, Text{window.lbl_output_suffix, ".webp"},
          Text{window.lbl_input_hint, "① 画像を追加する場所を選びます"},
          Text{window.btn_open_input_1, "入力先1をExplorerで開く"},
          Text{window.btn_open_input_2, "入力先2をExplorerで開く"},
          Text{window.lbl_trim_hint, "② 必要な画像だけ整えます"},
          Text{window.btn_rotate_ccw, "↺ 90°"}, Text{window.btn_rotate_cw, "↻ 90°"},
          Text{window.btn_confirm_crop, "トリミング開始"},
          Text{window.btn_reset_crop, "元画像に戻す"},
          Text{window.lbl_trim_app_title, "Pictorelle Ver.1.0"},
          Text{window.lbl_convert_hint, "③ 保存済み設定でまとめて変換します"},
          Text{window.btn_convert, "変換する"},
          Text{window.btn_open_saved_files, "保存ファイルを確認"},
          Text{window.lbl_flow_arrow_1, "→"}, Text{window.lbl_flow_arrow_2, "→"}}) {
        SCOPED_TRACE(t.text);
        ASSERT_NE(t.widget, nullptr);
        EXPECT_EQ(text_of(t.widget), QString::fromUtf8(t.text));
    }

    // Grid places: output across the top, input → trim → conversion below, conversion on the right.
    QGridLayout* grid = window.action_grid;
    // Returns row, column, row span and column span in that order. For example {0, 4, 2, 1} means
    // column 4, starting in row 0 and reaching down over row 1.
    const auto cell = [grid](QWidget* widget) {
        int row = -1, column = -1, row_span = 0, column_span = 0;
        grid->getItemPosition(grid->indexOf(widget), &row, &column, &row_span, &column_span);
        return std::vector<int>{row, column, row_span, column_span};
    };
    EXPECT_EQ(cell(window.output_box), (std::vector<int>{0, 0, 1, 4}));
    EXPECT_EQ(cell(window.input_box), (std::vector<int>{1, 0, 1, 1}));
    EXPECT_EQ(cell(window.lbl_flow_arrow_1), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(cell(window.trim_column), (std::vector<int>{1, 2, 1, 1}));
    EXPECT_EQ(cell(window.lbl_flow_arrow_2), (std::vector<int>{1, 3, 1, 1}));
    // The output box covers columns 0 to 3 of row 0 and stops there, which leaves column 4 free
    // for this box over both rows.
    EXPECT_EQ(cell(window.convert_box), (std::vector<int>{0, 4, 2, 1}));
    // The three box columns share spare width equally, while the arrow columns have no stretch, so
    // widening the window widens the boxes and not the gaps between them.
    for (int column : {0, 2, 4}) EXPECT_EQ(grid->columnStretch(column), 4);
    for (int column : {1, 3}) EXPECT_EQ(grid->columnStretch(column), 0);

    // The list sits above the trim fields in the right-hand splitter.
    ASSERT_NE(window.right_splitter, nullptr);
    EXPECT_EQ(window.right_splitter->indexOf(window.file_list_box), 0);
    EXPECT_EQ(window.right_splitter->indexOf(window.trim_panel), 1);
    // With collapsing off, dragging the splitter handle cannot shrink the list or the trim fields
    // to nothing.
    EXPECT_FALSE(window.right_splitter->childrenCollapsible());
}

// Covers the state before any image or title exists, then follows the title field as it switches
// the convert button on and off.
TEST(MainPageLayout, ControlsStartWithTheirRangesPropertiesAndStates) {
    MainWindow window;
    EXPECT_EQ(window.spin_quality->minimum(), 1);
    EXPECT_EQ(window.spin_quality->maximum(), 100);
    EXPECT_EQ(window.spin_quality->value(), 85);
    EXPECT_EQ(window.spin_quality->width(), 56);
    EXPECT_EQ(window.spin_quality->property("customTooltipText").toString(),
              "数値入力または - / + ボタンで品質を変更できます。");
    EXPECT_EQ(window.btn_choose_output->property("customTooltipText").toString(),
              "WebPの保存先フォルダを変更します。");

    struct Range {
        QSpinBox* spin;
        int minimum;
    };
    // A position may be 0 but a width or height is at least 2. The upper limit of 50000 applies
    // while no image is selected; a selected image brings its own limits.
    for (const Range& r : {Range{window.spin_x, 0}, Range{window.spin_y, 0},
                           Range{window.spin_w, 2}, Range{window.spin_h, 2}}) {
        EXPECT_EQ(r.spin->minimum(), r.minimum);
        EXPECT_EQ(r.spin->maximum(), 50000);
        EXPECT_EQ(r.spin->text(), "-");  // the minimum reads as "no value"
        EXPECT_FALSE(r.spin->isEnabled());
    }
    // These buttons act on a selected image, and a new window has none.
    for (QPushButton* button : {window.btn_rotate_ccw, window.btn_rotate_cw,
                                window.btn_confirm_crop, window.btn_reset_crop}) {
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    }
    for (QPushButton* button : {window.btn_rotate_ccw, window.btn_rotate_cw}) {
        EXPECT_TRUE(button->property("rotateHover").toBool());
    }
    // The cast is needed because btn_convert has a more specific pointer type, and a braced list
    // in a range-for must hold one single type.
    for (QPushButton* button :
         {window.btn_choose_output, window.btn_open_input_1, window.btn_open_input_2,
          window.btn_check_all_files, window.btn_paste_files, window.btn_remove_checked_files,
          window.btn_confirm_crop, window.btn_reset_crop,
          static_cast<QPushButton*>(window.btn_convert), window.btn_open_saved_files}) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_TRUE(button->property("mainHoverOutline").toBool());
        // WA_Hover makes Qt repaint the widget when the mouse enters or leaves it. With the
        // property alone, a hover outline might not appear or vanish in time.
        EXPECT_TRUE(button->testAttribute(Qt::WA_Hover));
    }

    EXPECT_EQ(window.edit_title->placeholderText(), "出力ファイル名を入力");
    EXPECT_TRUE(window.edit_title->isClearButtonEnabled());
    // No title yet: the field asks for one and the button cannot start a run.
    const TitleStyles styles = title_styles(window.theme_name, false);
    EXPECT_EQ(window.edit_title->styleSheet(), styles.required);
    EXPECT_FALSE(window.btn_convert->isEnabled());
    // Style and button follow the text change directly, so no event loop pass is needed before
    // checking them.
    window.edit_title->setText(QStringLiteral("旅行 5/12"));
    EXPECT_EQ(window.edit_title->styleSheet(), styles.normal);
    EXPECT_TRUE(window.btn_convert->isEnabled());
    // Spaces and asterisks alone do not count as a title although the text is not empty, whereas
    // the slash in the title above does no harm.
    window.edit_title->setText(QStringLiteral("  ***  "));
    EXPECT_FALSE(window.btn_convert->isEnabled());
    EXPECT_EQ(window.edit_title->styleSheet(), styles.required);

    EXPECT_EQ(window.btn_convert->property("flowThemeName").toString(), window.theme_name);
    // isHidden() is used because it reports the label's own state. isVisible() would be false for
    // every child here, since the test does not show the window.
    EXPECT_TRUE(window.lbl_quality_estimate->isHidden());
    EXPECT_TRUE(window.lbl_result_summary->isHidden());
    // 48 high, or more when three lines of the font need it.
    const int estimate_height = window.lbl_quality_estimate->maximumHeight();
    // Equal minimum and maximum make the height fixed, so the label does not change size when its
    // text does.
    EXPECT_EQ(window.lbl_quality_estimate->minimumHeight(), estimate_height);
    EXPECT_GE(estimate_height, 48);
    const QString three_lines =
        QStringLiteral("想定容量(品質85)\n元画像 1.0 MB → 約 1.0 MB\n約 0.0% 削減");
    // The 4000 x 4000 rectangle is far larger than the text and no word wrap flag is given, so the
    // only line breaks are the two in the string and the measured height is that of three lines.
    EXPECT_GE(estimate_height, QFontMetrics(window.lbl_quality_estimate->font())
                                   .boundingRect(QRect(0, 0, 4000, 4000), 0, three_lines)
                                   .height());
    // 160 is the minimum with neither label shown; the information tests below start from it and
    // return to it.
    EXPECT_EQ(window.result_box->minimumHeight(), 160);
}

// The number, its unit right after it, then "-" and "+" side by side; the buttons step the value.
TEST(MainPageLayout, SpinControlsReadNumberUnitThenStepButtons) {
    MainWindow window;
    struct Case {
        QSpinBox* spin;
        QStringList row;
    };
    // The quality field has a unit label between number and buttons; spin_w stands for a field
    // without one.
    for (const Case& c : {Case{window.spin_quality, {"spin", "%", "-", "+"}},
                          Case{window.spin_w, {"spin", "-", "+"}}}) {
        SCOPED_TRACE(c.row.join(' ').toStdString());
        // The field and its buttons sit in one small parent widget, so the order of items in that
        // widget's layout is the reading order.
        const QLayout* layout = c.spin->parentWidget()->layout();
        ASSERT_NE(layout, nullptr);
        QStringList row;
        QPushButton* step[2] = {nullptr, nullptr};
        for (int i = 0; i < layout->count(); ++i) {
            QWidget* widget = layout->itemAt(i)->widget();
            // The spin box is recognised by pointer. An item without a widget, such as a spacer,
            // gives null here, fails both casts and is skipped.
            if (widget == c.spin) {
                row << QStringLiteral("spin");
            } else if (auto* label = qobject_cast<QLabel*>(widget)) {
                row << label->text();
            } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
                row << button->text();
                // Slot 1 is "+", slot 0 takes any other button. A wrong text would still be
                // caught, as it also goes into the row compared below.
                step[button->text() == QStringLiteral("+") ? 1 : 0] = button;
                EXPECT_EQ(button->size(), QSize(40, 40));
            }
        }
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(c.spin->minimumHeight(), 40);
        EXPECT_TRUE(c.spin->alignment() & Qt::AlignHCenter);
        ASSERT_TRUE(step[0] != nullptr && step[1] != nullptr);
        // The trim field starts disabled, and click() does nothing on a disabled button, so the
        // field is enabled first. The value 10 lies within both ranges; one step up gives 11 and
        // two down give 9.
        c.spin->setEnabled(true);
        c.spin->setValue(10);
        step[1]->click();
        EXPECT_EQ(c.spin->value(), 11);
        step[0]->click();
        step[0]->click();
        EXPECT_EQ(c.spin->value(), 9);
        // A disabled field takes its step buttons with it.
        c.spin->setEnabled(false);
        EXPECT_FALSE(step[0]->isEnabled());
        EXPECT_FALSE(step[1]->isEnabled());
        c.spin->setEnabled(true);
        EXPECT_TRUE(step[1]->isEnabled());
    }
    // The trim fields start disabled, as no image is selected: so do their buttons.
    EXPECT_FALSE(window.spin_x->isEnabled());
    // children() also returns the layout and the other widgets, so the cast picks out the buttons.
    for (QObject* child : window.spin_x->parentWidget()->children()) {
        if (auto* button = qobject_cast<QPushButton*>(child)) {
            EXPECT_FALSE(button->isEnabled());
        }
    }
}

// The expected label heights fit 18 per line plus 14, held between 74 and 180: 3 lines give 68,
// raised to 74; 4 give 86; 9 give 176; 10 give 194, cut to 180. The box minimum fits the label
// height plus 56 but not below 170: 86 + 56 = 142 becomes 170, and 176 + 56 = 232.
TEST(MainPageInformation, ResultLabelAndBoxFollowTheNumberOfLines) {
    MainWindow window;
    struct Case {
        int lines;
        int label_height;
        int box_minimum;
    };
    for (const Case& c : {Case{1, 74, 170}, Case{3, 74, 170}, Case{4, 86, 170}, Case{9, 176, 232},
                          Case{10, 180, 236}, Case{14, 180, 236}}) {
        SCOPED_TRACE(c.lines);
        window.show_information_lines(numbered_lines(c.lines));
        EXPECT_EQ(window.lbl_result_summary->minimumHeight(), c.label_height);
        EXPECT_EQ(window.lbl_result_summary->maximumHeight(), c.label_height);
        EXPECT_EQ(window.result_box->minimumHeight(), c.box_minimum);
        // Only the minimum follows the text; the maximum stays open so that the layout can still
        // stretch the box.
        EXPECT_EQ(window.result_box->maximumHeight(), QWIDGETSIZE_MAX);
        EXPECT_FALSE(window.lbl_result_summary->isHidden());
    }

    // Empty lines are left out; nothing left hides the label.
    window.show_information_lines({QString(), QStringLiteral("a"), QString(), QStringLiteral("b")});
    EXPECT_EQ(window.lbl_result_summary->text(), "a\nb");
    // A list that holds nothing but an empty line counts as no result, and the box goes back to
    // its empty minimum.
    window.show_information_lines({QString()});
    EXPECT_TRUE(window.lbl_result_summary->isHidden());
    EXPECT_EQ(window.result_box->minimumHeight(), 160);

    // Outer white space is removed before the text is shown. The estimate lifts the box to the
    // same 170 that a short result does.
    window.set_quality_estimate_text(QStringLiteral("  想定容量  \n"));
    EXPECT_EQ(window.lbl_quality_estimate->text(), "想定容量");
    EXPECT_EQ(window.result_box->minimumHeight(), 170);
    // Blank text is treated as no estimate, so the label hides instead of showing an empty area.
    window.set_quality_estimate_text(QStringLiteral("   "));
    EXPECT_TRUE(window.lbl_quality_estimate->isHidden());
    EXPECT_EQ(window.result_box->minimumHeight(), 160);
}

// Both labels share one box. Once a result is shown it blocks estimates until
// reset_conversion_feedback() is called.
TEST(MainPageInformation, ResultWinsOverTheEstimateUntilReset) {
    MainWindow window;
    window.set_quality_estimate_text(QStringLiteral("想定容量 1"));
    EXPECT_FALSE(window.lbl_quality_estimate->isHidden());

    window.show_information_lines({QStringLiteral("変換結果: 変換 1枚 / 失敗 0枚")});
    EXPECT_TRUE(window.lbl_quality_estimate->isHidden());
    // The text is emptied as well as hidden, so an old estimate cannot reappear when the label is
    // next shown.
    EXPECT_TRUE(window.lbl_quality_estimate->text().isEmpty());

    // An estimate arriving while a result is shown is dropped at once.
    window.set_quality_estimate_text(QStringLiteral("想定容量 2"));
    EXPECT_TRUE(window.lbl_quality_estimate->isHidden());
    EXPECT_TRUE(window.lbl_quality_estimate->text().isEmpty());
    EXPECT_FALSE(window.lbl_result_summary->isHidden());
    EXPECT_FALSE(window.result_box->isHidden());

    window.reset_conversion_feedback();
    EXPECT_TRUE(window.lbl_result_summary->isHidden());
    // The label is back at 74, its height for up to three lines.
    EXPECT_EQ(window.lbl_result_summary->maximumHeight(), 74);
    window.set_quality_estimate_text(QStringLiteral("想定容量 3"));
    EXPECT_FALSE(window.lbl_quality_estimate->isHidden());
    EXPECT_EQ(window.lbl_quality_estimate->text(), "想定容量 3");
}

TEST(MainPageHeights, ManyRequestsInOnePassRunOneSynchronisation) {
    MainWindow window;
    drain_events();
    // Building the page queues a run of its own. It must be finished before counting starts, or it
    // would be mixed up with the requests below.
    ASSERT_FALSE(window._action_box_height_sync_pending);
    const int before = window._action_box_height_sync_count;
    EXPECT_GE(before, 1);  // the page asks for one when it is built

    // Mixes direct requests with resize events for the lower panel. sendEvent() delivers at once,
    // so all of them arrive before the event loop turns and can be merged into one run.
    for (int i = 0; i < 10; ++i) {
        window._request_action_box_height_sync();
        QResizeEvent resize(QSize(800 + i, 300), QSize(800, 300));
        QCoreApplication::sendEvent(window.preview_lower_panel, &resize);
    }
    EXPECT_EQ(window._action_box_height_sync_count, before);  // queued, not run inline
    EXPECT_TRUE(window._action_box_height_sync_pending);
    drain_events();
    // Exactly one more also shows that the run did not trigger another through the heights it set,
    // as that would have been counted during the drain.
    EXPECT_EQ(window._action_box_height_sync_count, before + 1);
}

// The input box and the trim column share grid row 1 and must be equally high, so text that makes
// one grow has to raise the other too.
TEST(MainPageHeights, InputBoxAndTrimColumnGrowTogether) {
    MainWindow window;
    window.resize(1600, 1000);
    // The window is sized and shown first so that the layouts hand out real widths, on which the
    // height of wrapped text depends.
    window.show();
    drain_events();
    const int row_before = window.input_box->maximumHeight();
    EXPECT_GE(row_before, 104);
    EXPECT_EQ(window.trim_column->maximumHeight(), row_before);
    EXPECT_EQ(window.action_grid->rowMinimumHeight(1), row_before);
    EXPECT_GE(window.output_box->height(), 70);
    EXPECT_GE(window.convert_box->minimumHeight(), window._convert_box_minimum_height());

    QString long_path;
    for (int i = 0; i < 30; ++i)
        long_path += QStringLiteral("/とても長いフォルダ名の階層%1").arg(i);
    window.lbl_input_dir_1->setText(long_path);
    window.lbl_input_dir_2->setText(long_path);
    // The labels were changed directly, so the test asks for the synchronisation itself.
    window._request_action_box_height_sync();
    drain_events();
    const int row_after = window.input_box->maximumHeight();
    EXPECT_GT(row_after, row_before);
    // Minimum and maximum are equal on both widgets, so each is fixed at the row height.
    EXPECT_EQ(window.input_box->minimumHeight(), row_after);
    EXPECT_EQ(window.trim_column->minimumHeight(), row_after);
    EXPECT_EQ(window.trim_column->maximumHeight(), row_after);
    EXPECT_EQ(window.action_grid->rowMinimumHeight(1), row_after);
}

// _convert_box_minimum_height() is worked out anew on each call, so the differences can be read
// without draining events.
TEST(MainPageHeights, ConversionBoxMinimumCountsItsVisibleParts) {
    MainWindow window;
    const int with_all = window._convert_box_minimum_height();
    window.btn_open_saved_files->hide();
    const int without_button = window._convert_box_minimum_height();
    // A hidden button gives back its own height and also the one layout gap that came with it.
    EXPECT_EQ(with_all - without_button, window.btn_open_saved_files->sizeHint().height() +
                                             window.convert_box->layout()->spacing());
    window.show_information_lines(numbered_lines(10));  // box minimum 236 instead of 160
    // The result box is counted with its current minimum height, so ten lines add 236 - 160 = 76.
    EXPECT_EQ(window._convert_box_minimum_height() - without_button, 236 - 160);
}

}  // namespace
