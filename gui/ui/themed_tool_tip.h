#pragma once

#include <QLabel>
#include <QString>

class QPoint;

// The program's own tooltip: one frameless popup that follows the theme, so tooltips look the same
// on every platform and in both themes.
class ThemedToolTip : public QLabel {
    Q_OBJECT

  public:
    ThemedToolTip();

    // Restyles the popup unless it already carries this theme.
    void apply_theme(const QString& theme_name);
    // Shows `text` below and right of `global_pos`, flipped to stay on the screen's available area.
    void show_text(const QString& text, const QPoint& global_pos, const QString& theme_name);
    // The theme whose style the popup carries; empty before the first styling.
    const QString& applied_theme() const { return _theme_name; }

  private:
    // Sizes the popup to its text: one line per line of text up to the width limit, wrapped at it.
    void fit_to_text();

    QString _theme_name;
};

// Gives `widget` the text the window's tooltip routing shows for it in the popup; nothing for no
// widget.
inline void install_custom_tooltip(QWidget* widget, const QString& text) {
    if (widget != nullptr) widget->setProperty("customTooltipText", text);
}
