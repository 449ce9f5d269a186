// The stamp controls: made once with their handlers, filled from the state without triggering
// them. The settings page lays them out.

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QWidget>

#include "app/main_window.h"
#include "core/stamp/fonts.h"

namespace {

// A string_view need not end in a null character, so the length is passed along.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The values are compared as text: the switch handlers, _apply_stamp_state_to_controls and
// on_stamp_settings_changed all rely on exactly "true" and "false".
QList<ChoiceOption> on_off_options() {
    return {{QStringLiteral("あり"), QStringLiteral("true")},
            {QStringLiteral("なし"), QStringLiteral("false")}};
}

template <typename Table>
QList<ChoiceOption> size_options(const Table& table) {
    QList<ChoiceOption> options;
    for (const auto& entry : table) options.append({qs(entry.label), qs(entry.key)});
    return options;
}

QList<ColorChoiceOption> colour_options() {
    QList<ColorChoiceOption> options;
    for (const auto& entry : pictorelle::STAMP_TEXT_COLOR_OPTIONS) {
        options.append(
            {qs(entry.label), qs(entry.key), QColor(qs(entry.swatch)), QColor(qs(entry.contrast))});
    }
    return options;
}

}  // namespace

// Builds the controls under the given parent and keeps their pointers in members. Other methods
// test several of those pointers for null, so they can run before this one.
void MainWindow::_create_stamp_controls(QWidget* parent) {
    const ChoiceSelector text_switch = create_choice_selector(
        on_off_options(),
        [this](const QString& value) { set_stamp_text_enabled(value == QLatin1String("true")); },
        parent);
    const ChoiceSelector text_size = create_choice_selector(
        size_options(pictorelle::STAMP_SIZE_OPTIONS),
        [this](const QString& value) { set_stamp_size_key(value); }, parent);
    const ChoiceSelector logo_switch = create_choice_selector(
        on_off_options(),
        [this](const QString& value) { set_stamp_logo_enabled(value == QLatin1String("true")); },
        parent);
    const ChoiceSelector logo_size = create_choice_selector(
        size_options(pictorelle::LOGO_SIZE_PRESETS),
        [this](const QString& value) { set_logo_size_key(value); }, parent);
    const ChoiceSelector colours = create_color_palette_selector(
        colour_options(), [this](const QString& value) { set_stamp_text_color(value); }, 5, parent);
    // The button lists are kept apart from the container widgets: reading or setting a selector's
    // value works on the buttons, while showing and hiding works on the widgets.
    stamp_text_enabled_buttons = text_switch.buttons;
    stamp_size_buttons = text_size.buttons;
    stamp_logo_enabled_buttons = logo_switch.buttons;
    logo_size_buttons = logo_size.buttons;
    stamp_color_buttons = colours.buttons;

    edit_stamp_text = new QLineEdit(parent);
    edit_stamp_text->setPlaceholderText(QStringLiteral("例: 楽天"));
    // The limit also reaches the state: a longer stored text is cut in the field, and
    // on_stamp_settings_changed later reads the cut text back.
    edit_stamp_text->setMaxLength(pictorelle::STAMP_TEXT_MAX_LENGTH);
    _install_custom_tooltip(
        edit_stamp_text,
        QStringLiteral("日本語も入力できます。文字は全角10文字程度がおすすめです。"));

    combo_stamp_font = new QComboBox(parent);
    combo_stamp_font->setMaxVisibleItems(10);
    _install_custom_tooltip(combo_stamp_font,
                            QStringLiteral("一般的な Windows 11 で使いやすい日本語・英数字対応フォ"
                                           "ントだけを表示します。"));

    edit_stamp_logo_path = new QLineEdit(parent);
    // The field shows a shortened path or a message, not the raw path, so it must not be edited or
    // read back. The path itself lives in stamp.stamp_logo_path.
    edit_stamp_logo_path->setReadOnly(true);
    edit_stamp_logo_path->setPlaceholderText(QStringLiteral("ロゴ画像を選択してください"));
    btn_choose_stamp_logo = new QPushButton(QStringLiteral("参照"), parent);
    btn_clear_stamp_logo = new QPushButton(QStringLiteral("クリア"), parent);
    connect(btn_choose_stamp_logo, &QPushButton::clicked, this, [this] { choose_stamp_logo(); });
    connect(btn_clear_stamp_logo, &QPushButton::clicked, this, [this] { clear_stamp_logo(); });

    spin_stamp_opacity = new QSpinBox(parent);
    // A spin box forces setValue into its range, so a stored opacity outside it is shown, and
    // later read back, as the nearest limit.
    spin_stamp_opacity->setRange(pictorelle::STAMP_OPACITY_MIN, pictorelle::STAMP_OPACITY_MAX);
    _install_custom_tooltip(spin_stamp_opacity,
                            QStringLiteral("文字スタンプとロゴ画像の透明度を共通で調整します。"));

    stamp_control_widgets = {text_switch.widget,   text_size.widget,     logo_switch.widget,
                             logo_size.widget,     colours.widget,       edit_stamp_text,
                             combo_stamp_font,     edit_stamp_logo_path, btn_choose_stamp_logo,
                             btn_clear_stamp_logo, spin_stamp_opacity};
    // Out of sight until the settings page puts them in its layout.
    for (QWidget* widget : stamp_control_widgets) {
        if (widget != nullptr) widget->hide();
    }
    // Comes last because it needs the font box to exist. It may also replace the stored font key.
    _sync_stamp_font_box();
}

// Rebuilds the font list and selects the stored key, else the preferred one, else the first entry.
// The selected key is written back, so box and state agree. With an empty list the index stays -1
// and the state keeps the preferred key.
void MainWindow::_sync_stamp_font_box() {
    if (combo_stamp_font == nullptr) {
        return;
    }
    // Clearing the box, adding the first item and selecting an index can each emit a change
    // signal. Blocked, the refill does not look like a choice by the user.
    const QSignalBlocker block(combo_stamp_font);
    combo_stamp_font->clear();
    for (const auto& [label, key] : pictorelle::available_stamp_font_options()) {
        combo_stamp_font->addItem(QString::fromStdString(label), QString::fromStdString(key));
    }
    int index = combo_stamp_font->findData(QString::fromStdString(stamp.stamp_font_key));
    if (index < 0) {
        stamp.stamp_font_key = pictorelle::preferred_stamp_font_key();
        index = combo_stamp_font->findData(QString::fromStdString(stamp.stamp_font_key));
    }
    if (index < 0 && combo_stamp_font->count() > 0) {
        index = 0;
    }
    combo_stamp_font->setCurrentIndex(index);
    if (index >= 0) {
        stamp.stamp_font_key = combo_stamp_font->itemData(index).toString().toStdString();
    }
}

// Carries the state into the controls, the opposite direction to on_stamp_settings_changed. It is
// not purely one way: the font sync and the colour check below can correct the stored keys.
void MainWindow::_apply_stamp_state_to_controls() {
    set_choice_selector_value(stamp_text_enabled_buttons, stamp.stamp_text_enabled
                                                              ? QStringLiteral("true")
                                                              : QStringLiteral("false"));
    set_choice_selector_value(stamp_logo_enabled_buttons, stamp.stamp_logo_enabled
                                                              ? QStringLiteral("true")
                                                              : QStringLiteral("false"));
    if (edit_stamp_text != nullptr) {
        // setText emits textChanged even when called from code, so the signal is held back while
        // the field is filled.
        const QSignalBlocker block(edit_stamp_text);
        // The field holds at most 32 characters; a longer stored text is cut when shown.
        edit_stamp_text->setText(QString::fromStdString(stamp.stamp_text));
    }
    if (spin_stamp_opacity != nullptr) {
        const QSignalBlocker block(spin_stamp_opacity);
        spin_stamp_opacity->setValue(stamp.stamp_opacity);
    }
    set_choice_selector_value(stamp_size_buttons, QString::fromStdString(stamp.stamp_size_key));
    set_choice_selector_value(logo_size_buttons, QString::fromStdString(stamp.logo_size_key));
    _sync_stamp_font_box();
    // An unknown colour key is replaced in the state before the selection, so the selector is not
    // asked for a colour it does not offer. set_stamp_text_color uses the same default.
    if (!pictorelle::is_text_color_key(stamp.stamp_text_color)) {
        stamp.stamp_text_color = "white";
    }
    set_choice_selector_value(stamp_color_buttons, QString::fromStdString(stamp.stamp_text_color));
}
