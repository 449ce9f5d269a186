#pragma once

#include <QLineEdit>

// The output file name field. Its hover state feeds the title's style; for now it behaves as a
// plain line edit.
class StableHoverLineEdit : public QLineEdit {
    Q_OBJECT

  public:
    using QLineEdit::QLineEdit;
};
