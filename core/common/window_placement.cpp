/*
 * Fits the window's client area into what the screen leaves free. place_window takes the frame off
 * the available area to get the room, then caps the minimum size to that room. A stored rectangle
 * with a positive size is resized and shifted into the room; otherwise the default size is
 * centred, or shrunk and marked maximised when it does not fit.
 */
#include "core/common/window_placement.h"

#include <algorithm>

#include "core/common/constants.h"

namespace pictorelle {

namespace {

// Moves `rect` (already no larger than the room) so that it lies inside the room.
WindowRect moved_inside(WindowRect rect, const WindowRect& room) {
    rect.x = std::clamp(rect.x, room.x, room.x + room.width - rect.width);
    rect.y = std::clamp(rect.y, room.y, room.y + room.height - rect.height);
    return rect;
}

WindowRect centred(int width, int height, const WindowRect& room) {
    return {room.x + (room.width - width) / 2, room.y + (room.height - height) / 2, width, height};
}

}  // namespace

WindowPlacement place_window(const WindowRect& available, const std::optional<WindowRect>& stored,
                             bool stored_maximised) {
    // The client area's room: the available area less the frame, placed under the title bar.
    const int frame_side = WINDOW_FRAME_WIDTH / 2;
    // With a 16 x 48 frame, 40 pixels stay free above the client area and 8 below: 1920 x 1040
    // available at 0,0 gives a room of 1904 x 992 at 8,40.
    const int frame_top = WINDOW_FRAME_HEIGHT - frame_side;
    const WindowRect room{available.x + frame_side, available.y + frame_top,
                          std::max(1, available.width - WINDOW_FRAME_WIDTH),
                          std::max(1, available.height - WINDOW_FRAME_HEIGHT)};

    WindowPlacement placement;
    placement.minimum_width = std::min(MIN_WINDOW_WIDTH, room.width);
    placement.minimum_height = std::min(MIN_WINDOW_HEIGHT, room.height);

    if (stored && stored->width > 0 && stored->height > 0) {
        WindowRect rect = *stored;
        // The minimum was capped to the room above, so the lower bound cannot exceed the upper
        // one, as std::clamp requires.
        rect.width = std::clamp(rect.width, placement.minimum_width, room.width);
        rect.height = std::clamp(rect.height, placement.minimum_height, room.height);
        placement.normal = moved_inside(rect, room);
        placement.maximised = stored_maximised;
        return placement;
    }

    if (DEFAULT_WINDOW_WIDTH <= room.width && DEFAULT_WINDOW_HEIGHT <= room.height) {
        placement.normal = centred(DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT, room);
        return placement;
    }
    placement.normal = centred(std::min(DEFAULT_WINDOW_WIDTH, room.width),
                               std::min(DEFAULT_WINDOW_HEIGHT, room.height), room);
    placement.maximised = true;
    return placement;
}

}  // namespace pictorelle
