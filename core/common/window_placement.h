#pragma once

// Where the window opens: at its own size when the screen has room for it, else as large as the
// screen allows; a size remembered from a larger screen is brought back inside the smaller one.

#include <optional>

namespace pictorelle {

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const WindowRect&) const = default;
};

struct WindowPlacement {
    WindowRect normal;  // the window's client area when not maximised
    bool maximised = false;
    int minimum_width = 0;
    int minimum_height = 0;
};

// Room the window manager's frame takes around the client area (title bar and borders); the
// client area plus this must fit the screen's available area.
inline constexpr int WINDOW_FRAME_WIDTH = 16;
inline constexpr int WINDOW_FRAME_HEIGHT = 48;

// `available` is the screen's area without panels and task bars. Without a remembered geometry
// the window opens at its default size, centred, when that fits, else maximised over a normal
// size that fits. A remembered geometry keeps its size and place where they fit and is moved and
// shrunk into the screen where they do not. The minimum size yields to a smaller screen.
WindowPlacement place_window(const WindowRect& available, const std::optional<WindowRect>& stored,
                             bool stored_maximised = false);

}  // namespace pictorelle
