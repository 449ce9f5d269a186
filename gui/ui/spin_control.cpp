/*
 * Surrounds a spin box with a minus and a plus button and an optional suffix label. The spin box
 * is moved into a new wrapper widget that takes its former parent, and the buttons step it through
 * its own stepDown and stepUp. A small event filter keeps the buttons' enabled state equal to that
 * of the spin box. Naming for assistive technology finds the buttons by their texts among the
 * wrapper's direct children, so those texts and that nesting must stay as they are.
 */
#include "ui/spin_control.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <QWidget>

#include "ui/theme_palette.h"
#include "ui/theme_style.h"

namespace {

// The step buttons follow the spin box's enabled state, so a disabled field shows no live
// buttons beside it.
class FollowEnabled : public QObject {
  public:
    FollowEnabled(QSpinBox* spin, QPushButton* minus, QPushButton* plus)
        : QObject(spin), minus_(minus), plus_(plus) {
        // As a child of the spin box the filter is deleted with it, and nobody has to keep a
        // pointer to it.
        spin->installEventFilter(this);
        // No event tells of the state the spin box already has, so it is copied once at the start.
        sync(spin);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt also sends this when a parent is disabled or enabled, so the buttons follow those
        // changes as well.
        if (event->type() == QEvent::EnabledChange) {
            sync(static_cast<QWidget*>(watched));
        }
        // The event is only observed; returning true would keep it from the spin box.
        return false;
    }

  private:
    void sync(QWidget* spin) {
        minus_->setEnabled(spin->isEnabled());
        plus_->setEnabled(spin->isEnabled());
    }
    QPushButton* minus_;
    QPushButton* plus_;
};

// Just the normal and the hover or focus border come from the theme; the field's other colours are
// fixed and stay light in any theme.
QString spin_sheet(const QString& theme) {
    const QString border = theme_color(theme, QStringLiteral("field_border")).name();
    const QString hover = theme_color(theme, QStringLiteral("field_hover")).name();
    return QStringLiteral(
               "QSpinBox { background: #ffffff; color: #1f2328; border: 2px solid %1; "
               "border-radius: 8px; padding: 4px 8px; selection-background-color: #dbeafe; "
               "selection-color: #1f2328; }"
               "QSpinBox QLineEdit { background: #ffffff; color: #1f2328; "
               "selection-background-color: #dbeafe; selection-color: #1f2328; }"
               "QSpinBox:hover, QSpinBox:focus { border: 2px solid %2; }"
               "QSpinBox:disabled { background: #eef2f6; color: #9aa3ad; "
               "border: 2px solid #d5dbe3; }")
        .arg(border, hover);
}

// The arguments fill %1 to %4 in order, and %2 serves both the hover and the pressed border.
QString step_button_sheet(const QString& theme) {
    const auto colour = [&theme](const char* key) {
        return theme_color(theme, QString::fromLatin1(key)).name();
    };
    return QStringLiteral(
               "QPushButton { background: #ffffff; color: #1f2328; border: 2px solid %1; "
               "border-radius: 10px; padding: 0px; font-size: 16px; }"
               "QPushButton:hover { border: 2px solid %2; }"
               "QPushButton:pressed { background: #f4f6f8; border: 2px solid %2; }"
               "QPushButton:disabled { background: #eef2f6; color: %3; border: 2px solid %4; }")
        .arg(colour("field_border"), colour("field_hover"), colour("disabled_text"),
             colour("group_border"));
}

}  // namespace

QWidget* create_spin_control(QSpinBox* spin, const SpinControlOptions& options) {
    // The theme is read once, so the sheets set below keep these colours until someone sets new
    // ones.
    const QString theme = current_theme_name(spin);
    // The old parent has to be read before the spin box moves into the wrapper. The wrapper is not
    // put into any layout here; the caller places the returned widget.
    auto* widget = new QWidget(spin->parentWidget());
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(options.spacing);

    spin->setParent(widget);
    // The box's built-in arrows give way to the two buttons beside it.
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    if (options.spin_width.has_value()) {
        spin->setFixedWidth(*options.spin_width);
    }
    spin->setMinimumHeight(options.button_height);
    spin->setAlignment(Qt::AlignCenter);
    spin->setStyleSheet(spin_sheet(theme));

    auto* minus = new QPushButton(QStringLiteral("-"), widget);
    auto* plus = new QPushButton(QStringLiteral("+"), widget);
    for (QPushButton* button : {minus, plus}) {
        button->setFixedSize(options.button_width, options.button_height);
        button->setCursor(Qt::PointingHandCursor);
        // Holding a button down repeats its clicks, and so the steps.
        button->setAutoRepeat(true);
        // The buttons take no focus, so a click leaves it where it is and the Tab key stops at the
        // spin box alone.
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(step_button_sheet(theme));
    }
    // The spin box is the context object, so the connection ends with it and the captured pointer
    // is not used afterwards.
    QObject::connect(minus, &QPushButton::clicked, spin, [spin] { spin->stepDown(); });
    QObject::connect(plus, &QPushButton::clicked, spin, [spin] { spin->stepUp(); });

    QLabel* suffix = nullptr;
    if (options.suffix_text != nullptr && !options.suffix_text->isEmpty()) {
        // The label takes the text itself, so the string behind the pointer is needed only during
        // this call.
        suffix = new QLabel(*options.suffix_text, widget);
        suffix->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    // The stretch of 1 gives spare width to the spin box, unless a fixed width was set above.
    layout->addWidget(spin, 1);
    // The suffix goes in at one of two places: spin box, suffix, minus, plus, or else spin box,
    // minus, plus, suffix.
    if (suffix != nullptr && options.suffix_after_spin) {
        layout->addWidget(suffix);
    }
    layout->addWidget(minus);
    layout->addWidget(plus);
    if (suffix != nullptr && !options.suffix_after_spin) {
        layout->addWidget(suffix);
    }
    new FollowEnabled(spin, minus, plus);
    // A name given to the spin box earlier could not reach the buttons, which did not exist yet,
    // so it is applied again now.
    if (!spin->accessibleName().isEmpty()) {
        name_spin_control(spin, spin->accessibleName(), spin->accessibleDescription());
    }
    return widget;
}

// Call this after create_spin_control to reach the buttons, since they are looked up under the
// spin box's parent. An empty description leaves the present one in place. With the name "幅" the
// buttons become "幅を下げる" and "幅を上げる".
void name_spin_control(QSpinBox* spin, const QString& name, const QString& description) {
    spin->setAccessibleName(name);
    if (!description.isEmpty()) spin->setAccessibleDescription(description);
    QWidget* control = spin->parentWidget();
    if (control == nullptr) return;
    for (QPushButton* button : control->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
        if (button->text() == QLatin1String("-")) {
            button->setAccessibleName(name + QStringLiteral("を下げる"));
        } else if (button->text() == QLatin1String("+")) {
            button->setAccessibleName(name + QStringLiteral("を上げる"));
        }
    }
}

// Makes the spin box itself and passes it on with square buttons and the suffix next to the
// number. The spin box starts under the given parent, which is how the wrapper ends up there.
SpinControl make_spin_control(QWidget* parent, int button_size, int spacing,
                              const QString* suffix) {
    SpinControl control;
    control.spin = new QSpinBox(parent);
    SpinControlOptions options;
    options.button_width = button_size;
    options.button_height = button_size;
    options.spacing = spacing;
    options.suffix_text = suffix;
    options.suffix_after_spin = true;
    control.widget = create_spin_control(control.spin, options);
    const QList<QPushButton*> buttons =
        control.widget->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly);
    // The wrapper holds exactly two direct push buttons, so the one that is not "-" must be the
    // plus button.
    for (QPushButton* button : buttons) {
        (button->text() == QLatin1String("-") ? control.minus : control.plus) = button;
    }
    // Stays null when no suffix or an empty one was given, so callers must check it before use.
    control.suffix = control.widget->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    return control;
}
