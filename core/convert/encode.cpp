#include "core/convert/encode.h"

#include <libexif/exif-data.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "core/convert/prepare.h"
#include "core/intake/image_loader.h"

namespace pictorelle {

using vips::VImage;

namespace {

constexpr char EXIF_PREFIX[] = {'E', 'x', 'i', 'f', '\0', '\0'};
constexpr std::size_t EXIF_PREFIX_SIZE = sizeof EXIF_PREFIX;

std::optional<std::string> blob_of(const VImage& image, const char* name) {
    if (image.get_typeof(name) == 0) return std::nullopt;
    std::size_t size = 0;
    const void* data = image.get_blob(name, &size);
    if (!data || size == 0) return std::nullopt;
    return std::string(static_cast<const char*>(data), size);
}

bool starts_with_tiff_header(const std::string& data, std::size_t at) {
    return data.compare(at, 4, std::string("II*\0", 4)) == 0 ||
           data.compare(at, 4, std::string("MM\0*", 4)) == 0;
}

// libexif wants the APP1 form: "Exif\0\0" followed by the TIFF header. Loaders hand out either
// form, and HEIF blocks may carry a few bytes before the prefix.
std::optional<std::string> exif_app1_form(const std::string& exif) {
    std::string prefix(EXIF_PREFIX, EXIF_PREFIX_SIZE);
    std::size_t at = exif.find(prefix);
    if (at != std::string::npos && at <= 16) return exif.substr(at);
    if (exif.size() >= 8 && starts_with_tiff_header(exif, 0)) return prefix + exif;
    return std::nullopt;
}

struct ExifDataDeleter {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

int entry_count(ExifData* data) {
    int count = 0;
    for (int i = 0; i < EXIF_IFD_COUNT; ++i) {
        if (data->ifd[i]) count += static_cast<int>(data->ifd[i]->count);
    }
    return count;
}

struct PictureGuard {
    WebPPicture* picture;
    ~PictureGuard() { WebPPictureFree(picture); }
};

std::string webp_error_text(WebPEncodingError code) {
    switch (code) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return "WebP encoder: out of memory";
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return "WebP encoder: image size out of range (at most 16383 x 16383 pixels)";
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return "WebP encoder: file too big";
        default:
            return "WebP encoder failed (" + std::to_string(static_cast<int>(code)) + ")";
    }
}

std::string add_metadata_chunks(const std::string& webp, const WebpMetadata& metadata) {
    WebPData image_data{reinterpret_cast<const uint8_t*>(webp.data()), webp.size()};
    std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxCreate(&image_data, 1),
                                                           &WebPMuxDelete);
    if (!mux) throw std::runtime_error("WebP mux: cannot read the encoded image");
    auto set = [&](const char* fourcc, const std::optional<std::string>& bytes) {
        if (!bytes || bytes->empty()) return;
        WebPData chunk{reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()};
        if (WebPMuxSetChunk(mux.get(), fourcc, &chunk, 1) != WEBP_MUX_OK) {
            throw std::runtime_error(std::string("WebP mux: cannot add the ") + fourcc + " chunk");
        }
    };
    set("ICCP", metadata.icc);
    set("EXIF", metadata.exif);
    set("XMP ", metadata.xmp);
    WebPData assembled;
    WebPDataInit(&assembled);
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
        WebPDataClear(&assembled);
        throw std::runtime_error("WebP mux: cannot assemble the file");
    }
    std::string out(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    WebPDataClear(&assembled);
    return out;
}

}  // namespace

std::string exif_without_orientation(const std::string& exif) {
    auto app1 = exif_app1_form(exif);
    if (!app1) return {};
    std::unique_ptr<ExifData, ExifDataDeleter> data(exif_data_new());
    if (!data) return {};
    // Keep the block as it came: no dropping of unknown tags, no "fixing" to the standard.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), reinterpret_cast<const unsigned char*>(app1->data()),
                        static_cast<unsigned int>(app1->size()));
    // The pixels are upright already; a viewer must not turn them again.
    ExifContent* ifd0 = data->ifd[EXIF_IFD_0];
    if (ExifEntry* orientation = exif_content_get_entry(ifd0, EXIF_TAG_ORIENTATION)) {
        exif_content_remove_entry(ifd0, orientation);
    }
    if (entry_count(data.get()) == 0) return {};

    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data.get(), &buffer, &size);
    std::string out;
    if (buffer && size > EXIF_PREFIX_SIZE) {
        // The WebP EXIF chunk holds the TIFF-header data itself.
        out.assign(reinterpret_cast<const char*>(buffer) + EXIF_PREFIX_SIZE,
                   size - EXIF_PREFIX_SIZE);
    }
    free(buffer);
    if (out.size() < 8 || !starts_with_tiff_header(out, 0)) return {};
    return out;
}

WebpMetadata source_metadata_for_webp(const std::string& path) {
    try {
        ensure_vips_started();
        VImage image = open_image(path, LoadMode::Header);
        WebpMetadata metadata;
        // Only an RGB profile describes the written pixels (CMYK and grey sources become sRGB RGB).
        auto icc = blob_of(image, VIPS_META_ICC_NAME);
        if (icc && icc_colour_space(*icc) == "RGB ") metadata.icc = icc;
        metadata.xmp = blob_of(image, VIPS_META_XMP_NAME);
        if (auto exif = blob_of(image, VIPS_META_EXIF_NAME)) {
            std::string block = exif_without_orientation(*exif);
            if (!block.empty()) metadata.exif = std::move(block);
        }
        return metadata;
    } catch (const std::exception&) {
        return {};
    }
}

WebpSaveParams webp_save_params(const std::string& path, int quality, int method,
                                bool keep_metadata) {
    WebpSaveParams params;
    params.quality = std::clamp(quality, 1, 100);
    params.method = std::clamp(method, 0, 6);
    if (keep_metadata) params.metadata = source_metadata_for_webp(path);
    return params;
}

std::string encode_webp(const VImage& image, const WebpSaveParams& params) {
    VImage pixels = normalise_to_srgb8(image);
    int width = pixels.width();
    int height = pixels.height();
    int bands = pixels.bands();
    std::size_t size = 0;
    std::unique_ptr<void, decltype(&g_free)> memory(pixels.write_to_memory(&size), &g_free);
    if (!memory || size != static_cast<std::size_t>(width) * height * bands) {
        throw std::runtime_error("cannot read the image pixels");
    }

    WebPConfig config;
    if (!WebPConfigInit(&config)) throw std::runtime_error("WebP encoder: version mismatch");
    config.lossless = 0;
    config.quality = static_cast<float>(params.quality);
    config.method = params.method;

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw std::runtime_error("WebP encoder: version mismatch");
    PictureGuard guard{&picture};
    picture.width = width;
    picture.height = height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    std::unique_ptr<WebPMemoryWriter, decltype(&WebPMemoryWriterClear)> writer_guard(
        &writer, &WebPMemoryWriterClear);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;

    const auto* rgb = static_cast<const uint8_t*>(memory.get());
    int imported = bands == 4 ? WebPPictureImportRGBA(&picture, rgb, width * 4)
                              : WebPPictureImportRGB(&picture, rgb, width * 3);
    if (!imported) throw std::runtime_error(webp_error_text(picture.error_code));
    memory.reset();
    if (!WebPEncode(&config, &picture))
        throw std::runtime_error(webp_error_text(picture.error_code));

    std::string webp(reinterpret_cast<const char*>(writer.mem), writer.size);
    const auto& m = params.metadata;
    if (m.icc || m.xmp || m.exif) return add_metadata_chunks(webp, m);
    return webp;
}

}  // namespace pictorelle
