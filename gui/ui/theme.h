#pragma once

// The theme of the program: its name, the palette it stands for, and the hover outline of the
// main buttons drawn in its colours. Widgets restyle themselves when it changes.

#include <QColor>
#include <QObject>
#include <QString>

#include "ui/theme_palette.h"

class QPushButton;

class Theme : public QObject {
    Q_OBJECT

  public:
    explicit Theme(QObject* parent = nullptr);

    const QString& name() const { return _name; }
    const ThemePalette& palette() const { return theme_palette(_name); }
    QColor color(const QString& key) const { return theme_color(_name, key); }

    // Any name that is not a theme gives "dark". Tells every listener, even when the name stays,
    // so that a restyle can be asked for.
    void set_theme(const QString& name);

    // Marks a button whose border the theme outlines while the pointer is over it, and gives it
    // its resting border.
    void make_outlined(QPushButton* button) const;
    // Switches a marked button's outline; nothing for other buttons.
    void set_hover_outline(QPushButton* button, bool hovered) const;
    // Redraws the outlines of the marked buttons under `root` in the current colours.
    void refresh_outlines(QWidget* root) const;

  Q_SIGNALS:
    void changed(const QString& name);

  private:
    QString _name = DEFAULT_THEME_NAME;
};
