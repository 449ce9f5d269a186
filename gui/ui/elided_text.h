#pragma once

// Fields that show a long text (a folder path) shortened in the middle when it does not fit,
// without ever asking the layout for more width. Their text stays whole: text() and the
// accessible name give all of it, and only the drawing is shortened.

#include <QLabel>
#include <QLineEdit>

// A one-line label. Its owner puts the full text in the tooltip where one helps.
class ElidedLabel : public QLabel {
    Q_OBJECT

  public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // What the label draws at its present width.
    QString shown_text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A read-only line edit that draws its text shortened in the middle while it is too narrow for it
// and has no focus; with the focus it scrolls and selects as any line edit does.
class ElidedLineEdit : public QLineEdit {
    Q_OBJECT

  public:
    explicit ElidedLineEdit(QWidget* parent = nullptr);

    // What the field draws at its present width without the focus.
    QString shown_text() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRect text_rect() const;
};
