// The settings page ("サブ"): theme, metadata and output size, the stamp controls, tips and the
// product caption on the left; the live stamp preview on the right. Every choice acts at once.

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/main_window.h"
#include "core/common/constants.h"
#include "stamp/settings_stamp_preview.h"
#include "ui/spin_control.h"
#include "core/intake/folders.h"

namespace {

struct ResizeOption {
    const char* text;
    const char* tooltip;
    int value;
};

// In button order.
const ResizeOption RESIZE_OPTIONS[] = {
    {"元サイズ", "元サイズのまま", 0}, {"1200", "最長側 1200", 1200}, {"1000", "最長側 1000", 1000},
    {"800", "最長側 800", 800},        {"400", "最長側 400", 400},
};

const QStringList SETTINGS_TIPS = {
    QStringLiteral("・対応拡張子：bmp / heic / jpeg / jpg / png / webp"),
    QStringLiteral("・画像を軽量化し、サイト表示速度の改善に役立ちます。"),
    QStringLiteral("・表示速度の改善はSEOやスマホ表示の快適さ向上にもつながります。"),
    QStringLiteral("・画像を内容に沿ったファイル名にすることで、整理とSEO対策に役立ちます。"),
    QStringLiteral("・文字やロゴを入れて、訴求と無断転載対策を両立できます。"),
    QStringLiteral("・トリミング後にWebP変換するため、容量を抑えやすくなります。"),
};

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QGridLayout* settings_grid(QGroupBox* box) {
    auto* grid = new QGridLayout(box);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    grid->setColumnMinimumWidth(0, 88);
    grid->setColumnStretch(1, 1);
    return grid;
}

QLabel* wrapped_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// The selector widget a set of choice buttons lives in.
QWidget* selector_widget(const ChoiceButtons& buttons) {
    return buttons.isEmpty() ? nullptr : buttons.front().second->parentWidget();
}

}  // namespace

void MainWindow::_build_settings_tab() {
    settings_page = new QWidget(page_stack);
    // The stamp controls (with their handlers) exist before the settings load fills them.
    _create_stamp_controls(settings_page);

    auto* page_layout = new QVBoxLayout(settings_page);
    page_layout->setContentsMargins(0, 0, 0, 0);
    page_layout->setSpacing(10);
    auto* content = new QHBoxLayout();
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(14);
    page_layout->addLayout(content, 1);
    auto* left = new QVBoxLayout();
    left->setSpacing(10);
    auto* right = new QVBoxLayout();
    right->setSpacing(10);
    // Clear of the floating page buttons.
    right->setContentsMargins(0, 42, 0, 0);
    content->addLayout(left, 5);
    content->addLayout(right, 7);

    // ---- basic settings ----
    auto* basic_box = new QGroupBox(QStringLiteral("基本設定"), settings_page);
    QGridLayout* basic = settings_grid(basic_box);
    basic->addWidget(new QLabel(QStringLiteral("テーマ"), basic_box), 0, 0);
    const ChoiceSelector theme = create_choice_selector(
        {{QStringLiteral("ライトモード"), QStringLiteral("light")},
         {QStringLiteral("ダークモード"), QStringLiteral("dark")}},
        [this](const QString& value) { set_theme(value); }, basic_box);
    theme_buttons = theme.buttons;
    basic->addWidget(theme.widget, 0, 1);
    basic->addWidget(new QLabel(QStringLiteral("撮影情報"), basic_box), 1, 0);
    const ChoiceSelector metadata = create_choice_selector(
        {{QStringLiteral("撮影情報保持"), QStringLiteral("true")},
         {QStringLiteral("撮影情報削除"), QStringLiteral("false")}},
        [this](const QString& value) { set_keep_metadata_enabled(value == QLatin1String("true")); },
        basic_box);
    metadata_choice_buttons = metadata.buttons;
    basic->addWidget(metadata.widget, 1, 1);
    basic->addWidget(new QLabel(QStringLiteral("画像サイズ"), basic_box), 2, 0);
    auto* resize_row = new QHBoxLayout();
    resize_row->setSpacing(6);
    resize_buttons.clear();
    for (const ResizeOption& option : RESIZE_OPTIONS) {
        auto* button = new QPushButton(QString::fromUtf8(option.text), basic_box);
        button->setCheckable(true);
        _install_custom_tooltip(button, QString::fromUtf8(option.tooltip));
        const int value = option.value;
        connect(button, &QPushButton::clicked, this,
                [this, value] { set_resize_long_edge(value); });
        resize_row->addWidget(button);
        resize_buttons.insert(value, button);
    }
    basic->addLayout(resize_row, 2, 1);
    lbl_resize_note = wrapped_label(QStringLiteral("最長辺のサイズを選びます。"), basic_box);
    basic->addWidget(lbl_resize_note, 3, 1);
    left->addWidget(basic_box);

    // ---- stamp settings ----
    auto* stamp_box = new QGroupBox(QStringLiteral("スタンプ設定"), settings_page);
    QGridLayout* grid = settings_grid(stamp_box);
    grid->setColumnStretch(2, 0);
    const auto row_label = [&](int row, const QString& text) {
        grid->addWidget(new QLabel(text, stamp_box), row, 0);
    };
    const auto place = [&](QWidget* widget, QLayout* layout, int stretch = 0) {
        if (widget == nullptr) return;
        widget->setParent(stamp_box);
        static_cast<QBoxLayout*>(layout)->addWidget(widget, stretch);
        widget->show();
    };

    row_label(0, QStringLiteral("文字スタンプ"));
    auto* text_row = new QHBoxLayout();
    text_row->setSpacing(8);
    place(selector_widget(stamp_text_enabled_buttons), text_row);
    text_row->addWidget(new QLabel(QStringLiteral("サイズ"), stamp_box));
    for (const auto& entry : stamp_size_buttons) entry.second->setMinimumWidth(64);
    place(selector_widget(stamp_size_buttons), text_row, 1);
    grid->addLayout(text_row, 0, 1, 1, 2);

    row_label(1, QStringLiteral("スタンプ文字"));
    edit_stamp_text->setParent(stamp_box);
    edit_stamp_text->show();
    grid->addWidget(edit_stamp_text, 1, 1, 1, 2);
    lbl_stamp_text_limit = wrapped_label(QStringLiteral("文字は全角10文字程度です。"), stamp_box);
    grid->addWidget(lbl_stamp_text_limit, 2, 1, 1, 2);

    row_label(3, QStringLiteral("文字フォント"));
    combo_stamp_font->setParent(stamp_box);
    combo_stamp_font->show();
    grid->addWidget(combo_stamp_font, 3, 1, 1, 2);

    row_label(4, QStringLiteral("ロゴスタンプ"));
    auto* logo_row = new QHBoxLayout();
    logo_row->setSpacing(8);
    place(selector_widget(stamp_logo_enabled_buttons), logo_row);
    logo_row->addWidget(new QLabel(QStringLiteral("サイズ"), stamp_box));
    place(selector_widget(logo_size_buttons), logo_row, 1);
    grid->addLayout(logo_row, 4, 1, 1, 2);

    row_label(5, QStringLiteral("ロゴ画像"));
    auto* logo_path_row = new QHBoxLayout();
    logo_path_row->setSpacing(6);
    place(edit_stamp_logo_path, logo_path_row, 1);
    place(btn_choose_stamp_logo, logo_path_row);
    place(btn_clear_stamp_logo, logo_path_row);
    grid->addLayout(logo_path_row, 5, 1, 1, 2);

    row_label(6, QStringLiteral("共通透明度"));
    auto* opacity_row = new QHBoxLayout();
    opacity_row->setSpacing(6);
    spin_stamp_opacity->show();
    QWidget* opacity_control = create_spin_control(spin_stamp_opacity);
    opacity_control->setParent(stamp_box);
    opacity_control->setMaximumWidth(180);
    opacity_row->addWidget(opacity_control);
    lbl_stamp_opacity_unit = new QLabel(QStringLiteral("%"), stamp_box);
    opacity_row->addWidget(lbl_stamp_opacity_unit);
    opacity_row->addStretch(1);
    grid->addLayout(opacity_row, 6, 1);

    row_label(7, QStringLiteral("文字色"));
    auto* colour_row = new QHBoxLayout();
    colour_row->setContentsMargins(0, 0, 0, 0);
    place(selector_widget(stamp_color_buttons), colour_row);
    colour_row->addStretch(1);
    grid->addLayout(colour_row, 7, 1, 1, 2);
    left->addWidget(stamp_box);

    // ---- tips and product caption ----
    auto* tips_box = new QGroupBox(QStringLiteral("活用ヒント"), settings_page);
    tips_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* tips_layout = new QVBoxLayout(tips_box);
    tips_layout->setContentsMargins(12, 10, 12, 12);
    tips_layout->setSpacing(4);
    lbl_settings_tips = wrapped_label(QStringLiteral("<div style=\"line-height: 145%;\">%1</div>")
                                          .arg(SETTINGS_TIPS.join(QStringLiteral("<br>"))),
                                      tips_box);
    lbl_settings_tips->setTextFormat(Qt::RichText);
    tips_layout->addWidget(lbl_settings_tips);
    left->addWidget(tips_box);

    settings_app_info_panel = new QGroupBox(settings_page);
    settings_app_info_panel->setObjectName(QStringLiteral("settingsAppInfoPanel"));
    settings_app_info_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* info_layout = new QVBoxLayout(settings_app_info_panel);
    info_layout->setContentsMargins(12, 10, 12, 10);
    info_layout->setSpacing(2);
    lbl_settings_app_title =
        new QLabel(qs(pictorelle::APP_TITLE) + QLatin1Char(' ') + qs(pictorelle::APP_VERSION),
                   settings_app_info_panel);
    lbl_settings_app_title->setAlignment(Qt::AlignCenter);
    lbl_settings_app_brand = new QLabel(QStringLiteral("Halvenbrook"), settings_app_info_panel);
    lbl_settings_app_brand->setAlignment(Qt::AlignCenter);
    info_layout->addWidget(lbl_settings_app_title);
    info_layout->addWidget(lbl_settings_app_brand);
    left->addWidget(settings_app_info_panel);
    left->addStretch(1);

    // ---- preview column ----
    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    lbl_settings_preview_title = new QLabel(QStringLiteral("プレビューと位置選択"), settings_page);
    header->addWidget(lbl_settings_preview_title);
    right->addLayout(header);
    auto* preview_box = new QGroupBox(settings_page);
    auto* preview_layout = new QVBoxLayout(preview_box);
    preview_layout->setContentsMargins(12, 12, 12, 12);
    preview_layout->setSpacing(6);
    lbl_preview_header = wrapped_label(
        QStringLiteral("プレビュー上の文字・画像をドラッグして位置を決めます。"), preview_box);
    preview_layout->addWidget(lbl_preview_header);
    settings_stamp_preview = new SettingsStampPreview(
        [this](const QString& action, const QString& target, double x, double y) {
            handle_stamp_preview_click(action, target, x, y);
        },
        preview_box);
    preview_layout->addWidget(settings_stamp_preview, 1);
    lbl_stamp_position_note = wrapped_label(
        QStringLiteral("プレビュー上の「文字」「画像」をマウスやトラックボールでドラッグして配置で"
                       "きます。"),
        preview_box);
    preview_layout->addWidget(lbl_stamp_position_note);
    right->addWidget(preview_box, 1);

    page_stack->addWidget(settings_page);
    _apply_processing_state_to_controls();
}

void MainWindow::_apply_processing_state_to_controls() {
    set_choice_selector_value(theme_buttons, theme_name);
    set_choice_selector_value(metadata_choice_buttons, keep_metadata_enabled
                                                           ? QStringLiteral("true")
                                                           : QStringLiteral("false"));
    apply_resize_button_state(resize_long_edge);
}

void MainWindow::apply_resize_button_state(int value) {
    if (!resize_buttons.isEmpty() && !resize_buttons.contains(value)) {
        value = pictorelle::MAX_LONG_EDGE;
    }
    resize_long_edge = value;
    for (auto it = resize_buttons.cbegin(); it != resize_buttons.cend(); ++it) {
        it.value()->setChecked(it.key() == value);
    }
}

void MainWindow::set_resize_long_edge(int value) {
    apply_resize_button_state(value);
    on_processing_settings_changed();
}

void MainWindow::set_keep_metadata_enabled(bool enabled) {
    keep_metadata_enabled = enabled;
    set_choice_selector_value(metadata_choice_buttons,
                              enabled ? QStringLiteral("true") : QStringLiteral("false"));
    on_processing_settings_changed();
}

void MainWindow::on_processing_settings_changed() {
    apply_resize_button_state(resize_long_edge);
    folders.output_dir = pictorelle::effective_output_dir(folders, known_folders);
    clear_fixed_output_images();
    clear_trim_preview_cache();
    save_settings();
    schedule_size_estimate();
    request_preview_refresh(true, true);
}
