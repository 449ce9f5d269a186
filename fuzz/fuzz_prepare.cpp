// Decoding and preparing a small image for output, then encoding it, as a run does with each
// source. The first byte picks the preparation (turn, crop, long edge, metadata); the rest is
// the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vips/vips8>

#include "core/convert/encode.h"
#include "core/convert/prep_settings.h"
#include "core/convert/prepare.h"
#include "core/intake/image_loader.h"
#include "core/intake/image_probe.h"
#include "fuzz/fuzz_input_file.h"

using namespace pictorelle;

namespace {

// Decoding cost grows with the pixel count the header claims; bigger images add time per input,
// not new code paths.
constexpr long long MAX_FUZZ_PIXELS = 512 * 512;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_single_threaded_vips();
    ensure_vips_started();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t choice = data[0];
    const std::string path = fuzz::write_input(data + 1, size - 1);

    const ImageInspection inspection = inspect_image_file(path);
    if (!inspection.readable || !inspection.size) return 0;
    const auto [width, height] = *inspection.size;
    if (static_cast<long long>(width) * height > MAX_FUZZ_PIXELS) return 0;

    PrepSettings settings;
    settings.rotation = 90 * (choice & 3);
    settings.keep_metadata = (choice & 4) != 0;
    if (choice & 8) {
        // Deliberately loose: the crop is clamped to the image, whatever it says.
        settings.crop = Rect{width / 4 - 1, height / 3, width / 2 + 3, height};
    }
    constexpr int LONG_EDGES[] = {0, 1, 7, MAX_LONG_EDGE};
    settings.resize_long_edge = LONG_EDGES[(choice >> 4) & 3];

    vips::VImage prepared;
    try {
        prepared = prepare_image_for_output(path, settings);
    } catch (const SourceLoadError&) {
        return 0;  // a clean refusal is a fine answer to a damaged file
    }
    const int bands = prepared.bands();
    if (prepared.format() != VIPS_FORMAT_UCHAR || (bands != 3 && bands != 4) ||
        prepared.width() < 1 || prepared.height() < 1) {
        std::abort();
    }
    if (settings.resize_long_edge > 0 &&
        std::max(prepared.width(), prepared.height()) > std::max(settings.resize_long_edge, 2)) {
        std::abort();
    }
    const WebpSaveParams params = webp_save_params(path, 50, /*method=*/0, settings.keep_metadata);
    if (encode_webp(prepared, params).empty()) std::abort();
    return 0;
}
