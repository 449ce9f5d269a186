#pragma once

// Decoding through the allow-listed libvips loaders. Includes libvips: keep it out of widely
// included headers.

#include <stdexcept>
#include <string>
#include <vips/vips8>

#include "core/intake/image_probe.h"

namespace pictorelle {

// Starts libvips once per process: operation cache off (files change on disk), GLib/vips
// warnings kept off stderr. Safe to call from any thread, any number of times.
void ensure_vips_started();

struct ImageLoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class LoadMode {
    Header,  // header and metadata only
    Full,    // random access, strict: truncated or damaged data throws
};

// Opens a file with the loader for its sniffed format (first frame / first page only).
// Throws ImageLoadError for anything outside the allow-list or that the loader rejects.
vips::VImage open_image(const std::string& path, LoadMode mode);
// The same for a file already opened; a Header-mode image must not outlive `file` (BMP).
// `shrink` (1, 2, 4 or 8) lets JPEG and WebP decoders deliver the image that much smaller in a
// Full decode (the size is rounded up; other formats ignore it); damaged data fails all the same.
vips::VImage open_image(const SourceFile& file, LoadMode mode, int shrink = 1);

// Decodes every frame of the file once and keeps nothing, with memory bounded by a few rows;
// throws ImageLoadError where any frame is damaged. For files that are passed on without being
// re-encoded.
void verify_image_decodes(const std::string& path);

}  // namespace pictorelle
