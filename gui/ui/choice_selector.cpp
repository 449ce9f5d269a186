/*
 * Builds rows of labelled buttons and grids of colour swatches, and reads or sets which button is
 * checked. Both builders return the container widget together with a list of value and button
 * pairs, and the remaining functions work on that list alone. A click passes the option's value to
 * the handler, which is expected to write the selection back through set_choice_selector_value.
 * The list holds plain pointers, so it must not be used after the container is destroyed.
 */
#include "ui/choice_selector.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>
#include <algorithm>

#include "ui/theme_style.h"

namespace {

constexpr int CHOICE_MIN_WIDTH = 78;
constexpr int SWATCH_WIDTH = 38;
constexpr int SWATCH_HEIGHT = 26;

// The order of the rules matters: hover and checked weigh the same, so the later one wins and a
// checked swatch keeps its 4px border under the pointer. The disabled rules are appended after the
// colours are filled in, so a percent sign in them is not taken for a placeholder.
QString swatch_sheet(const ColorChoiceOption& option) {
    return QStringLiteral(
               "QPushButton { background-color: %1; color: %2; border: 1px solid #3d444d; "
               "border-radius: 6px; padding: 0px; }"
               "QPushButton:hover { border: 2px solid #9da7b3; }"
               "QPushButton:checked { border: 4px solid #f78166; }")
               .arg(option.background.name(), option.foreground.name()) +
           disabled_swatch_rules(option.background);
}

}  // namespace

ChoiceSelector create_choice_selector(const QList<ChoiceOption>& options,
                                      const ChoiceHandler& on_select, QWidget* parent) {
    ChoiceSelector selector;
    selector.widget = new QWidget(parent);
    auto* row = new QHBoxLayout(selector.widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (const ChoiceOption& option : options) {
        auto* button = new QPushButton(option.label, selector.widget);
        button->setCheckable(true);
        // The application sheet gives choice buttons their own disabled look.
        button->setProperty("choiceButton", true);
        button->setMinimumWidth(CHOICE_MIN_WIDTH);
        // The lambda outlives this call, so it holds its own copies of the value and the handler,
        // not references into the caller's list.
        const QString value = option.value;
        // Clicking a checked button unchecks it, as there is no group to prevent that; the handler
        // has to set the value again to keep it chosen. Using clicked rather than toggled keeps
        // setChecked from calling the handler again.
        QObject::connect(button, &QPushButton::clicked, button, [on_select, value] {
            if (on_select) {
                on_select(value);
            }
        });
        row->addWidget(button);
        selector.buttons.append({option.value, button});
    }
    // The stretch takes the spare width, so the buttons stay together at the start of the row.
    row->addStretch(1);
    return selector;
}

ChoiceSelector create_color_palette_selector(const QList<ColorChoiceOption>& options,
                                             const ChoiceHandler& on_select, int columns,
                                             QWidget* parent) {
    // Guards the division below: zero columns would divide by zero, and such a value gives a
    // single column instead.
    columns = std::max(1, columns);
    ChoiceSelector selector;
    selector.widget = new QWidget(parent);
    auto* grid = new QGridLayout(selector.widget);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    for (int i = 0; i < options.size(); ++i) {
        const ColorChoiceOption& option = options.at(i);
        auto* button = new QPushButton(selector.widget);
        button->setCheckable(true);
        // A swatch has no text, so the tooltip is the one place its label is kept;
        // name_choice_buttons reads it from there.
        button->setToolTip(option.label);
        button->setFixedSize(SWATCH_WIDTH, SWATCH_HEIGHT);
        button->setStyleSheet(swatch_sheet(option));
        const QString value = option.value;
        QObject::connect(button, &QPushButton::clicked, button, [on_select, value] {
            if (on_select) {
                on_select(value);
            }
        });
        // With 5 columns, option 7 lands in row 1, column 2, both counted from 0.
        grid->addWidget(button, i / columns, i % columns);
        selector.buttons.append({option.value, button});
    }
    return selector;
}

void set_choice_selector_value(const ChoiceButtons& buttons, const QString& value) {
    for (const auto& [button_value, button] : buttons) {
        // If two options share a value, both buttons become checked.
        button->setChecked(button_value == value);
    }
}

QString selected_choice_selector_value(const ChoiceButtons& buttons, const QString& fallback) {
    for (const auto& [value, button] : buttons) {
        if (button->isChecked()) {
            return value;
        }
    }
    return fallback;
}

void name_choice_buttons(const ChoiceButtons& buttons, const QString& group) {
    for (const auto& [value, button] : buttons) {
        // The tooltips must be in place before this runs. For the group "Colour", a swatch with
        // the tooltip "Red" is named "Colour: Red".
        const QString label = button->text().isEmpty() ? button->toolTip() : button->text();
        button->setAccessibleName(group + QStringLiteral(": ") + label);
        const QString tip = button->property("customTooltipText").toString();
        if (!button->text().isEmpty() && !tip.isEmpty()) {
            button->setAccessibleDescription(tip);
        }
    }
}
