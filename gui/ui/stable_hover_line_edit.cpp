/*
 * Turns the enter, move and leave events of a line edit and its child widgets into one hover
 * state, and calls back when that state changes. A sign that the pointer is inside is reported at
 * once, while a leave only queues a later look at the real cursor position. Children take part
 * through an event filter, which is installed in deferred passes as they appear.
 */
#include "ui/stable_hover_line_edit.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEnterEvent>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include "ui/theme_style.h"

StableHoverLineEdit::StableHoverLineEdit(QWidget* parent, HoverCallback on_hover)
    : QLineEdit(parent), _on_hover(std::move(on_hover)) {
    setAttribute(Qt::WA_Hover, true);
    setMouseTracking(true);
    _hook_children();
}

void StableHoverLineEdit::_hook_children() {
    _hook_pending = false;
    for (QWidget* child : findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_Hover, true);
        child->setMouseTracking(true);
        // Installing twice would still deliver each event once; remove first to keep it single.
        child->removeEventFilter(this);
        child->installEventFilter(this);
    }
}

// Children added in the same turn share one pass, as _hook_pending stays set until it starts. The
// timer is bound to this object and dies with it.
void StableHoverLineEdit::_queue_hook_children() {
    if (_hook_pending) {
        return;
    }
    _hook_pending = true;
    QTimer::singleShot(0, this, [this] { _hook_children(); });
}

// Moving from the text onto a child gives a leave here and an enter there. The late check finds
// the pointer on the child and reports true again, so the callback never sees a false in between.
void StableHoverLineEdit::_queue_hover_check() {
    if (_check_pending) {
        return;
    }
    _check_pending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before reporting, so that a leave during the callback can queue a new check.
        _check_pending = false;
        _report(_pointer_inside());
    });
}

bool StableHoverLineEdit::_pointer_inside() const {
    const QPoint global = QCursor::pos();
    if (isVisible() && rect().contains(mapFromGlobal(global))) {
        return true;
    }
    for (const QWidget* child : findChildren<QWidget*>()) {
        if (child->isVisible() && child->rect().contains(child->mapFromGlobal(global))) {
            return true;
        }
    }
    return false;
}

void StableHoverLineEdit::_report(bool hovered) {
    if (hovered == _hover_active) {
        return;
    }
    // Stored before the callback runs, so that hover_active() already gives the new value inside
    // it.
    _hover_active = hovered;
    if (_on_hover) {
        _on_hover(hovered);
    }
}

bool StableHoverLineEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched != this && watched->isWidgetType()) {
        switch (event->type()) {
            case QEvent::Enter:
            case QEvent::HoverEnter:
            case QEvent::HoverMove:
            case QEvent::MouseMove:
                _report(true);
                break;
            case QEvent::Leave:
            case QEvent::HoverLeave:
                _queue_hover_check();
                break;
            default:
                break;
        }
    }
    return QLineEdit::eventFilter(watched, event);
}

void StableHoverLineEdit::enterEvent(QEnterEvent* event) {
    _report(true);
    QLineEdit::enterEvent(event);
}

void StableHoverLineEdit::mouseMoveEvent(QMouseEvent* event) {
    _report(true);
    QLineEdit::mouseMoveEvent(event);
}

void StableHoverLineEdit::leaveEvent(QEvent* event) {
    _queue_hover_check();
    QLineEdit::leaveEvent(event);
}

void StableHoverLineEdit::childEvent(QChildEvent* event) {
    QLineEdit::childEvent(event);
    if (event->added()) {
        // The child may still be under construction during this event and not yet be found as a
        // QWidget.
        _queue_hook_children();
    }
}

void StableHoverLineEdit::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    _queue_hook_children();
}

void StableHoverLineEdit::contextMenuEvent(QContextMenuEvent* event) {
    // exec runs a nested event loop in which the menu may be destroyed; the QPointer is then null
    // and the delete below does nothing.
    QPointer<QMenu> menu = createStandardContextMenu();
    if (menu == nullptr) {
        return;
    }
    // An opaque menu: the translucent platform look is unreadable over the field.
    menu->setAttribute(Qt::WA_TranslucentBackground, false);
    menu->setWindowOpacity(1.0);
    localize_line_edit_context_menu(menu);
    menu->setStyleSheet(build_context_menu_stylesheet(current_theme_name(this)));
    menu->exec(event->globalPos());
    delete menu;
}
