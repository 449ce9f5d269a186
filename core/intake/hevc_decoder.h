#pragma once

// The HEVC decoder libheif uses for HEIC images (libvips' HEIF loader included): libde265, as in
// libheif's own decoder, except that every error and every warning the bitstream raises fails
// the decode, and so does a picture the data does not cover whole. libde265 goes on past damaged
// slice data, often silently, and hands out a picture whose undecoded blocks are whatever the
// memory held; such a picture must never reach the caller.

namespace pictorelle {

// Registers the decoder with libheif, above its built-in one. Call once, before any HEIC is
// decoded (ensure_vips_started does); later calls do nothing.
void install_strict_hevc_decoder();

// The name libheif knows the decoder by (its decoder_id).
inline constexpr const char* STRICT_HEVC_DECODER_ID = "pictorelle-libde265";

}  // namespace pictorelle
