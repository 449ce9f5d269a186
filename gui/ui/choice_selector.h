#pragma once

#include <QColor>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

class QPushButton;
class QWidget;

// The buttons of a selector by value, in the order of the options.
using ChoiceButtons = QList<QPair<QString, QPushButton*>>;
using ChoiceHandler = std::function<void(const QString&)>;

struct ChoiceOption {
    QString label;
    QString value;
};

struct ColorChoiceOption {
    QString label;  // shown as the swatch's tooltip
    QString value;
    QColor background;
    QColor foreground;
};

struct ChoiceSelector {
    QWidget* widget = nullptr;
    ChoiceButtons buttons;
};

// A row of checkable buttons. They are not grouped: the caller keeps one checked by calling
// set_choice_selector_value from `on_select`.
ChoiceSelector create_choice_selector(const QList<ChoiceOption>& options,
                                      const ChoiceHandler& on_select, QWidget* parent = nullptr);

// A grid of colour swatches filled row by row, `columns` to a row.
ChoiceSelector create_color_palette_selector(const QList<ColorChoiceOption>& options,
                                             const ChoiceHandler& on_select, int columns = 5,
                                             QWidget* parent = nullptr);

// Checks the button of `value` and unchecks all others (all of them for an unknown value).
void set_choice_selector_value(const ChoiceButtons& buttons, const QString& value);

// The value of the first checked button, else `fallback`.
QString selected_choice_selector_value(const ChoiceButtons& buttons, const QString& fallback);

// Names every button for assistive technology as "<group>: <label>", the label being the
// button's text or, for a swatch, its tooltip; the text of the window's tooltip popup
// ("customTooltipText") becomes the description of a button with a text.
void name_choice_buttons(const ChoiceButtons& buttons, const QString& group);
