// EXIF parsing as the date key and the metadata copy do it. The input is an EXIF block (the
// TIFF header onwards); it is read raw by the metadata copy and, wrapped in the APP1 segment of
// a tiny valid JPEG, through the loader by the date key.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vips/vips8>

#include "core/convert/encode.h"
#include "core/intake/image_loader.h"
#include "core/intake/image_probe.h"
#include "fuzz/fuzz_input_file.h"

using namespace pictorelle;

namespace {

std::string tiny_jpeg;

// The largest payload an APP1 segment holds after its length field and the "Exif\0\0" prefix.
constexpr std::size_t MAX_EXIF_PAYLOAD = 65535 - 2 - 6;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_single_threaded_vips();
    ensure_vips_started();
    VipsBlob* blob = vips::VImage::black(8, 8).jpegsave_buffer();
    std::size_t size = 0;
    const void* bytes = vips_blob_get(blob, &size);
    tiny_jpeg.assign(static_cast<const char*>(bytes), size);
    vips_area_unref(VIPS_AREA(blob));
    if (tiny_jpeg.size() < 4 || tiny_jpeg.compare(0, 2, "\xFF\xD8") != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string block(reinterpret_cast<const char*>(data), size);
    const std::string cleaned = exif_for_output(block, 64, 48);
    if (!cleaned.empty() && cleaned.compare(0, 4, "II*\0", 4) != 0 &&
        cleaned.compare(0, 4, "MM\0*", 4) != 0) {
        std::abort();
    }

    const std::string payload = block.substr(0, MAX_EXIF_PAYLOAD);
    const std::size_t segment_length = 2 + 6 + payload.size();
    std::string jpeg = tiny_jpeg.substr(0, 2);
    jpeg += "\xFF\xE1";
    jpeg += static_cast<char>(segment_length >> 8);
    jpeg += static_cast<char>(segment_length & 0xFF);
    jpeg.append("Exif\0\0", 6);
    jpeg += payload;
    jpeg.append(tiny_jpeg, 2);
    const std::string path =
        fuzz::write_input(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size());
    if (!std::isfinite(exif_datetime_ts(path))) std::abort();
    source_metadata_for_webp(path);
    return 0;
}
