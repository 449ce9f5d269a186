// The window's side of the themed tooltip: every tooltip request of the program is shown in the
// one popup, in the current theme.

#include <QAbstractItemView>
#include <QEvent>
#include <QHelpEvent>
#include <QModelIndex>
#include <QPushButton>
#include <QVariant>

#include "app/main_window.h"
#include "ui/theme.h"
#include "ui/themed_tool_tip.h"

// Empty text or a missing popup leaves the screen as it is. Nothing is hidden here, so a caller
// with nothing to show calls _hide_custom_tooltip itself.
void MainWindow::_show_custom_tooltip(const QString& text, const QPoint& global_pos) {
    if (text.isEmpty() || _custom_tooltip_popup == nullptr) {
        return;
    }
    _custom_tooltip_popup->show_text(text, global_pos, _theme->name());
}

void MainWindow::_hide_custom_tooltip() {
    if (_custom_tooltip_popup != nullptr && _custom_tooltip_popup->isVisible()) {
        _custom_tooltip_popup->hide();
    }
}

// Returns true only for a tooltip request on a widget, with or without text. The events that hide
// the popup return false, because they mean more to the widget than the end of a tip.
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
                QPoint view_pos = help->pos();
                // The event's position belongs to the widget that received it, while indexAt wants
                // viewport coordinates. A viewport's position fits as it is; the view's own is
                // mapped. Another child of the view, such as a header, is ruled out, since its
                // position would name a wrong item.
                if (view == nullptr) {
                    view = qobject_cast<QAbstractItemView*>(widget->parentWidget());
                    if (view != nullptr && view->viewport() != widget) {
                        view = nullptr;
                    }
                } else {
                    view_pos = view->viewport()->mapFrom(widget, help->pos());
                }
                if (view != nullptr) {
                    const QModelIndex index = view->indexAt(view_pos);
                    if (index.isValid()) {
                        text = index.data(Qt::ToolTipRole).toString();
                    }
                }
            }
            // A position of (0, 0) counts as none and puts the tip at the widget's bottom-left
            // corner.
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
            // Hiding the popup sends it a Hide event of its own, which must not ask for hiding
            // again.
            if (widget != _custom_tooltip_popup) {
                _hide_custom_tooltip();
            }
            return false;
        default:
            return false;
    }
}
