/*
 * Holds the current theme name and draws the borders of marked buttons in its colours. The mark
 * and the last drawn state live on each button as dynamic properties, so the theme keeps no list
 * of buttons. After set_theme, refresh_outlines has to run for borders already drawn to change
 * colour.
 */
#include "ui/theme.h"

#include <QPushButton>
#include <QVariant>
#include <QWidget>

Theme::Theme(QObject* parent) : QObject(parent) {}

void Theme::set_theme(const QString& name) {
    _name = THEMES.contains(name) ? name : DEFAULT_THEME_NAME;
    Q_EMIT changed(_name);
}

void Theme::make_outlined(QPushButton* button) const {
    if (button == nullptr) return;
    // Must be set first: set_hover_outline ignores buttons without this mark.
    button->setProperty("mainHoverOutline", true);
    button->setAttribute(Qt::WA_Hover, true);
    set_hover_outline(button, false);
}

void Theme::set_hover_outline(QPushButton* button, bool hovered) const {
    if (button == nullptr || !button->property("mainHoverOutline").toBool()) {
        return;
    }
    // A checked toggle already stands out; the outline would only repeat it.
    const bool active =
        hovered && button->isEnabled() && !(button->isCheckable() && button->isChecked());
    // Invalid until the first drawing. Without the isValid test it would read as false, and the
    // resting border would never be drawn.
    const QVariant applied = button->property("_mainHoverOutlineActive");
    if (applied.isValid() && applied.toBool() == active) {
        return;
    }
    button->setProperty("_mainHoverOutlineActive", active);
    const QColor border =
        color(active ? QStringLiteral("field_hover") : QStringLiteral("field_border"));
    button->setStyleSheet(
        QStringLiteral("border: 2px solid %1; border-radius: 6px; padding: 6px 10px;")
            .arg(border.name()));
}

void Theme::refresh_outlines(QWidget* root) const {
    if (root == nullptr) return;
    // The outlines carry the colours of the theme they were drawn in; redraw them in this one.
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        if (button->property("mainHoverOutline").toBool()) {
            const bool active = button->property("_mainHoverOutlineActive").toBool();
            // An invalid value removes the property, so the next call cannot skip the redraw as
            // unchanged.
            button->setProperty("_mainHoverOutlineActive", QVariant());
            set_hover_outline(button, active);
        }
    }
}
