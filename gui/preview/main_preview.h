#pragma once

// What the main preview is built from. Includes libvips: include ahead of Qt headers.

#include <QString>
#include <optional>
#include <string>
#include <vips/vips8>

#include "core/convert/prep_settings.h"
#include "core/convert/rect.h"
#include "core/stamp/stamp_settings.h"

// The content of the main preview for one image, as build_main_preview_state gives it.
struct MainPreviewState {
    vips::VImage display;
    std::optional<vips::VImage> overlay;
    pictorelle::Rect preview_crop;  // in display-image pixels
    pictorelle::Rect current_rect;  // in working-image pixels
    int width = 0;                  // of the working image
    int height = 0;
    std::string mode;  // "editing" or "preview"
    // The preview's picture before its stamp, when it was built from the source.
    std::optional<vips::VImage> source;
};

// The long edge a preview is prepared at, at most: no preview area is larger, and a larger
// output is seen scaled down anyway.
inline constexpr int PREVIEW_LONG_EDGE_LIMIT = 2560;

// The canvas shown while no image is: an image and the rectangle the stamps are placed in.
struct PreviewSource {
    vips::VImage image;
    std::optional<pictorelle::Rect> rect;
};

// A copy of everything the preview source of the settings page (and the placeholder) reads,
// taken on the GUI thread so that the source can be built on any thread.
struct PreviewSourceInputs {
    std::optional<std::string> path;  // none: the blank canvas
    int rotation = 0;
    bool keep_metadata = false;
    std::optional<pictorelle::Rect> crop;  // the saved crop, not yet fitted to the image
    bool editing = false;
    unsigned char canvas_rgb[3] = {0, 0, 0};
    int resize_long_edge = 0;
};

// The preview source for those inputs. Throws when the image cannot be loaded.
PreviewSource build_preview_source(const PreviewSourceInputs& inputs);

// A copy of everything the main preview of one image reads.
struct MainPreviewInputs {
    std::string path;
    QString key;
    int rotation = 0;
    bool keep_metadata = false;
    bool editing = false;
    std::optional<pictorelle::Rect> draft;
    std::optional<pictorelle::Rect> crop;
    int resize_long_edge = 0;
    pictorelle::StampSettings stamp;
    pictorelle::PrepSettings prep;
};

// The preview state of build_main_preview_state for those inputs. Throws when the image cannot be
// loaded or prepared.
MainPreviewState build_main_preview_state(const MainPreviewInputs& inputs);
