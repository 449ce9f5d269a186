/*
 * Builds the real main window without a stub and checks its main page: the widget tree and texts,
 * the initial states, the information box and the heights of the flow boxes. A lookup struct finds
 * the widgets by name and counts those it can't find, and each test asserts that the lookup was
 * complete before it uses a pointer. Most checks read properties that change directly in the call.
 * The alignment of heights is different: it runs as a queued call, so those tests show the window
 * and process events before they compare sizes.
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
#include <algorithm>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "convert/conversion.h"
#include "intake/folders.h"
#include "preview/line_crop_view.h"
#include "recording_dialogs.h"
#include "ui/busy_flow_button.h"
#include "ui/stable_hover_line_edit.h"
#include "ui/theme.h"
#include "ui/theme_style.h"
#include "window_widgets.h"
#include "event_drain.h"

namespace {

// Numbers the lines from 1, so no line is empty and the count given is the count displayed. A
// count of 0 gives an empty list.
QStringList numbered_lines(int count) {
    QStringList lines;
    for (int i = 1; i <= count; ++i) lines << QStringLiteral("行 %1").arg(i);
    return lines;
}

// The widgets of the main page the tests look at, found by name.
struct MainPage {
    // The widget fields have their initialisers run before this body, so the panel and the output
    // box are already looked up here. The grid is recognised by its content, since indexOf gives
    // -1 for a layout that doesn't hold the box directly.
    explicit MainPage(MainWindow& window) : _window(window) {
        // The grid under the preview is the layout of the lower panel that holds the output box.
        if (preview_lower_panel != nullptr) {
            for (QGridLayout* grid : preview_lower_panel->findChildren<QGridLayout*>()) {
                if (grid->indexOf(output_box) >= 0) action_grid = grid;
            }
        }
    }

    // Every widget was found.
    bool complete() const { return _missing == 0 && action_grid != nullptr; }

  private:
    // Looks up one widget and counts a failure instead of stopping, so that the constructor
    // finishes and complete() can report the result to the test.
    template <typename T = QWidget>
    T* named(const char* name) {
        T* widget = find_widget<T>(_window, name);
        _missing += widget == nullptr ? 1 : 0;
        return widget;
    }

    // This and the counter must stay declared above the widget fields. Members are initialised in
    // order of declaration, and each named() call uses both; below them, the counter would be
    // reset after the lookups had counted.
    MainWindow& _window;
    int _missing = 0;

  public:
    LineCropView* const preview = named<LineCropView>("preview");
    QWidget* const preview_lower_panel = named("previewLowerPanel");
    QGroupBox* const output_box = named<QGroupBox>("output_box");
    QGroupBox* const input_box = named<QGroupBox>("input_box");
    QGroupBox* const trim_action_box = named<QGroupBox>("trim_action_box");
    QGroupBox* const convert_box = named<QGroupBox>("convert_box");
    QGroupBox* const result_box = named<QGroupBox>("result_box");
    QGroupBox* const trim_box = named<QGroupBox>("trim_box");
    QGroupBox* const file_list_box = named<QGroupBox>("file_list_box");
    QWidget* const trim_column = named("trim_column");
    QWidget* const trim_panel = named("trim_panel");
    QSplitter* const right_splitter = named<QSplitter>("right_splitter");
    QLabel* const lbl_flow_arrow_1 = named<QLabel>("lbl_flow_arrow_1");
    QLabel* const lbl_flow_arrow_2 = named<QLabel>("lbl_flow_arrow_2");
    QLabel* const lbl_output_suffix = named<QLabel>("lbl_output_suffix");
    QLabel* const lbl_input_hint = named<QLabel>("lbl_input_hint");
    QLabel* const lbl_trim_hint = named<QLabel>("lbl_trim_hint");
    QLabel* const lbl_trim_app_title = named<QLabel>("lbl_trim_app_title");
    QLabel* const lbl_convert_hint = named<QLabel>("lbl_convert_hint");
    QLabel* const lbl_quality_estimate = named<QLabel>("lbl_quality_estimate");
    QLabel* const lbl_result_summary = named<QLabel>("lbl_result_summary");
    QLabel* const lbl_input_dir_1 = named<QLabel>("lbl_input_dir_1");
    QLabel* const lbl_input_dir_2 = named<QLabel>("lbl_input_dir_2");
    QPushButton* const btn_choose_output = named<QPushButton>("btn_choose_output");
    QPushButton* const btn_open_input_1 = named<QPushButton>("btn_open_input_1");
    QPushButton* const btn_open_input_2 = named<QPushButton>("btn_open_input_2");
    QPushButton* const btn_check_all_files = named<QPushButton>("btn_check_all_files");
    QPushButton* const btn_paste_files = named<QPushButton>("btn_paste_files");
    QPushButton* const btn_remove_checked_files = named<QPushButton>("btn_remove_checked_files");
    QPushButton* const btn_rotate_ccw = named<QPushButton>("btn_rotate_ccw");
    QPushButton* const btn_rotate_cw = named<QPushButton>("btn_rotate_cw");
    QPushButton* const btn_confirm_crop = named<QPushButton>("btn_confirm_crop");
    QPushButton* const btn_reset_crop = named<QPushButton>("btn_reset_crop");
    BusyFlowButton* const btn_convert = named<BusyFlowButton>("btn_convert");
    QPushButton* const btn_open_saved_files = named<QPushButton>("btn_open_saved_files");
    QSpinBox* const spin_quality = named<QSpinBox>("spin_quality");
    QSpinBox* const spin_x = named<QSpinBox>("spin_x");
    QSpinBox* const spin_y = named<QSpinBox>("spin_y");
    QSpinBox* const spin_w = named<QSpinBox>("spin_w");
    QSpinBox* const spin_h = named<QSpinBox>("spin_h");
    StableHoverLineEdit* const edit_title = named<StableHoverLineEdit>("edit_title");
    // The one pointer not looked up by name. The constructor body sets it, and complete() checks
    // it separately because the counter doesn't cover it.
    QGridLayout* action_grid = nullptr;
};

// Both input folders set to a deep folder, their labels in a font big enough to make them taller
// (a long folder alone no longer does: its label stays one line, shortened in the middle).
void edit_long_input_dirs(MainWindow& window) {
    for (const char* name : {"lbl_input_dir_1", "lbl_input_dir_2"}) {
        auto* label = find_widget<QLabel>(window, name);
        QFont font = label->font();
        // Three times the font size makes the labels need more height, which is what forces the
        // input box to grow.
        font.setPointSizeF(font.pointSizeF() * 3);
        label->setFont(font);
    }
    std::string long_path;
    for (int i = 0; i < 30; ++i) {
        long_path += QStringLiteral("/とても長いフォルダ名の階層%1").arg(i).toStdString();
    }
    // Starts from a copy of the current settings, so that just the two input folders change. Both
    // slots are also marked as set by the user, and a single apply at the end hands them over
    // together.
    pictorelle::FolderSettings folders = window.folders().settings();
    for (int slot = 0; slot < 2; ++slot) {
        folders.input_dirs[slot] = long_path;
        folders.input_dir_user_set[slot] = true;
    }
    window.folders().apply_settings(folders);
}

// Counts the queued calls the window runs: each pass of the flow boxes' height alignment is one.
class QueuedCallCounter : public QObject {
  public:
    // The watched object has to outlive this counter, because the destructor calls it to remove
    // the filter. In the test the counter is declared after the window and so goes first.
    explicit QueuedCallCounter(QObject* watched) : _watched(watched) {
        watched->installEventFilter(this);
    }
    ~QueuedCallCounter() override { _watched->removeEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // MetaCall is the event behind a queued slot or method call. The filter counts any such
        // call delivered to the watched object, so the window must have no other queued work when
        // the counting starts.
        if (event->type() == QEvent::MetaCall) ++count;
        // Returning false passes the event on; returning true would swallow the call being
        // counted.
        return false;
    }

  private:
    QObject* _watched;
};

TEST(MainPageLayout, BuildsTheTreeWithItsTextsAndPlaces) {
    MainWindow window;
    const MainPage page(window);
    ASSERT_TRUE(page.complete());
    ASSERT_NE(page.preview, nullptr);
    // Low enough for a 768 px high screen; the picture gets all the height the boxes leave.
    EXPECT_GE(page.preview->minimumHeight(), 300);
    EXPECT_EQ(page.preview->frameShape(), QFrame::NoFrame);

    struct Box {
        QGroupBox* box;
        const char* title;
    };
    for (const Box& b : {Box{page.output_box, "出力"}, Box{page.input_box, "入力"},
                         Box{page.trim_action_box, "トリミング"}, Box{page.convert_box, "WebP変換"},
                         Box{page.result_box, "インフォメーション"},
                         Box{page.trim_box, "トリミング（数値微調整）"},
                         Box{page.file_list_box, "画像ファイルリスト"}}) {
        SCOPED_TRACE(b.title);
        ASSERT_NE(b.box, nullptr);
        EXPECT_EQ(b.box->title(), QString::fromUtf8(b.title));
    }
    // The four boxes of the work flow, in reading order, and nothing else.
    QList<QGroupBox*> flow_boxes;
    // Boxes are recognised by a dynamic property. On a box without it the property is an invalid
    // QVariant, which reads as false, so a box has to opt in. Comparing the whole list also
    // catches an extra box or a changed order.
    for (QGroupBox* box : window.findChildren<QGroupBox*>()) {
        if (box->property("flowBox").toBool()) flow_boxes << box;
    }
    EXPECT_EQ(flow_boxes, (QList<QGroupBox*>{page.output_box, page.input_box, page.trim_action_box,
                                             page.convert_box}));
    EXPECT_EQ(page.output_box->property("compactFlow").toString(), "ultraCompact");
    EXPECT_EQ(page.convert_box->property("compactFlow").toString(), "titleSafe");

    struct Text {
        QWidget* widget;
        const char* text;
    };
    // The convert button passes the first cast too, being a QPushButton. Whatever is not a button
    // is taken to be a QLabel, so an entry of another type would dereference null.
    const auto text_of = [](QWidget* widget) {
        if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
        return qobject_cast<QLabel*>(widget)->text();
    };
    for (const Text& t :
         {Text{page.btn_choose_output, "保存先を変更"}, Text{page.lbl_output_suffix, ".webp"},
          Text{page.lbl_input_hint, "① 画像を追加する場所を選びます"},
          // Linux has no Explorer.
          Text{page.btn_open_input_1, "入力先1を開く"},
          Text{page.btn_open_input_2, "入力先2を開く"},
          Text{page.lbl_trim_hint, "② 必要な画像だけ整えます"}, Text{page.btn_rotate_ccw, "↺ 90°"},
          Text{page.btn_rotate_cw, "↻ 90°"}, Text{page.btn_confirm_crop, "トリミング開始"},
          Text{page.btn_reset_crop, "元画像に戻す"},
          Text{page.lbl_trim_app_title, "Pictorelle Ver.1.0"},
          Text{page.lbl_convert_hint, "③ 保存済み設定でまとめて変換します"},
          Text{page.btn_convert, "変換する"}, Text{page.btn_open_saved_files, "保存ファイルを確認"},
          Text{page.lbl_flow_arrow_1, "→"}, Text{page.lbl_flow_arrow_2, "→"}}) {
        SCOPED_TRACE(t.text);
        ASSERT_NE(t.widget, nullptr);
        EXPECT_EQ(text_of(t.widget), QString::fromUtf8(t.text));
    }

    // Grid places: output across the top, input → trim → conversion below, conversion on the right.
    QGridLayout* grid = page.action_grid;
    // Returns the place as row, column, row span and column span, the order used in the expected
    // values below.
    const auto cell = [grid](QWidget* widget) {
        int row = -1, column = -1, row_span = 0, column_span = 0;
        grid->getItemPosition(grid->indexOf(widget), &row, &column, &row_span, &column_span);
        return std::vector<int>{row, column, row_span, column_span};
    };
    // The output box fills columns 0 to 3 of row 0 and stops there, because the conversion box
    // takes column 4 in both rows.
    EXPECT_EQ(cell(page.output_box), (std::vector<int>{0, 0, 1, 4}));
    EXPECT_EQ(cell(page.input_box), (std::vector<int>{1, 0, 1, 1}));
    EXPECT_EQ(cell(page.lbl_flow_arrow_1), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(cell(page.trim_column), (std::vector<int>{1, 2, 1, 1}));
    EXPECT_EQ(cell(page.lbl_flow_arrow_2), (std::vector<int>{1, 3, 1, 1}));
    EXPECT_EQ(cell(page.convert_box), (std::vector<int>{0, 4, 2, 1}));
    // The three box columns share the spare width equally. The arrow columns have no stretch, so
    // extra width does not go to them while the others can take it.
    for (int column : {0, 2, 4}) EXPECT_EQ(grid->columnStretch(column), 4);
    for (int column : {1, 3}) EXPECT_EQ(grid->columnStretch(column), 0);

    // The list sits above the trim fields in the right-hand splitter.
    ASSERT_NE(page.right_splitter, nullptr);
    EXPECT_EQ(page.right_splitter->indexOf(page.file_list_box), 0);
    EXPECT_EQ(page.right_splitter->indexOf(page.trim_panel), 1);
    // The user can narrow either part with the handle but can't drag it away to nothing.
    EXPECT_FALSE(page.right_splitter->childrenCollapsible());
}

TEST(MainPageLayout, ControlsStartWithTheirRangesPropertiesAndStates) {
    MainWindow window;
    const MainPage page(window);
    ASSERT_TRUE(page.complete());
    EXPECT_EQ(page.spin_quality->minimum(), 1);
    EXPECT_EQ(page.spin_quality->maximum(), 100);
    EXPECT_EQ(page.spin_quality->value(), 85);
    EXPECT_EQ(page.spin_quality->width(), 56);
    EXPECT_EQ(page.spin_quality->property("customTooltipText").toString(),
              "数値入力または - / + ボタンで品質を変更できます。");
    EXPECT_EQ(page.btn_choose_output->property("customTooltipText").toString(),
              "WebPの保存先フォルダを変更します。");

    struct Range {
        QSpinBox* spin;
        int minimum;
    };
    // A crop is at least 2 pixels wide and high, the same limit at which LineCropView stops a
    // dragged left edge, so width and height start at 2 and the position at 0.
    for (const Range& r : {Range{page.spin_x, 0}, Range{page.spin_y, 0}, Range{page.spin_w, 2},
                           Range{page.spin_h, 2}}) {
        EXPECT_EQ(r.spin->minimum(), r.minimum);
        EXPECT_EQ(r.spin->maximum(), 50000);
        // The dash stands in for the lowest value, so this also shows that the fields start at
        // their minimum.
        EXPECT_EQ(r.spin->text(), "-");  // the minimum reads as "no value"
        EXPECT_FALSE(r.spin->isEnabled());
    }
    for (QPushButton* button :
         {page.btn_rotate_ccw, page.btn_rotate_cw, page.btn_confirm_crop, page.btn_reset_crop}) {
        // None of these has anything to act on before an image is selected.
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    }
    for (QPushButton* button : {page.btn_rotate_ccw, page.btn_rotate_cw}) {
        EXPECT_TRUE(button->property("rotateHover").toBool());
    }
    // The cast brings the convert button to the type of the other entries, which the list in the
    // loop needs.
    for (QPushButton* button :
         {page.btn_choose_output, page.btn_open_input_1, page.btn_open_input_2,
          page.btn_check_all_files, page.btn_paste_files, page.btn_remove_checked_files,
          page.btn_confirm_crop, page.btn_reset_crop, static_cast<QPushButton*>(page.btn_convert),
          page.btn_open_saved_files}) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_TRUE(button->property("mainHoverOutline").toBool());
        // With this attribute Qt repaints the button when the pointer enters or leaves; an outline
        // drawn on hover depends on that repaint.
        EXPECT_TRUE(button->testAttribute(Qt::WA_Hover));
    }

    EXPECT_EQ(page.edit_title->placeholderText(), "出力ファイル名を入力");
    EXPECT_TRUE(page.edit_title->isClearButtonEnabled());
    // No title yet: the field asks for one and the button cannot start a run.
    const TitleStyles styles = title_styles(window.theme().name(), false);
    // The expected style sheets come from the same function for the current theme, so the test
    // follows a change of colours and checks just which of the two states is applied.
    EXPECT_EQ(page.edit_title->styleSheet(), styles.required);
    EXPECT_FALSE(page.btn_convert->isEnabled());
    // A slash does not make the title unusable: the text still counts and the button is enabled at
    // once, without a turn of the event loop.
    page.edit_title->setText(QStringLiteral("旅行 5/12"));
    EXPECT_EQ(page.edit_title->styleSheet(), styles.normal);
    EXPECT_TRUE(page.btn_convert->isEnabled());
    // Text alone is not enough. Spaces and asterisks leave no usable title, so the field goes back
    // to the state it has when empty.
    page.edit_title->setText(QStringLiteral("  ***  "));
    EXPECT_FALSE(page.btn_convert->isEnabled());
    EXPECT_EQ(page.edit_title->styleSheet(), styles.required);

    EXPECT_EQ(page.btn_convert->property("flowThemeName").toString(), window.theme().name());
    // isHidden is the right question here. The window is never shown in this test, so isVisible
    // would be false for every widget in it and prove nothing.
    EXPECT_TRUE(page.lbl_quality_estimate->isHidden());
    EXPECT_TRUE(page.lbl_result_summary->isHidden());
    // 48 high, or more when three lines of the font need it.
    const int estimate_height = page.lbl_quality_estimate->maximumHeight();
    // Minimum and maximum are equal, so the label has a fixed height and an estimate that appears
    // later doesn't change its size.
    EXPECT_EQ(page.lbl_quality_estimate->minimumHeight(), estimate_height);
    EXPECT_GE(estimate_height, 48);
    // An estimate of three lines in the label's own font. It is measured in a rectangle far larger
    // than needed and without word wrap, so the height is that of exactly three lines whatever
    // font the system supplies.
    const QString three_lines =
        QStringLiteral("想定容量(品質85)\n元画像 1.0 MB → 約 1.0 MB\n約 0.0% 削減");
    EXPECT_GE(estimate_height, QFontMetrics(page.lbl_quality_estimate->font())
                                   .boundingRect(QRect(0, 0, 4000, 4000), 0, three_lines)
                                   .height());
    // The minimum while the box shows no text; later tests see it rise to 170 and more.
    EXPECT_EQ(page.result_box->minimumHeight(), 160);
}

// The number, its unit right after it, then "-" and "+" side by side; the buttons step the value.
TEST(MainPageLayout, SpinControlsReadNumberUnitThenStepButtons) {
    MainWindow window;
    const MainPage page(window);
    ASSERT_TRUE(page.complete());
    struct Case {
        QSpinBox* spin;
        QStringList row;
    };
    // The quality row has a unit label between number and buttons and the width row has none, so
    // both forms of the control are covered.
    for (const Case& c : {Case{page.spin_quality, {"spin", "%", "-", "+"}},
                          Case{page.spin_w, {"spin", "-", "+"}}}) {
        SCOPED_TRACE(c.row.join(' ').toStdString());
        const QLayout* layout = c.spin->parentWidget()->layout();
        ASSERT_NE(layout, nullptr);
        QStringList row;
        // Index 0 takes the minus button and index 1 the plus button.
        QPushButton* step[2] = {nullptr, nullptr};
        for (int i = 0; i < layout->count(); ++i) {
            // Null for spacers and nested layouts. Both casts then give null as well, so such
            // items are passed over.
            QWidget* widget = layout->itemAt(i)->widget();
            if (widget == c.spin) {
                row << QStringLiteral("spin");
            } else if (auto* label = qobject_cast<QLabel*>(widget)) {
                row << label->text();
            } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
                row << button->text();
                step[button->text() == QStringLiteral("+") ? 1 : 0] = button;
                EXPECT_EQ(button->size(), QSize(40, 40));
            }
        }
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(c.spin->minimumHeight(), 40);
        EXPECT_TRUE(c.spin->alignment() & Qt::AlignHCenter);
        // Stops the test here if a button is missing, since both are clicked below.
        ASSERT_TRUE(step[0] != nullptr && step[1] != nullptr);
        // The width field starts disabled, and click() does nothing on a disabled button, so the
        // steps need this first.
        c.spin->setEnabled(true);
        c.spin->setValue(10);
        step[1]->click();
        EXPECT_EQ(c.spin->value(), 11);
        step[0]->click();
        step[0]->click();
        // From 11 two clicks lead to 9, so each click moves by exactly one. 10 was chosen inside
        // both ranges, 1 to 100 and 2 to 50000, which keeps the limits out of play.
        EXPECT_EQ(c.spin->value(), 9);
        // A disabled field takes its step buttons with it.
        c.spin->setEnabled(false);
        // The buttons follow the field inside the same call; no events are processed in between.
        EXPECT_FALSE(step[0]->isEnabled());
        EXPECT_FALSE(step[1]->isEnabled());
        c.spin->setEnabled(true);
        EXPECT_TRUE(step[1]->isEnabled());
    }
    // The trim fields start disabled, as no image is selected: so do their buttons.
    EXPECT_FALSE(page.spin_x->isEnabled());
    // Goes through the children of the field's container, so it reaches the buttons without
    // relying on their place in the row.
    for (QObject* child : page.spin_x->parentWidget()->children()) {
        if (auto* button = qobject_cast<QPushButton*>(child)) {
            EXPECT_FALSE(button->isEnabled());
        }
    }
}

TEST(MainPageInformation, ResultLabelAndBoxFollowTheNumberOfLines) {
    MainWindow window;
    const MainPage page(window);
    ASSERT_TRUE(page.complete());
    struct Case {
        int lines;
        int label_height;
        int box_minimum;
    };
    // The label heights fit 18 per line plus 14, held between 74 and 180: 3 lines give 68 and are
    // raised to 74, 4 give 86, 9 give 176, and 10 would give 194 and stop at 180. The box adds 56
    // to the label and is never below 170: 86 + 56 = 142 is raised to 170, while 176 + 56 = 232
    // stands.
    for (const Case& c : {Case{1, 74, 170}, Case{3, 74, 170}, Case{4, 86, 170}, Case{9, 176, 232},
                          Case{10, 180, 236}, Case{14, 180, 236}}) {
        SCOPED_TRACE(c.lines);
        // Each call replaces the lines before it, so one window serves the whole table.
        window.conversion().show_information_lines(numbered_lines(c.lines));
        EXPECT_EQ(page.lbl_result_summary->minimumHeight(), c.label_height);
        EXPECT_EQ(page.lbl_result_summary->maximumHeight(), c.label_height);
        EXPECT_EQ(page.result_box->minimumHeight(), c.box_minimum);
        // Only the minimum is set; the box may still take more height when the layout has it to
        // give.
        EXPECT_EQ(page.result_box->maximumHeight(), QWIDGETSIZE_MAX);
        EXPECT_FALSE(page.lbl_result_summary->isHidden());
    }

    // Empty lines are left out; nothing left hides the label.
    window.conversion().show_information_lines(
        {QString(), QStringLiteral("a"), QString(), QStringLiteral("b")});
    EXPECT_EQ(page.lbl_result_summary->text(), "a\nb");
    window.conversion().show_information_lines({QString()});
    EXPECT_TRUE(page.lbl_result_summary->isHidden());
    // The minimum drops back from 170 to 160 when the last text goes, so an earlier result leaves
    // no gap behind.
    EXPECT_EQ(page.result_box->minimumHeight(), 160);

    window.conversion().set_quality_estimate_text(QStringLiteral("  想定容量  \n"));
    // White space around the text is trimmed before it is shown. Text made of nothing else
    // therefore counts as none and hides the label, as the next call shows.
    EXPECT_EQ(page.lbl_quality_estimate->text(), "想定容量");
    EXPECT_EQ(page.result_box->minimumHeight(), 170);
    window.conversion().set_quality_estimate_text(QStringLiteral("   "));
    EXPECT_TRUE(page.lbl_quality_estimate->isHidden());
    EXPECT_EQ(page.result_box->minimumHeight(), 160);
}

TEST(MainPageInformation, ResultWinsOverTheEstimateUntilReset) {
    MainWindow window;
    const MainPage page(window);
    ASSERT_TRUE(page.complete());
    window.conversion().set_quality_estimate_text(QStringLiteral("想定容量 1"));
    EXPECT_FALSE(page.lbl_quality_estimate->isHidden());

    window.conversion().show_information_lines({QStringLiteral("変換結果: 変換 1枚 / 失敗 0枚")});
    EXPECT_TRUE(page.lbl_quality_estimate->isHidden());
    // The estimate is erased, not just hidden, so it can't reappear when the result is removed.
    EXPECT_TRUE(page.lbl_quality_estimate->text().isEmpty());

    // An estimate arriving while a result is shown is dropped at once.
    window.conversion().set_quality_estimate_text(QStringLiteral("想定容量 2"));
    EXPECT_TRUE(page.lbl_quality_estimate->isHidden());
    EXPECT_TRUE(page.lbl_quality_estimate->text().isEmpty());
    EXPECT_FALSE(page.lbl_result_summary->isHidden());
    EXPECT_FALSE(page.result_box->isHidden());

    // Ends the precedence of the result. Until this call estimates are discarded; after it the
    // next one is shown again.
    window.conversion().reset_conversion_feedback();
    EXPECT_TRUE(page.lbl_result_summary->isHidden());
    // The label is back at its smallest height even though it is hidden, so the height of an
    // earlier long result isn't carried over.
    EXPECT_EQ(page.lbl_result_summary->maximumHeight(), 74);
    window.conversion().set_quality_estimate_text(QStringLiteral("想定容量 3"));
    EXPECT_FALSE(page.lbl_quality_estimate->isHidden());
    EXPECT_EQ(page.lbl_quality_estimate->text(), "想定容量 3");
}

TEST(MainPageHeights, ManyRequestsInOnePassRunOneSynchronisation) {
    MainWindow window;
    const MainPage page(window);
    ASSERT_TRUE(page.complete());
    // The page asks for one pass when it is built; it runs from the event loop.
    EXPECT_EQ(page.input_box->maximumHeight(), QWIDGETSIZE_MAX);
    window.resize(1600, 1000);
    window.show();
    // Also runs the pass requested when the page was built. Left in the queue, it would be counted
    // with the burst below.
    drain_events();
    // The pass sets minimum and maximum to the same value, so the maximum is the row height it
    // chose. Before the first pass it was QWIDGETSIZE_MAX.
    const int row_before = page.input_box->maximumHeight();
    EXPECT_GE(row_before, 104);
    EXPECT_EQ(page.input_box->minimumHeight(), row_before);

    // The trim column out of line with the input box, for a pass to put right.
    page.trim_column->setFixedHeight(row_before - 20);

    // New folder labels and a run of resizes of the panel under the preview each ask again.
    QueuedCallCounter passes(&window);
    edit_long_input_dirs(window);
    for (int i = 0; i < 10; ++i) {
        // Made by hand and sent directly, so the panel keeps its real size while its handlers see
        // ten different widths. Each one is a separate reason to ask for a pass.
        QResizeEvent resize(QSize(800 + i, 300), QSize(800, 300));
        QCoreApplication::sendEvent(page.preview_lower_panel, &resize);
    }
    // Queued, not run inline.
    EXPECT_EQ(passes.count, 0);
    // The mismatch of 20 pixels made above is still there, which confirms from the outside that no
    // pass has run yet.
    EXPECT_EQ(page.trim_column->maximumHeight(), row_before - 20);
    // What the burst queued is one pass, run after the layout requests posted before it. (The
    // layout the pass changes may ask for another one later; that is not part of the burst.)
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Delivers just the queued calls of the window. drain_events would also run a pass asked for
    // by the layout afterwards, and the count could then exceed one.
    QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);
    EXPECT_EQ(passes.count, 1);
    // The pass has undone the mismatch by giving the column the height of the input box.
    EXPECT_EQ(page.trim_column->maximumHeight(), page.input_box->maximumHeight());
    EXPECT_GE(page.trim_column->maximumHeight(), row_before);
    // Once the layout has followed, the row has grown for the long labels.
    drain_events();
    // This needs the full drain: the larger labels raise the row only after the layout has taken
    // in their new size hints.
    EXPECT_GT(page.input_box->maximumHeight(), row_before);
    EXPECT_EQ(page.trim_column->maximumHeight(), page.input_box->maximumHeight());
}

TEST(MainPageHeights, InputBoxAndTrimColumnGrowTogether) {
    MainWindow window;
    const MainPage page(window);
    ASSERT_TRUE(page.complete());
    window.resize(1600, 1000);
    window.show();
    drain_events();
    const int row_before = page.input_box->maximumHeight();
    EXPECT_GE(row_before, 104);
    EXPECT_EQ(page.trim_column->maximumHeight(), row_before);
    // Input box and trim column share row 1 of the grid. Its minimum height carries the same
    // number, so the layout can't squeeze the row below the boxes.
    EXPECT_EQ(page.action_grid->rowMinimumHeight(1), row_before);
    EXPECT_GE(page.output_box->height(), 70);
    // The minimum may be larger than the computed one but not smaller, or the parts of the
    // conversion box would be cut off.
    EXPECT_GE(page.convert_box->minimumHeight(), window.conversion().convert_box_minimum_height());

    edit_long_input_dirs(window);
    drain_events();
    const int row_after = page.input_box->maximumHeight();
    // Strictly greater: an equal height would satisfy the comparisons below without showing that
    // the row had reacted to the larger labels.
    EXPECT_GT(row_after, row_before);
    EXPECT_EQ(page.input_box->minimumHeight(), row_after);
    EXPECT_EQ(page.trim_column->minimumHeight(), row_after);
    EXPECT_EQ(page.trim_column->maximumHeight(), row_after);
    EXPECT_EQ(page.action_grid->rowMinimumHeight(1), row_after);
}

TEST(MainPageHeights, ConversionBoxMinimumCountsItsVisibleParts) {
    MainWindow window;
    const MainPage page(window);
    ASSERT_TRUE(page.complete());
    const int with_all = window.conversion().convert_box_minimum_height();
    page.btn_open_saved_files->hide();
    const int without_button = window.conversion().convert_box_minimum_height();
    // A hidden part gives back its own height and the one layout gap that went with it, so the
    // result leaves no double spacing.
    EXPECT_EQ(with_all - without_button, page.btn_open_saved_files->sizeHint().height() +
                                             page.convert_box->layout()->spacing());
    // The button stays hidden, so the value measured without it is the baseline for the second
    // difference.
    window.conversion().show_information_lines(
        numbered_lines(10));  // box minimum 236 instead of 160
    // Ten lines raise the minimum of the information box by 76, and the conversion box must grow
    // by the same amount, neither less nor with a further gap.
    EXPECT_EQ(window.conversion().convert_box_minimum_height() - without_button, 236 - 160);
}

}  // namespace
