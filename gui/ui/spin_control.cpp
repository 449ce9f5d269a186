#include "ui/spin_control.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <QWidget>

namespace {

// The step buttons follow the spin box's enabled state, so a disabled field shows no live
// buttons beside it.
class FollowEnabled : public QObject {
  public:
    FollowEnabled(QSpinBox* spin, QPushButton* minus, QPushButton* plus)
        : QObject(spin), minus_(minus), plus_(plus) {
        spin->installEventFilter(this);
        sync(spin);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) {
            sync(static_cast<QWidget*>(watched));
        }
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

}  // namespace

SpinControl make_spin_control(QWidget* parent, int button_size, int spacing,
                              const QString* suffix) {
    SpinControl control;
    control.widget = new QWidget(parent);
    auto* layout = new QHBoxLayout(control.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);

    control.spin = new QSpinBox(control.widget);
    control.spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    control.spin->setMinimumHeight(button_size);
    control.spin->setAlignment(Qt::AlignCenter);
    control.minus = new QPushButton(QStringLiteral("-"), control.widget);
    control.plus = new QPushButton(QStringLiteral("+"), control.widget);
    for (QPushButton* button : {control.minus, control.plus}) {
        button->setFixedSize(button_size, button_size);
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
    }
    QSpinBox* spin = control.spin;
    QObject::connect(control.minus, &QPushButton::clicked, spin, [spin] { spin->stepDown(); });
    QObject::connect(control.plus, &QPushButton::clicked, spin, [spin] { spin->stepUp(); });

    layout->addWidget(control.spin, 1);
    if (suffix != nullptr && !suffix->isEmpty()) {
        control.suffix = new QLabel(*suffix, control.widget);
        control.suffix->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        layout->addWidget(control.suffix);
    }
    layout->addWidget(control.minus);
    layout->addWidget(control.plus);
    new FollowEnabled(spin, control.minus, control.plus);
    return control;
}
