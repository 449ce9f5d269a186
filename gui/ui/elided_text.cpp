/*
 * Draws long text with its middle left out, in a label and in a read-only line edit. Both measure
 * the room left for text, shorten the string to it when painting, and leave the stored text alone.
 * Their shown_text uses the same width as the painting, so it reports what is drawn in the
 * shortened state.
 */
#include "ui/elided_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

QString elided(const QWidget* widget, const QString& text, int width) {
    // Margins can exceed a very narrow widget, and the width is then negative; it is treated as 0.
    return widget->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(0, width));
}

}  // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setWordWrap(false);
    // Otherwise a text that looks like markup could be taken for rich text, while the painting
    // here draws the characters as they are.
    setTextFormat(Qt::PlainText);
    // The width comes from the column, never from the text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString ElidedLabel::shown_text() const {
    return elided(this, text(), contentsRect().width() - 2 * margin());
}

QSize ElidedLabel::sizeHint() const {
    const QSize whole = QLabel::sizeHint();
    // Asks for no more than the width of one ellipsis plus margins, however long the text is; the
    // height is still that of the label.
    return {std::min(whole.width(), minimumSizeHint().width()), whole.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + margins.left() +
                margins.right() + 2 * margin(),
            QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
    // Skips QLabel's own painting, which would draw the full text beneath the shortened one, and
    // keeps the frame.
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                          shown_text(), foregroundRole());
}

ElidedLineEdit::ElidedLineEdit(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);
}

// Starts from the style's contents rectangle and takes off the text margins, then 2 pixels on each
// side. A rectangle 200 wide without margins leaves 196 for text.
QRect ElidedLineEdit::text_rect() const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    area = area.marginsRemoved(textMargins());
    // The line edit's own inner margin around its text.
    return area.adjusted(2, 0, -2, 0);
}

QString ElidedLineEdit::shown_text() const {
    return elided(this, text(), text_rect().width());
}

void ElidedLineEdit::paintEvent(QPaintEvent* event) {
    const QRect area = text_rect();
    // The normal painting is needed for the cursor and selection under focus, for a placeholder
    // when the text is empty, and it serves a text that fits.
    if (hasFocus() || text().isEmpty() ||
        fontMetrics().horizontalAdvance(text()) <= area.width()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    // The base painting is bypassed here, so the field's frame and background must be drawn before
    // the text.
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   QPalette::Text));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown_text());
}
