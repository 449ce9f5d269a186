#pragma once

#include <QString>
#include <optional>

class QLabel;
class QPushButton;
class QSpinBox;
class QWidget;

// A number field between a large "-" and "+" button. The spin box keeps its value and signals;
// the buttons only step it and follow its enabled state. The colours are those of the theme
// current at creation.
struct SpinControlOptions {
    std::optional<int> spin_width;
    int button_width = 40;
    int button_height = 40;
    int spacing = 8;
    const QString* suffix_text = nullptr;  // a label beside the field when not empty
    bool suffix_after_spin = false;        // the label sits right after the field, not at the end
};

// Wraps `spin` (reparented into the returned widget).
QWidget* create_spin_control(QSpinBox* spin, const SpinControlOptions& options = {});

struct SpinControl {
    QWidget* widget = nullptr;
    QSpinBox* spin = nullptr;
    QPushButton* minus = nullptr;
    QPushButton* plus = nullptr;
    QLabel* suffix = nullptr;  // only when a suffix text was given
};

// Creates the spin box too; `suffix`, when not empty, is a label placed directly after it.
SpinControl make_spin_control(QWidget* parent, int button_size = 40, int spacing = 8,
                              const QString* suffix = nullptr);

// Names the field for assistive technology, and its step buttons after what they change
// ("<name>を下げる", "<name>を上げる"); also names buttons added later by create_spin_control.
void name_spin_control(QSpinBox* spin, const QString& name, const QString& description = {});
