#pragma once

// The keyboard focus mark: a ring in the theme's focus colour painted over whichever control of
// the watched window holds the focus, whatever that control's own style sheet says.

#include <QObject>
#include <QPointer>

class QWidget;

class FocusRing : public QObject {
    Q_OBJECT

  public:
    // Follows the focus inside `window` (and its child widgets) for the window's lifetime.
    explicit FocusRing(QWidget* window);

    // The widget the ring currently sits on, or null while it is hidden.
    QWidget* target() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void follow(QWidget* focused);
    void place();

    QPointer<QWidget> _window;
    QPointer<QWidget> _target;
    QPointer<QWidget> _ring;
};
