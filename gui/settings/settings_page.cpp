// The settings page ("サブ"): theme, metadata and output size, the stamp controls, tips and the
// product caption on the left; the live stamp preview on the right. Every choice acts at once.

#include "settings/settings_page.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "core/common/constants.h"
#include "stamp/settings_stamp_preview.h"
#include "stamp/stamps.h"
#include "ui/spin_control.h"
#include "ui/theme.h"
#include "ui/themed_tool_tip.h"

namespace {

// Each value must differ from the others: it is what a click emits and the key under which the
// button is stored, and later lookups by value find just one button. 0 stands for keeping the
// original size.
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

// The entries are joined with <br> and shown as rich text, so a "<" or "&" in a tip would be read
// as markup and has to be escaped.
const QStringList SETTINGS_TIPS = {
    QStringLiteral("・対応拡張子：bmp / heic / jpeg / jpg / png / webp"),
    QStringLiteral("・画像を軽量化し、サイト表示速度の改善に役立ちます。"),
    QStringLiteral("・表示速度の改善はSEOやスマホ表示の快適さ向上にもつながります。"),
    QStringLiteral("・画像を内容に沿ったファイル名にすることで、整理とSEO対策に役立ちます。"),
    QStringLiteral("・文字やロゴを入れて、訴求と無断転載対策を両立できます。"),
    QStringLiteral("・トリミング後にWebP変換するため、容量を抑えやすくなります。"),
};

// A string_view need not end in a zero byte, so the length is passed along with the pointer. The
// bytes must be UTF-8; the result is a copy that no longer depends on the view.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Creating the grid with the box as parent also installs it there, so the box must not have a
// layout yet. The label column is at least 88 px wide, which lets the fields of both settings
// boxes start at the same x unless a label needs more; column 1 takes the spare width.
QGridLayout* settings_grid(QGroupBox* box) {
    auto* grid = new QGridLayout(box);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    grid->setColumnMinimumWidth(0, 88);
    grid->setColumnStretch(1, 1);
    return grid;
}

// Wrapping matters for the column width, not just for looks: ColumnScrollArea asks for the minimum
// width of its content, and an unwrapped note would raise that to the length of its whole line.
QLabel* wrapped_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// A column of the page that scrolls vertically when the window is too low for it, and never
// horizontally: it asks for the full width of its content (and of the scroll bar), so its controls
// keep their size and their texts stay whole.
class ColumnScrollArea : public QScrollArea {
  public:
    // The layout must not belong to a widget yet; the content widget takes it over here. It may
    // still be empty: widgets added to it afterwards become children of the content widget,
    // whatever parent they were created with.
    ColumnScrollArea(QLayout* column, const char* name, QWidget* parent) : QScrollArea(parent) {
        setObjectName(QLatin1String(name));
        setFrameShape(QFrame::NoFrame);
        // The content follows the width of the viewport. Without this it would keep its own size,
        // and with the horizontal bar switched off, anything beyond the edge could not be reached.
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Not a stop of its own on the Tab walk: the controls inside are, and the column
        // scrolls to whichever of them takes the focus.
        setFocusPolicy(Qt::NoFocus);
        auto* content = new QWidget(this);
        content->setObjectName(QLatin1String(name) + QStringLiteral("_content"));
        content->setLayout(column);
        setWidget(content);
        content->installEventFilter(this);
    }

    // The width is a firm demand, since nothing can be scrolled sideways. The height stays the
    // small one of the base class, so the window can be made lower than the content and the
    // vertical bar takes over.
    QSize minimumSizeHint() const override {
        const int content = widget()->minimumSizeHint().width();
        return {content + chrome_width(), QScrollArea::minimumSizeHint().height()};
    }
    // The base class caps its hint at a size derived from the font; this one reports the full
    // content, so the column gets its natural height when there is room.
    QSize sizeHint() const override {
        const QSize content = widget()->sizeHint();
        return {content.width() + chrome_width(), content.height() + 2 * frameWidth()};
    }

  protected:
    // Without the updateGeometry call, the layout around this area would go on using the old width
    // hints after the content has grown. The event is only observed: it still goes to the base
    // class, whose filter keeps the scroll bars in step with the content.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The content's needs changed (a theme's fonts, a text): pass them on to the page.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

  private:
    // Room for the frame and for the vertical scroll bar, which may appear at any height.
    int chrome_width() const {
        // The bar's hint is counted even while the bar is hidden, so its appearance takes no width
        // from the controls. With no frame, a bar 16 px wide and content needing 420 px, the
        // column asks for 0 + 16 + 420 = 436 px.
        return 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    }
};

// The selector widget a set of choice buttons lives in.
QWidget* selector_widget(const ChoiceButtons& buttons) {
    // Relies on the buttons of a set sharing one parent, so the first one's parent speaks for all.
    // An empty set gives null, which the place helper in the constructor skips.
    return buttons.isEmpty() ? nullptr : buttons.front().second->parentWidget();
}

}  // namespace

// Builds the page around stamp controls and a preview that are made elsewhere and become children
// of this page's widgets, so they are destroyed with it. The text, font and opacity controls and
// the preview are used unchecked and must exist; the logo path and its two buttons may be null.
// The page's own choices are only emitted as signals; their state comes back through show_theme
// and show_processing.
SettingsPage::SettingsPage(const StampControls& stamp_controls, SettingsStampPreview* preview,
                           QWidget* parent)
    : QWidget(parent) {
    QWidget* settings_page = this;
    setObjectName(QStringLiteral("settings_page"));
    auto* page_layout = new QVBoxLayout(settings_page);
    page_layout->setContentsMargins(0, 0, 0, 0);
    page_layout->setSpacing(10);
    auto* content = new QHBoxLayout();
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(14);
    page_layout->addLayout(content, 1);
    auto* left = new QVBoxLayout();
    left->setSpacing(10);
    left->setContentsMargins(0, 0, 0, 0);
    auto* right = new QVBoxLayout();
    right->setSpacing(10);
    // Clear of the floating page buttons.
    right->setContentsMargins(0, 42, 0, 0);
    // Both areas are created while their columns are still empty; the boxes added further down
    // move into the scrolled content. The stretch factors share the width 5 to 7: of 1200 px, 1186
    // remain after the gap, about 494 and 692, unless a column's minimum is larger.
    content->addWidget(new ColumnScrollArea(left, "settings_left_scroll", settings_page), 5);
    content->addWidget(new ColumnScrollArea(right, "settings_right_scroll", settings_page), 7);

    // ---- basic settings ----
    auto* basic_box = new QGroupBox(QStringLiteral("基本設定"), settings_page);
    QGridLayout* basic = settings_grid(basic_box);
    basic->addWidget(new QLabel(QStringLiteral("テーマ"), basic_box), 0, 0);
    const ChoiceSelector theme = create_choice_selector(
        {{QStringLiteral("ライトモード"), QStringLiteral("light")},
         {QStringLiteral("ダークモード"), QStringLiteral("dark")}},
        [this](const QString& value) { Q_EMIT theme_chosen(value); }, basic_box);
    _theme_buttons = theme.buttons;
    basic->addWidget(theme.widget, 0, 1);
    basic->addWidget(new QLabel(QStringLiteral("撮影情報"), basic_box), 1, 0);
    // The selector hands over strings, so the flag travels as "true" or "false" and is turned back
    // into a bool in the callback. show_processing uses the same two strings to select a button;
    // change them together.
    const ChoiceSelector metadata = create_choice_selector(
        {{QStringLiteral("撮影情報保持"), QStringLiteral("true")},
         {QStringLiteral("撮影情報削除"), QStringLiteral("false")}},
        [this](const QString& value) {
            Q_EMIT keep_metadata_chosen(value == QLatin1String("true"));
        },
        basic_box);
    _metadata_choice_buttons = metadata.buttons;
    basic->addWidget(metadata.widget, 1, 1);
    basic->addWidget(new QLabel(QStringLiteral("画像サイズ"), basic_box), 2, 0);
    auto* resize_row = new QHBoxLayout();
    resize_row->setSpacing(6);

    for (const ResizeOption& option : RESIZE_OPTIONS) {
        auto* button = new QPushButton(QString::fromUtf8(option.text), basic_box);
        button->setCheckable(true);
        install_custom_tooltip(button, QString::fromUtf8(option.tooltip));
        const int value = option.value;
        // The handler listens to clicked, not toggled, because setChecked in show_processing must
        // not send the choice out again. The buttons are in no exclusive group: a click changes
        // only the one pressed, and show_processing brings the whole row in line.
        connect(button, &QPushButton::clicked, this,
                [this, value] { Q_EMIT resize_long_edge_chosen(value); });
        resize_row->addWidget(button);
        _resize_buttons.insert(value, button);
    }
    basic->addLayout(resize_row, 2, 1);
    _lbl_resize_note = wrapped_label(QStringLiteral("最長辺のサイズを選びます。"), basic_box);
    basic->addWidget(_lbl_resize_note, 3, 1);
    left->addWidget(basic_box);

    // ---- stamp settings ----
    auto* stamp_box = new QGroupBox(QStringLiteral("スタンプ設定"), settings_page);
    QGridLayout* grid = settings_grid(stamp_box);
    grid->setColumnStretch(2, 0);
    const auto row_label = [&](int row, const QString& text) {
        auto* label = new QLabel(text, stamp_box);
        grid->addWidget(label, row, 0);
        return label;
    };
    // The layout must be a box layout, as the cast is not checked; a grid may not be passed.
    // Changing the parent hides a widget, hence the show at the end. A null widget is skipped, so
    // an empty choice set simply leaves its place out of the row.
    const auto place = [&](QWidget* widget, QLayout* layout, int stretch = 0) {
        if (widget == nullptr) return;
        widget->setParent(stamp_box);
        static_cast<QBoxLayout*>(layout)->addWidget(widget, stretch);
        widget->show();
    };

    // The buttons of a row all as wide as the widest text among them needs, and no wider: the
    // column must fit beside the preview in a 1200 px window.
    const auto equal_widths = [](std::initializer_list<const ChoiceButtons*> groups) {
        // Two passes: the first finds the widest hint over all the groups passed in, the second
        // makes it the minimum of each button. Hints of 52, 60 and 74 px give three buttons of at
        // least 74 px.
        int width = 0;
        for (const ChoiceButtons* buttons : groups) {
            for (const auto& entry : *buttons) {
                width = std::max(width, entry.second->sizeHint().width());
            }
        }
        for (const ChoiceButtons* buttons : groups) {
            for (const auto& entry : *buttons) entry.second->setMinimumWidth(width);
        }
    };

    row_label(0, QStringLiteral("文字スタンプ"));
    auto* text_row = new QHBoxLayout();
    text_row->setSpacing(8);
    place(selector_widget(stamp_controls.text_enabled), text_row);
    text_row->addWidget(new QLabel(QStringLiteral("サイズ"), stamp_box));
    equal_widths({&stamp_controls.text_enabled, &stamp_controls.text_size});
    place(selector_widget(stamp_controls.text_size), text_row, 1);
    grid->addLayout(text_row, 0, 1, 1, 2);

    row_label(1, QStringLiteral("スタンプ文字"));
    // The text field and the font box go straight into the grid, which the place helper cannot
    // serve, so the change of parent and the show it calls for are done by hand.
    stamp_controls.text->setParent(stamp_box);
    stamp_controls.text->show();
    grid->addWidget(stamp_controls.text, 1, 1, 1, 2);
    _lbl_stamp_text_limit = wrapped_label(QStringLiteral("文字は全角10文字程度です。"), stamp_box);
    grid->addWidget(_lbl_stamp_text_limit, 2, 1, 1, 2);

    // On Linux a combo box is announced by its current item; the row label names it.
    row_label(3, QStringLiteral("文字フォント"))->setBuddy(stamp_controls.font);
    stamp_controls.font->setParent(stamp_box);
    stamp_controls.font->show();
    grid->addWidget(stamp_controls.font, 3, 1, 1, 2);

    row_label(4, QStringLiteral("ロゴスタンプ"));
    auto* logo_row = new QHBoxLayout();
    logo_row->setSpacing(8);
    equal_widths({&stamp_controls.logo_enabled, &stamp_controls.logo_size});
    place(selector_widget(stamp_controls.logo_enabled), logo_row);
    logo_row->addWidget(new QLabel(QStringLiteral("サイズ"), stamp_box));
    place(selector_widget(stamp_controls.logo_size), logo_row, 1);
    grid->addLayout(logo_row, 4, 1, 1, 2);

    row_label(5, QStringLiteral("ロゴ画像"));
    auto* logo_path_row = new QHBoxLayout();
    logo_path_row->setSpacing(6);
    place(stamp_controls.logo_path, logo_path_row, 1);
    place(stamp_controls.choose_logo, logo_path_row);
    place(stamp_controls.clear_logo, logo_path_row);
    grid->addLayout(logo_path_row, 5, 1, 1, 2);

    row_label(6, QStringLiteral("共通透明度"));
    auto* opacity_row = new QHBoxLayout();
    opacity_row->setSpacing(6);
    stamp_controls.opacity->show();
    // The row holds the widget returned here, and the width limit applies to that one, while the
    // tab order below still names the spin box itself.
    QWidget* opacity_control = create_spin_control(stamp_controls.opacity);
    opacity_control->setParent(stamp_box);
    opacity_control->setMaximumWidth(180);
    opacity_row->addWidget(opacity_control);
    _lbl_stamp_opacity_unit = new QLabel(QStringLiteral("%"), stamp_box);
    opacity_row->addWidget(_lbl_stamp_opacity_unit);
    opacity_row->addStretch(1);
    grid->addLayout(opacity_row, 6, 1);

    row_label(7, QStringLiteral("文字色"));
    auto* colour_row = new QHBoxLayout();
    colour_row->setContentsMargins(0, 0, 0, 0);
    place(selector_widget(stamp_controls.colors), colour_row);
    colour_row->addStretch(1);
    grid->addLayout(colour_row, 7, 1, 1, 2);
    left->addWidget(stamp_box);

    // ---- tips and product caption ----
    auto* tips_box = new QGroupBox(QStringLiteral("活用ヒント"), settings_page);
    // A vertical policy of Maximum keeps the box from growing beyond its hint; the spare height
    // goes to the stretch at the end of the column.
    tips_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* tips_layout = new QVBoxLayout(tips_box);
    tips_layout->setContentsMargins(12, 10, 12, 12);
    tips_layout->setSpacing(4);
    _lbl_settings_tips = wrapped_label(QStringLiteral("<div style=\"line-height: 145%;\">%1</div>")
                                           .arg(SETTINGS_TIPS.join(QStringLiteral("<br>"))),
                                       tips_box);
    _lbl_settings_tips->setTextFormat(Qt::RichText);
    tips_layout->addWidget(_lbl_settings_tips);
    left->addWidget(tips_box);

    _settings_app_info_panel = new QGroupBox(settings_page);
    // apply_theme builds its style selector from this name, so the border is drawn on this panel
    // alone.
    _settings_app_info_panel->setObjectName(QStringLiteral("settingsAppInfoPanel"));
    _settings_app_info_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* info_layout = new QVBoxLayout(_settings_app_info_panel);
    info_layout->setContentsMargins(12, 10, 12, 10);
    info_layout->setSpacing(2);
    _lbl_settings_app_title =
        new QLabel(qs(pictorelle::APP_TITLE) + QLatin1Char(' ') + qs(pictorelle::APP_VERSION),
                   _settings_app_info_panel);
    _lbl_settings_app_title->setAlignment(Qt::AlignCenter);
    _lbl_settings_app_brand = new QLabel(QStringLiteral("Halvenbrook"), _settings_app_info_panel);
    _lbl_settings_app_brand->setAlignment(Qt::AlignCenter);
    info_layout->addWidget(_lbl_settings_app_title);
    info_layout->addWidget(_lbl_settings_app_brand);
    left->addWidget(_settings_app_info_panel);
    left->addStretch(1);

    // ---- preview column ----
    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    _lbl_settings_preview_title = new QLabel(QStringLiteral("プレビューと位置選択"), settings_page);
    header->addWidget(_lbl_settings_preview_title);
    right->addLayout(header);
    auto* preview_box = new QGroupBox(settings_page);
    auto* preview_layout = new QVBoxLayout(preview_box);
    preview_layout->setContentsMargins(12, 12, 12, 12);
    preview_layout->setSpacing(6);
    _lbl_preview_header = wrapped_label(
        QStringLiteral("プレビュー上の文字・画像をドラッグして位置を決めます。"), preview_box);
    preview_layout->addWidget(_lbl_preview_header);
    preview->setParent(preview_box);
    preview_layout->addWidget(preview, 1);
    _lbl_stamp_position_note = wrapped_label(
        QStringLiteral("プレビュー上の「文字」「画像」をマウスやトラックボールでドラッグして配置で"
                       "きます。"),
        preview_box);
    preview_layout->addWidget(_lbl_stamp_position_note);
    right->addWidget(preview_box, 1);

    // ---- keyboard order and names ----
    name_choice_buttons(_theme_buttons, QStringLiteral("テーマ"));
    name_choice_buttons(_metadata_choice_buttons, QStringLiteral("撮影情報"));
    // The list is filled in the order in which the controls appear on the page, left to right
    // within a row. A new control has to be added at its place here, or the Tab key will not reach
    // it in that order.
    const auto append_buttons = [this](const ChoiceButtons& buttons) {
        for (const auto& entry : buttons) _focus_order.append(entry.second);
    };
    append_buttons(_theme_buttons);
    append_buttons(_metadata_choice_buttons);
    for (const ResizeOption& option : RESIZE_OPTIONS) {
        QPushButton* button = _resize_buttons.value(option.value);
        // A bare number says little when read aloud, so the row's name goes in front: the second
        // button is announced as "画像サイズ: 1200" and described as "最長側 1200".
        button->setAccessibleName(QStringLiteral("画像サイズ: ") + button->text());
        button->setAccessibleDescription(QString::fromUtf8(option.tooltip));
        _focus_order.append(button);
    }
    append_buttons(stamp_controls.text_enabled);
    append_buttons(stamp_controls.text_size);
    _focus_order.append(stamp_controls.text);
    _focus_order.append(stamp_controls.font);
    append_buttons(stamp_controls.logo_enabled);
    append_buttons(stamp_controls.logo_size);
    _focus_order << stamp_controls.logo_path << stamp_controls.choose_logo
                 << stamp_controls.clear_logo << stamp_controls.opacity;
    append_buttons(stamp_controls.colors);
    // Controls that were not supplied must go before the chain is built: setTabOrder does nothing
    // when given a null, so a gap would leave its two neighbours unlinked.
    _focus_order.removeAll(nullptr);
    // Links neighbours pairwise: A, B, C gives A to B, then B to C. This has to come after the
    // controls have been moved into the page, because setTabOrder needs both widgets in the same
    // window. With fewer than two entries the loop does not run.
    for (qsizetype i = 1; i < _focus_order.size(); ++i) {
        setTabOrder(_focus_order.at(i - 1), _focus_order.at(i));
    }
    preview->setAccessibleName(QStringLiteral("スタンプ位置のプレビュー"));
    preview->setAccessibleDescription(_lbl_stamp_position_note->text());
}

// The name is matched against the values given to the theme selector, "light" and "dark", not
// against the button texts.
void SettingsPage::show_theme(const QString& name) {
    set_choice_selector_value(_theme_buttons, name);
}

// Shows the given state without sending resize_long_edge_chosen, as setChecked does not emit
// clicked. The size must equal an option exactly: 1000 checks that button and clears the others,
// while 900 would leave the whole row unchecked.
void SettingsPage::show_processing(bool keep_metadata, int resize_long_edge) {
    set_choice_selector_value(_metadata_choice_buttons,
                              keep_metadata ? QStringLiteral("true") : QStringLiteral("false"));
    for (auto it = _resize_buttons.cbegin(); it != _resize_buttons.cend(); ++it) {
        it.value()->setChecked(it.key() == resize_long_edge);
    }
}

// Can be called again on each theme change. A sheet is set only if its text differs, since setting
// one makes Qt work out the widget's style and layout anew. Colours are written as #rrggbb, so any
// transparency in a theme colour is lost here.
void SettingsPage::apply_theme(const Theme& theme) {
    const auto color = [&theme](const char* key) { return theme.color(QLatin1String(key)).name(); };
    const auto restyle = [](QWidget* widget, const QString& sheet) {
        if (widget != nullptr && widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
    };
    for (QLabel* note : {_lbl_resize_note, _lbl_preview_header, _lbl_stamp_position_note,
                         _lbl_stamp_text_limit, _lbl_stamp_opacity_unit}) {
        restyle(note, QStringLiteral("color: %1;").arg(color("subtle_text")));
    }
    // Style sheets have no line height; the tips carry theirs in their rich text.
    restyle(_lbl_settings_tips,
            QStringLiteral("color: %1; font-size: 14px;").arg(color("subtle_text")));
    // The id selector limits the rule to this panel; a plain QGroupBox rule would also reach group
    // boxes placed inside it later.
    restyle(_settings_app_info_panel,
            QStringLiteral("QGroupBox#%1 { border: 1px solid %2; border-radius: 8px; "
                           "background: transparent; }")
                .arg(_settings_app_info_panel->objectName(), color("group_border")));
    restyle(_lbl_settings_app_title,
            QStringLiteral("color: %1; font-size: 15px; font-weight: 700;").arg(color("text")));
    restyle(
        _lbl_settings_app_brand,
        QStringLiteral("color: %1; font-size: 13px; font-weight: 600;").arg(color("subtle_text")));
}
