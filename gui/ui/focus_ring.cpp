/*
 * Keeps one ring widget on top of the control that has the keyboard focus in a window. The
 * application's focus signal leads to follow, which moves the ring to the new control as its
 * child, and place then fits and shows it. An event filter on that control repeats the fitting
 * when its size or style changes. Guarded pointers turn null when a control is deleted together
 * with the ring inside it, and the next focus change makes a new ring.
 */
#include "ui/focus_ring.h"

#include <QApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QWidget>

#include "ui/theme_style.h"

namespace {

// Painted on top of its parent, the focused control; lets every click through.
class RingWidget : public QWidget {
  public:
    explicit RingWidget(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_StyledBackground, false);
        setAutoFillBackground(false);
        setFocusPolicy(Qt::NoFocus);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        // The theme is looked up at each painting, so a theme change shows with the next repaint.
        const FocusIndicatorStyle style = focus_indicator_style(current_theme_name(this));
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(style.color);
        pen.setWidth(style.width);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path: a 3 pixel line needs an inset of 1.5, or its outer half
        // would be cut off at the widget's edge.
        const qreal inset = style.width / 2.0;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                                style.radius, style.radius);
    }
};

}  // namespace

FocusRing::FocusRing(QWidget* window) : QObject(window), _window(window) {
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { follow(now); });
    // The signal reports changes only, so a control that already has the focus is picked up here.
    follow(QApplication::focusWidget());
}

QWidget* FocusRing::target() const {
    return _ring != nullptr && _ring->isVisible() ? _target.data() : nullptr;
}

void FocusRing::follow(QWidget* focused) {
    // The old control must lose the filter first, so that its later events no longer reach this
    // object.
    if (_target != nullptr) {
        _target->removeEventFilter(this);
    }
    // A control in a dialog has that dialog as its window and gets no ring, and neither does the
    // watched window itself.
    const bool ours = focused != nullptr && _window != nullptr && focused->window() == _window &&
                      focused != _window;
    _target = ours ? focused : nullptr;
    if (_target == nullptr) {
        if (_ring != nullptr) _ring->hide();
        return;
    }
    if (_ring == nullptr) {
        _ring = new RingWidget(_target);
    } else if (_ring->parentWidget() != _target) {
        // Changing the parent hides a widget; place shows it again.
        _ring->setParent(_target);
    }
    _target->installEventFilter(this);
    place();
}

void FocusRing::place() {
    if (_ring == nullptr || _target == nullptr) return;
    // As a child the ring uses the control's own coordinates, so it moves along without further
    // handling.
    _ring->setGeometry(_target->rect());
    _ring->raise();
    _ring->show();
    _ring->update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _target) {
        switch (event->type()) {
            case QEvent::Resize:
            case QEvent::StyleChange:
            case QEvent::Show:
                place();
                break;
            case QEvent::ChildAdded:
                // A child added later would cover the ring.
                if (_ring != nullptr) _ring->raise();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}
