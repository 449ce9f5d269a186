#pragma once

// A structural check of a whole image file, cheap enough to run over every file as it is listed:
// it walks the container (chunks, markers, boxes) and checks that what it declares is there,
// without decoding any pixels.

#include <string>
#include <string_view>

#include "core/intake/image_probe.h"

namespace pictorelle {

// Empty when the structure of `bytes` as a `format` file is complete, else what is wrong.
//   PNG:  every chunk with its CRC, through to IEND, with IHDR first and image data present.
//   JPEG: every marker segment through to EOI, the entropy-coded data scanned for markers.
//   WebP: the RIFF size and every chunk size against the file size; image data present.
//   BMP:  the declared file size, pixel offset and pixel data size against the file size.
//   HEIF: the box structure, and the data extents of the primary item and of the items it is
//         built from against the file size.
std::string structure_problem(std::string_view bytes, ImageFormat format);

}  // namespace pictorelle
