#pragma once

// What the main preview is built from. Includes libvips: include ahead of Qt headers.

#include <optional>
#include <string>
#include <vips/vips8>

#include "core/convert/rect.h"

// The content of the main preview for one image, as build_main_preview_state gives it.
struct MainPreviewState {
    vips::VImage display;
    std::optional<vips::VImage> overlay;
    pictorelle::Rect preview_crop;  // in display-image pixels
    pictorelle::Rect current_rect;  // in working-image pixels
    int width = 0;                  // of the working image
    int height = 0;
    std::string mode;  // "editing" or "preview"
};

// The canvas shown while no image is: an image and the rectangle the stamps are placed in.
struct PreviewSource {
    vips::VImage image;
    std::optional<pictorelle::Rect> rect;
};
