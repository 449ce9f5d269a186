// Format sniffing and header inspection of an arbitrary file: what the list does with every
// dropped or pasted file before anything else.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/intake/image_loader.h"
#include "core/intake/image_probe.h"
#include "fuzz/fuzz_input_file.h"

using namespace pictorelle;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_single_threaded_vips();
    ensure_vips_started();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::write_input(data, size);
    const ImageFormat format = sniff_image_format(path);
    const ImageInspection inspection = inspect_image_file(path);
    if (inspection.file_size != size) std::abort();
    // Only an allow-listed format may ever count as readable, and a readable one has a size.
    if (inspection.readable && (format == ImageFormat::Unknown || !inspection.size ||
                                inspection.size->first <= 0 || inspection.size->second <= 0)) {
        std::abort();
    }
    return 0;
}
