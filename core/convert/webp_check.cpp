// The last look at encoded WebP bytes before they are published (kept apart from safe_write.cpp,
// which builds without libwebp for the Windows checks).

#include <webp/decode.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/convert/safe_write.h"

namespace pictorelle {

void check_webp_shape(std::string_view bytes, const WebpShape& expected) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                        &features) != VP8_STATUS_OK) {
        throw std::runtime_error("書き出したWebPを読み取れません");
    }
    const WebpShape found{features.width, features.height, features.has_alpha != 0};
    if (found == expected) return;
    const auto describe = [](const WebpShape& shape) {
        return std::to_string(shape.width) + "x" + std::to_string(shape.height) +
               (shape.alpha ? " 透過あり" : " 透過なし");
    };
    throw std::runtime_error("書き出したWebPが変換結果と一致しません (" + describe(found) +
                             ", 期待 " + describe(expected) + ")");
}

WrittenFile write_new_webp(const std::string& folder, const std::string& desired_name,
                           std::string_view bytes, const WebpShape& expected) {
    // A file that does not say what was encoded never gets a name.
    return write_new_file(folder, desired_name, bytes, [&expected](std::string_view written) {
        check_webp_shape(written, expected);
    });
}

}  // namespace pictorelle
