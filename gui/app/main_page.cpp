// The main page: preview, image list, trim fields and the row of flow boxes under the preview,
// plus the information box texts and the height alignment of the flow boxes.

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>

#include "app/main_window.h"
#include "core/common/constants.h"
#include "preview/line_crop_view.h"
#include "ui/busy_flow_button.h"
#include "ui/spin_control.h"
#include "ui/stable_hover_line_edit.h"
#include "ui/themed_tool_tip.h"

namespace {

constexpr int RESULT_LABEL_BASE_HEIGHT = 74;
constexpr int RESULT_LABEL_MAX_HEIGHT = 180;
constexpr int ESTIMATE_LABEL_HEIGHT = 48;
constexpr int INFO_BOX_BASE_HEIGHT = 160;
constexpr int INFO_BOX_TEXT_HEIGHT = 170;
constexpr int INFO_BOX_MAX_MIN_HEIGHT = 280;
constexpr int FLOW_ROW_MIN_HEIGHT = 104;
constexpr int UNLIMITED = QWIDGETSIZE_MAX;

const QString INFORMATION_TITLE = QStringLiteral("インフォメーション");

bool holds_text(const QLabel* label) {
    return label != nullptr && !label->text().trimmed().isEmpty();
}

void set_fixed_height_if_changed(QWidget* widget, int height) {
    if (widget->minimumHeight() != height || widget->maximumHeight() != height) {
        widget->setFixedHeight(height);
    }
}

QVBoxLayout* vbox(QWidget* owner, int spacing, const QMargins& margins) {
    auto* layout = new QVBoxLayout(owner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

QHBoxLayout* hbox(int spacing) {
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace

QWidget* MainWindow::_build_main_page() {
    auto* page = new QWidget(page_stack);
    auto* page_layout = vbox(page, 4, QMargins(0, 0, 0, 0));
    auto* columns = new QHBoxLayout();
    page_layout->addLayout(columns, 0);

    // Buttons whose hover outline the theme draws; the window sees their hover events.
    const auto outlined = [this](QPushButton* button) {
        button->setProperty("mainHoverOutline", true);
        button->setAttribute(Qt::WA_Hover, true);
        button->installEventFilter(this);
        _set_main_hover_outline(button, false);  // gives the button its base style
        return button;
    };
    const auto tall = [](QPushButton* button) {
        button->setMinimumHeight(32);
        return button;
    };

    // ---- preview column ----
    auto* preview_column = vbox(nullptr, 1, QMargins(0, 0, 0, 0));
    preview = new LineCropView([this](const QRect& rect) { on_crop_changed(rect); }, page);
    preview->setFrameShape(QFrame::NoFrame);
    preview->setMinimumHeight(520);
    preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    preview_column->addWidget(preview, 1);

    preview_lower_panel = new QWidget(page);
    preview_lower_panel->setAutoFillBackground(true);
    preview_lower_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    preview_lower_panel->installEventFilter(this);
    auto* lower_layout = vbox(preview_lower_panel, 2, QMargins(0, 0, 0, 0));
    preview_column->addWidget(preview_lower_panel, 0);
    columns->addLayout(preview_column, 3);

    // ---- right column: image list over the trim fields ----
    auto* right_column = vbox(nullptr, 0, QMargins(0, 42, 0, 0));
    right_splitter = new QSplitter(Qt::Vertical, page);
    right_splitter->setChildrenCollapsible(false);
    file_list_box = _build_file_list_box();
    right_splitter->addWidget(file_list_box);
    for (QPushButton* button : {btn_check_all_files, btn_paste_files, btn_remove_checked_files}) {
        outlined(button);
    }

    trim_panel = new QWidget(right_splitter);
    auto* trim_panel_layout = vbox(trim_panel, 3, QMargins(0, 0, 0, 0));
    trim_box = new QGroupBox(QStringLiteral("トリミング（数値微調整）"), trim_panel);
    trim_box->setMaximumHeight(210);
    auto* trim_grid = new QGridLayout(trim_box);
    trim_grid->setContentsMargins(10, 6, 10, 6);
    trim_grid->setHorizontalSpacing(6);
    trim_grid->setVerticalSpacing(3);
    const struct {
        const char* label;
        QSpinBox** field;
        int minimum;
    } trim_rows[] = {{"X", &spin_x, 0}, {"Y", &spin_y, 0}, {"W", &spin_w, 2}, {"H", &spin_h, 2}};
    int trim_row = 0;
    for (const auto& row : trim_rows) {
        const SpinControl control = make_spin_control(trim_box);
        QSpinBox* spin = control.spin;
        spin->setRange(row.minimum, 50000);
        spin->setSpecialValueText(QStringLiteral("-"));
        *row.field = spin;
        trim_grid->addWidget(new QLabel(QString::fromLatin1(row.label), trim_box), trim_row, 0);
        trim_grid->addWidget(control.widget, trim_row, 1);
        connect(spin, &QSpinBox::valueChanged, this, [this] { on_spin_crop_changed(); });
        ++trim_row;
    }
    trim_panel_layout->addWidget(trim_box);
    right_splitter->addWidget(trim_panel);
    right_splitter->setStretchFactor(0, 3);
    right_splitter->setStretchFactor(1, 1);
    right_splitter->setSizes({490, 170});
    right_column->addWidget(right_splitter);
    columns->addLayout(right_column, 1);

    // ---- action grid under the preview ----
    action_grid = new QGridLayout();
    action_grid->setContentsMargins(0, 0, 0, 0);
    action_grid->setHorizontalSpacing(8);
    action_grid->setVerticalSpacing(1);
    const int column_stretches[] = {4, 0, 4, 0, 4};
    for (int column = 0; column < 5; ++column) {
        action_grid->setColumnStretch(column, column_stretches[column]);
    }
    action_grid->setRowStretch(0, 0);
    action_grid->setRowStretch(1, 1);
    lower_layout->addLayout(action_grid);

    // Output box.
    output_box = new QGroupBox(QStringLiteral("出力"), preview_lower_panel);
    output_box->setProperty("compactFlow", QStringLiteral("ultraCompact"));
    _register_flow_box(output_box);
    output_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    output_box->setFixedHeight(_output_box_fixed_height);
    auto* output_layout = vbox(output_box, 0, QMargins(8, 0, 8, 0));
    main_option_panel = new QWidget(output_box);
    main_option_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* option_row = new QHBoxLayout(main_option_panel);
    option_row->setContentsMargins(0, 0, 0, 0);
    option_row->setSpacing(8);
    option_row->addSpacing(10);
    btn_choose_output =
        outlined(new QPushButton(QStringLiteral("保存先を変更"), main_option_panel));
    const QString choose_tip = QStringLiteral("WebPの保存先フォルダを変更します。");
    btn_choose_output->setToolTip(choose_tip);
    btn_choose_output->setProperty("customTooltipText", choose_tip);
    connect(btn_choose_output, &QPushButton::clicked, this, [this] { choose_output_dir(); });
    option_row->addWidget(btn_choose_output);
    option_row->addSpacing(10);

    option_row->addWidget(new QLabel(QStringLiteral("WebP品質"), main_option_panel));
    const QString percent = QStringLiteral("%");
    const SpinControl quality = make_spin_control(main_option_panel, 40, 8, &percent);
    spin_quality = quality.spin;
    spin_quality->setRange(1, 100);
    spin_quality->setValue(pictorelle::WEBP_QUALITY_DEFAULT);
    spin_quality->setAlignment(Qt::AlignCenter);
    spin_quality->setFixedWidth(56);
    const QString quality_tip = QStringLiteral("数値入力または - / + ボタンで品質を変更できます。");
    spin_quality->setToolTip(quality_tip);
    spin_quality->setProperty("customTooltipText", quality_tip);
    option_row->addWidget(quality.widget, 0, Qt::AlignVCenter);

    option_row->addWidget(new QLabel(QStringLiteral("出力ファイル名"), main_option_panel));
    edit_title = new StableHoverLineEdit(main_option_panel,
                                         [this](bool hovered) { _set_title_hover_state(hovered); });
    edit_title->setMinimumSize(180, 32);
    edit_title->setPlaceholderText(QStringLiteral("出力ファイル名を入力"));
    edit_title->setClearButtonEnabled(true);
    option_row->addWidget(edit_title, 3);
    lbl_output_suffix = new QLabel(QStringLiteral(".webp"), main_option_panel);
    option_row->addWidget(lbl_output_suffix);
    option_row->addStretch(1);
    output_layout->addWidget(main_option_panel);
    action_grid->addWidget(output_box, 0, 0, 1, 4, Qt::AlignTop);

    // Input box.
    input_box = new QGroupBox(QStringLiteral("入力"), preview_lower_panel);
    _register_flow_box(input_box);
    auto* input_layout = vbox(input_box, 6, QMargins(8, 6, 8, 8));
    lbl_input_hint = new QLabel(QStringLiteral("① 画像を追加する場所を選びます"), input_box);
    lbl_input_hint->setAlignment(Qt::AlignCenter);
    lbl_input_hint->setFixedHeight(22);
    input_layout->addWidget(lbl_input_hint);
    auto* input_buttons = hbox(6);
    const QString input_tip = QStringLiteral(
        "Explorerを開きます。画像ファイルリストへドラッグ/貼り付けする時はこちらを使います。");
    btn_open_input_1 =
        tall(outlined(new QPushButton(QStringLiteral("入力先1をExplorerで開く"), input_box)));
    btn_open_input_2 =
        tall(outlined(new QPushButton(QStringLiteral("入力先2をExplorerで開く"), input_box)));
    for (QPushButton* button : {btn_open_input_1, btn_open_input_2}) {
        button->setToolTip(input_tip);
        input_buttons->addWidget(button);
    }
    connect(btn_open_input_1, &QPushButton::clicked, this, [this] { open_nas_folder(0); });
    connect(btn_open_input_2, &QPushButton::clicked, this, [this] { open_nas_folder(1); });
    input_layout->addLayout(input_buttons);
    lbl_input_mode_hint = new QLabel(
        QStringLiteral("Explorerで画像フォルダを開き、右の画像ファイルリストへドラッグまたは"
                       "貼り付けしてください。"),
        input_box);
    lbl_input_mode_hint->setWordWrap(true);
    lbl_input_mode_hint->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    input_layout->addWidget(lbl_input_mode_hint);
    input_path_panel = new QWidget(input_box);
    input_path_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* path_layout = vbox(input_path_panel, 2, QMargins(8, 4, 8, 4));
    for (QLabel** label : {&lbl_input_dir_1, &lbl_input_dir_2}) {
        *label = new QLabel(input_path_panel);
        (*label)->setWordWrap(true);
        (*label)->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        QFont font = (*label)->font();
        if (font.pointSizeF() < 11.0) {
            font.setPointSizeF(11.0);
        }
        (*label)->setFont(font);
        path_layout->addWidget(*label);
    }
    input_layout->addWidget(input_path_panel);
    action_grid->addWidget(input_box, 1, 0, Qt::AlignTop);

    const auto make_arrow = [this] {
        auto* arrow = new QLabel(QStringLiteral("→"), preview_lower_panel);
        arrow->setAlignment(Qt::AlignCenter);
        arrow->setFixedWidth(16);
        return arrow;
    };
    lbl_flow_arrow_1 = make_arrow();
    action_grid->addWidget(lbl_flow_arrow_1, 1, 1);

    // Trim column.
    trim_column = new QWidget(preview_lower_panel);
    auto* trim_column_layout = vbox(trim_column, 2, QMargins(0, 0, 0, 0));
    trim_action_box = new QGroupBox(QStringLiteral("トリミング"), trim_column);
    _register_flow_box(trim_action_box);
    auto* trim_action_layout = vbox(trim_action_box, 6, QMargins(8, 6, 8, 8));
    lbl_trim_hint = new QLabel(QStringLiteral("② 必要な画像だけ整えます"), trim_action_box);
    lbl_trim_hint->setAlignment(Qt::AlignCenter);
    lbl_trim_hint->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    trim_action_layout->addWidget(lbl_trim_hint);
    auto* rotate_row = hbox(6);
    btn_rotate_ccw = new QPushButton(QStringLiteral("↺ 90°"), trim_action_box);
    btn_rotate_cw = new QPushButton(QStringLiteral("↻ 90°"), trim_action_box);
    for (QPushButton* button : {btn_rotate_ccw, btn_rotate_cw}) {
        button->setProperty("rotateHover", true);
        rotate_row->addWidget(button);
    }
    connect(btn_rotate_ccw, &QPushButton::clicked, this, [this] { rotate_selected(-90); });
    connect(btn_rotate_cw, &QPushButton::clicked, this, [this] { rotate_selected(90); });
    trim_action_layout->addLayout(rotate_row);
    auto* crop_row = hbox(6);
    btn_confirm_crop =
        tall(outlined(new QPushButton(QStringLiteral("トリミング開始"), trim_action_box)));
    btn_reset_crop =
        tall(outlined(new QPushButton(QStringLiteral("元画像に戻す"), trim_action_box)));
    btn_reset_crop->setToolTip(
        QStringLiteral("保存済みのトリミングを外して、元画像表示に戻します。"));
    crop_row->addWidget(btn_confirm_crop);
    crop_row->addWidget(btn_reset_crop);
    connect(btn_confirm_crop, &QPushButton::clicked, this, [this] { on_trim_button_clicked(); });
    connect(btn_reset_crop, &QPushButton::clicked, this, [this] { reset_crop(); });
    trim_action_layout->addLayout(crop_row);
    trim_action_layout->addStretch(1);
    trim_column_layout->addWidget(trim_action_box);

    trim_info_panel = new QWidget(trim_column);
    trim_info_panel->setObjectName(QStringLiteral("trimInfoPanel"));
    trim_info_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* info_layout = vbox(trim_info_panel, 1, QMargins(6, 2, 6, 2));
    lbl_trim_app_title =
        new QLabel(QString::fromUtf8(pictorelle::APP_TITLE.data(),
                                     static_cast<qsizetype>(pictorelle::APP_TITLE.size())) +
                       QLatin1Char(' ') +
                       QString::fromUtf8(pictorelle::APP_VERSION.data(),
                                         static_cast<qsizetype>(pictorelle::APP_VERSION.size())),
                   trim_info_panel);
    lbl_trim_app_title->setAlignment(Qt::AlignCenter);
    info_layout->addWidget(lbl_trim_app_title);
    trim_column_layout->addWidget(trim_info_panel);
    action_grid->addWidget(trim_column, 1, 2, Qt::AlignTop);

    lbl_flow_arrow_2 = make_arrow();
    action_grid->addWidget(lbl_flow_arrow_2, 1, 3);

    // Conversion box.
    convert_box = new QGroupBox(QStringLiteral("WebP変換"), preview_lower_panel);
    convert_box->setProperty("compactFlow", QStringLiteral("titleSafe"));
    _register_flow_box(convert_box);
    convert_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* convert_layout = vbox(convert_box, 1, QMargins(8, 0, 8, 4));
    lbl_convert_hint =
        new QLabel(QStringLiteral("③ 保存済み設定でまとめて変換します"), convert_box);
    lbl_convert_hint->setAlignment(Qt::AlignCenter);
    lbl_convert_hint->setFixedHeight(20);
    convert_layout->addWidget(lbl_convert_hint);
    btn_convert = new BusyFlowButton(QStringLiteral("変換する"), convert_box);
    tall(outlined(btn_convert));
    btn_convert->setToolTip(QStringLiteral("保存済みのトリミングを適用して WebP に変換します。"));
    btn_convert->setProperty("flowThemeName", theme_name);
    connect(btn_convert, &QPushButton::clicked, this, [this] { convert_all(); });
    convert_layout->addWidget(btn_convert);
    btn_open_saved_files =
        tall(outlined(new QPushButton(QStringLiteral("保存ファイルを確認"), convert_box)));
    btn_open_saved_files->setToolTip(QStringLiteral("現在の出力先フォルダを開きます。"));
    connect(btn_open_saved_files, &QPushButton::clicked, this, [this] { open_output_dir(); });
    convert_layout->addWidget(btn_open_saved_files);

    result_box = new QGroupBox(INFORMATION_TITLE, convert_box);
    result_box->setMinimumHeight(INFO_BOX_BASE_HEIGHT);
    result_box->setMaximumHeight(UNLIMITED);
    result_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* result_layout = vbox(result_box, 2, QMargins(10, 6, 10, 6));
    lbl_quality_estimate = new QLabel(result_box);
    // The estimate is always three lines; a font with tall lines must not cut off the last one.
    // Measured on a sample text: Japanese glyphs may come from a taller fallback font.
    const QString estimate_sample =
        QStringLiteral("想定容量(品質85)\n元画像 1.0 MB → 約 1.0 MB\n約 0.0% 削減");
    lbl_quality_estimate->setFixedHeight(std::max(
        ESTIMATE_LABEL_HEIGHT, QFontMetrics(lbl_quality_estimate->font())
                                   .boundingRect(QRect(0, 0, 4000, 4000), 0, estimate_sample)
                                   .height()));
    lbl_result_summary = new QLabel(result_box);
    lbl_result_summary->setFixedHeight(RESULT_LABEL_BASE_HEIGHT);
    for (QLabel* label : {lbl_quality_estimate, lbl_result_summary}) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        label->hide();
        result_layout->addWidget(label);
    }
    // Keeps the texts at the top of the box instead of floating in its middle.
    result_layout->addStretch(1);
    convert_layout->addWidget(result_box, 1);
    action_grid->addWidget(convert_box, 0, 4, 2, 1);

    // Nothing is selected yet, so there is nothing to trim or turn.
    for (QWidget* widget :
         std::initializer_list<QWidget*>{btn_rotate_ccw, btn_rotate_cw, btn_confirm_crop,
                                         btn_reset_crop, spin_x, spin_y, spin_w, spin_h}) {
        widget->setEnabled(false);
    }

    connect(spin_quality, &QSpinBox::valueChanged, this, [this] { schedule_size_estimate(); });
    connect(edit_title, &QLineEdit::textChanged, this, [this] { on_title_changed(); });

    // Every tooltip of the program goes through the window, which shows it in the themed popup.
    if (_custom_tooltip_popup == nullptr) {
        _custom_tooltip_popup = new ThemedToolTip();
        ThemedToolTip* popup = _custom_tooltip_popup;
        connect(this, &QObject::destroyed, popup, [popup] { delete popup; });
    }
    QApplication::instance()->installEventFilter(this);

    _request_action_box_height_sync();
    return page;
}

void MainWindow::_register_flow_box(QGroupBox* box) {
    flow_boxes.append(box);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

// ---- information box ----

void MainWindow::show_information_lines(const QStringList& lines) {
    QStringList kept;
    for (const QString& line : lines) {
        if (!line.isEmpty()) {
            kept.append(line);
        }
    }
    const QString text = kept.join(QLatin1Char('\n'));
    set_quality_estimate_text(QString());
    lbl_result_summary->setText(text);
    lbl_result_summary->setVisible(!text.isEmpty());
    const int line_count = text.isEmpty() ? 1 : static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
    lbl_result_summary->setFixedHeight(std::min(
        RESULT_LABEL_MAX_HEIGHT, std::max(RESULT_LABEL_BASE_HEIGHT, 14 + 18 * line_count)));
    update_result_box_visibility();
}

void MainWindow::update_result_box_visibility() {
    if (result_box == nullptr) {
        return;
    }
    bool estimate_shown = holds_text(lbl_quality_estimate);
    const bool result_shown = holds_text(lbl_result_summary);
    if (result_shown) {
        lbl_quality_estimate->clear();
        lbl_quality_estimate->hide();
        estimate_shown = false;
    }
    result_box->setTitle(INFORMATION_TITLE);
    _sync_convert_information_box_height(estimate_shown, result_shown);
    result_box->setVisible(true);
}

void MainWindow::_sync_convert_information_box_height(bool estimate_shown, bool result_shown) {
    if (result_box == nullptr) {
        return;
    }
    int minimum = INFO_BOX_BASE_HEIGHT;
    if (result_shown) {
        minimum = std::max(INFO_BOX_TEXT_HEIGHT,
                           std::min(INFO_BOX_MAX_MIN_HEIGHT, lbl_result_summary->height() + 56));
    } else if (estimate_shown) {
        minimum = INFO_BOX_TEXT_HEIGHT;
    }
    if (result_box->minimumHeight() != minimum) {
        result_box->setMinimumHeight(minimum);
    }
    result_box->setMaximumHeight(UNLIMITED);
}

// ---- height synchronisation of the flow boxes ----

void MainWindow::_request_action_box_height_sync() {
    if (_action_box_height_sync_pending) {
        return;
    }
    _action_box_height_sync_pending = true;
    QTimer::singleShot(0, this, [this] { _run_action_box_height_sync(); });
}

void MainWindow::_run_action_box_height_sync() {
    _action_box_height_sync_pending = false;
    _sync_action_box_heights();
}

void MainWindow::_sync_action_box_heights() {
    if (_syncing_action_box_heights || output_box == nullptr || input_box == nullptr ||
        trim_action_box == nullptr || convert_box == nullptr) {
        return;
    }
    // The changes below resize the lower panel, whose resize asks for another pass.
    _syncing_action_box_heights = true;

    const int output_height = _output_box_compact_height();
    const int convert_height =
        std::max(convert_box->minimumSizeHint().height(), _convert_box_minimum_height());
    set_fixed_height_if_changed(output_box, output_height);

    for (QWidget* panel : {input_path_panel, trim_info_panel}) {
        panel->setMinimumHeight(0);
        panel->setMaximumHeight(UNLIMITED);
    }
    const int row_height =
        std::max({FLOW_ROW_MIN_HEIGHT, input_box->sizeHint().height(),
                  trim_action_box->sizeHint().height() + trim_info_panel->sizeHint().height(),
                  trim_column->sizeHint().height()});
    set_fixed_height_if_changed(input_box, row_height);
    set_fixed_height_if_changed(trim_column, row_height);

    if (convert_box->minimumHeight() != convert_height) {
        convert_box->setMinimumHeight(convert_height);
    }
    convert_box->setMaximumHeight(UNLIMITED);

    if (action_grid->rowMinimumHeight(0) != output_height) {
        action_grid->setRowMinimumHeight(0, output_height);
    }
    if (action_grid->rowMinimumHeight(1) != row_height) {
        action_grid->setRowMinimumHeight(1, row_height);
    }
    action_grid->setRowStretch(0, 0);
    action_grid->setRowStretch(1, 1);

    _sync_convert_information_box_height(holds_text(lbl_quality_estimate),
                                         holds_text(lbl_result_summary));
    ++_action_box_height_sync_count;
    _syncing_action_box_heights = false;
}

int MainWindow::_output_box_compact_height() const {
    const int title_height = std::max(16, QFontMetrics(output_box->font()).height() + 5);
    return std::max(_output_box_fixed_height,
                    main_option_panel->sizeHint().height() + title_height + 1);
}

int MainWindow::_convert_box_minimum_height() const {
    if (convert_box == nullptr) {
        return FLOW_ROW_MIN_HEIGHT;
    }
    const QLayout* layout = convert_box->layout();
    if (layout == nullptr) {
        return std::max(FLOW_ROW_MIN_HEIGHT, convert_box->minimumSizeHint().height());
    }
    const QMargins margins = layout->contentsMargins();
    int height = margins.top() + margins.bottom();
    int items = 0;
    for (const QWidget* widget :
         {static_cast<const QWidget*>(lbl_convert_hint), static_cast<const QWidget*>(btn_convert),
          static_cast<const QWidget*>(btn_open_saved_files)}) {
        if (widget != nullptr && !widget->isHidden()) {
            height += widget->sizeHint().height();
            ++items;
        }
    }
    height += std::max(INFO_BOX_BASE_HEIGHT, result_box->minimumHeight());
    ++items;
    height += std::max(0, layout->spacing()) * (items - 1);
    return height;
}
