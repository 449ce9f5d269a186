#pragma once

namespace pictorelle {

// A rectangle in integer pixels, origin top-left, y downwards.
struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace pictorelle
