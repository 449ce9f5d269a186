#pragma once

class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpinBox;
class QString;
class QWidget;

// A number field between a "-" and a "+" button. The spin box keeps its value and signals; the
// buttons only step it.
struct SpinControl {
    QWidget* widget = nullptr;
    QSpinBox* spin = nullptr;
    QPushButton* minus = nullptr;
    QPushButton* plus = nullptr;
    QLabel* suffix = nullptr;  // only when a suffix text was given
};

// `suffix`, when not empty, is a label placed directly after the spin box.
SpinControl make_spin_control(QWidget* parent, int button_size = 40, int spacing = 8,
                              const QString* suffix = nullptr);
