/*
 * Shows a themed text label as a top-level window near a given screen point. Each call to
 * show_text styles the label, sets the text, measures it and only then places it, because the size
 * depends on style and text, and the position on the size.
 */
#include "ui/themed_tool_tip.h"

#include <QGuiApplication>
#include <QPoint>
#include <QScreen>
#include <algorithm>

#include "ui/theme_palette.h"

namespace {

constexpr int MAX_WIDTH = 320;
constexpr int OFFSET_X = 12;
constexpr int OFFSET_Y = 18;
// Replaces the normal offset once the tip is moved to the left of the pointer or above it.
constexpr int FLIP_GAP = 12;
constexpr int EDGE_MARGIN = 8;

}  // namespace

ThemedToolTip::ThemedToolTip()
    : QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // Keeps the keyboard focus in the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    setWordWrap(true);
    hide();
}

void ThemedToolTip::apply_theme(const QString& theme_name) {
    // Setting a sheet makes Qt polish the label again, so repeated tips in one theme skip it.
    if (theme_name == _theme_name) {
        return;
    }
    _theme_name = theme_name;
    setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2; border: 2px solid %3; "
                                 "border-radius: 3px; padding: 6px 8px; }")
                      .arg(theme_color(theme_name, QStringLiteral("field_bg")).name(),
                           theme_color(theme_name, QStringLiteral("text")).name(),
                           theme_color(theme_name, QStringLiteral("field_hover")).name()));
}

void ThemedToolTip::fit_to_text() {
    // A word-wrapped label guesses a width far below its limit; measure the lines instead and
    // wrap only what is wider than the limit.
    setWordWrap(false);
    // Without wrapping, the hint is as wide as the longest line.
    const QSize unwrapped = sizeHint();
    setWordWrap(true);
    if (unwrapped.width() <= MAX_WIDTH) {
        resize(unwrapped);
    } else {
        resize(MAX_WIDTH, heightForWidth(MAX_WIDTH));
    }
}

void ThemedToolTip::show_text(const QString& text, const QPoint& global_pos,
                              const QString& theme_name) {
    apply_theme(theme_name);
    setMaximumWidth(MAX_WIDTH);
    setText(text);
    fit_to_text();

    QScreen* screen = QGuiApplication::screenAt(global_pos);
    // The point may lie on no screen.
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    int x = global_pos.x() + OFFSET_X;
    int y = global_pos.y() + OFFSET_Y;
    if (screen != nullptr) {
        // QRect::right() is left + width - 1, hence the + 1 below. On an area 1920 wide starting
        // at 0, a tip of 200 at pointer x 1800 would end at 2012, so it moves to 1800 - 200 - 12 =
        // 1588.
        const QRect area = screen->availableGeometry();
        // Flip to the other side of the pointer rather than cover it or leave the screen.
        if (x + width() > area.right() + 1) {
            x = std::max(area.left() + EDGE_MARGIN, global_pos.x() - width() - FLIP_GAP);
        }
        if (y + height() > area.bottom() + 1) {
            y = std::max(area.top() + EDGE_MARGIN, global_pos.y() - height() - FLIP_GAP);
        }
    }
    move(x, y);
    show();
    raise();
}
