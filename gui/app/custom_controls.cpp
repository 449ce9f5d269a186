// The window's side of the custom controls: the themed tooltip popup, the title field's hover
// state and the hover outline of the main buttons.

#include <QAbstractItemView>
#include <QEvent>
#include <QHelpEvent>
#include <QModelIndex>
#include <QPushButton>
#include <QVariant>

#include "app/main_window.h"
#include "ui/theme_palette.h"
#include "ui/themed_tool_tip.h"

// The text is kept as a dynamic property, which _route_tooltip_event reads before the widget's own
// toolTip(). Installing an empty text therefore brings the widget's own one back into use.
void MainWindow::_install_custom_tooltip(QWidget* widget, const QString& text) {
    if (widget != nullptr) {
        widget->setProperty("customTooltipText", text);
    }
}

// An empty text leaves a popup that is already showing in place; taking it down is the job of
// _hide_custom_tooltip.
void MainWindow::_show_custom_tooltip(const QString& text, const QPoint& global_pos) {
    if (text.isEmpty() || _custom_tooltip_popup == nullptr) {
        return;
    }
    _custom_tooltip_popup->show_text(text, global_pos, theme_name);
}

void MainWindow::_hide_custom_tooltip() {
    if (_custom_tooltip_popup != nullptr && _custom_tooltip_popup->isVisible()) {
        _custom_tooltip_popup->hide();
    }
}

void MainWindow::_set_title_hover_state(bool hovered) {
    // Stored before the call, so that on_title_changed already finds the new state.
    _title_hovered = hovered;
    on_title_changed();
}

void MainWindow::_set_main_hover_outline(QPushButton* button, bool hovered) {
    // Buttons opt in through this property; one that never set it reads as false and keeps its
    // style.
    if (button == nullptr || !button->property("mainHoverOutline").toBool()) {
        return;
    }
    // A checked toggle already stands out; the outline would only repeat it.
    const bool active =
        hovered && button->isEnabled() && !(button->isCheckable() && button->isChecked());
    const QVariant applied = button->property("_mainHoverOutlineActive");
    // isValid tells "never styled" from "styled as inactive". Without it, a first call with active
    // false would match the unset property and the button would never get its resting border.
    if (applied.isValid() && applied.toBool() == active) {
        return;
    }
    button->setProperty("_mainHoverOutlineActive", active);
    const QColor border = theme_color(
        theme_name, active ? QStringLiteral("field_hover") : QStringLiteral("field_border"));
    // This replaces the button's whole own style sheet. Width and padding are the same in both
    // states, so hovering changes the colour and not the size.
    button->setStyleSheet(
        QStringLiteral("border: 2px solid %1; border-radius: 6px; padding: 6px 10px;")
            .arg(border.name()));
}

// Returns true only for a tooltip event, which ends its handling; the events that merely hide the
// popup return false, so the widget still receives them.
bool MainWindow::_route_tooltip_event(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    switch (event->type()) {
        case QEvent::ToolTip: {
            auto* help = static_cast<QHelpEvent*>(event);
            QString text = widget->property("customTooltipText").toString();
            if (text.isEmpty()) {
                text = widget->toolTip();
            }
            if (text.isEmpty()) {
                // Item views keep their tooltips on the items, under the viewport.
                auto* view = qobject_cast<QAbstractItemView*>(widget);
                // Help positions are relative to the watched widget, while indexAt expects
                // viewport coordinates. When the viewport itself is watched the two agree and no
                // mapping is needed.
                QPoint view_pos = help->pos();
                if (view == nullptr) {
                    view = qobject_cast<QAbstractItemView*>(widget->parentWidget());
                    // Another direct child of the view has its own origin, so its position would
                    // pick the wrong item; such a child gets no item text.
                    if (view != nullptr && view->viewport() != widget) {
                        view = nullptr;
                    }
                } else {
                    // The view itself is watched here. If its viewport starts 20 pixels down, y =
                    // 50 in the view becomes y = 30.
                    view_pos = view->viewport()->mapFrom(widget, help->pos());
                }
                if (view != nullptr) {
                    const QModelIndex index = view->indexAt(view_pos);
                    if (index.isValid()) {
                        text = index.data(Qt::ToolTipRole).toString();
                    }
                }
            }
            // A global position of (0, 0) counts as not given, and the widget's bottom left corner
            // takes its place.
            const QPoint global = help->globalPos().isNull()
                                      ? widget->mapToGlobal(widget->rect().bottomLeft())
                                      : help->globalPos();
            if (text.isEmpty()) {
                _hide_custom_tooltip();
            } else {
                _show_custom_tooltip(text, global);
            }
            // The platform tooltip never shows, whatever the text was.
            return true;
        }
        case QEvent::Leave:
        case QEvent::Hide:
        case QEvent::MouseButtonPress:
        case QEvent::FocusOut:
            // Events of the popup itself are excepted, otherwise a press on it or the pointer
            // leaving it would take it down.
            if (widget != _custom_tooltip_popup) {
                _hide_custom_tooltip();
            }
            return false;
        default:
            return false;
    }
}
