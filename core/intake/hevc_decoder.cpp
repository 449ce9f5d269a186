#include "core/intake/hevc_decoder.h"

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace pictorelle {

namespace {

// Above the built-in libde265 decoder's 100: libheif picks the highest.
constexpr int PRIORITY = 200;

// One image item's decode: the data libheif hands over, decoded once it has all been handed over.
struct Decoder {
    std::vector<uint8_t> nal_units;  // each behind its 4-byte big-endian length, as handed over
};

// libheif keeps only the pointer of an error's text. Every text handed out lives here, one copy
// per distinct text, for as long as the process: there are a few dozen at most.
const char* lasting_text(const std::string& text) {
    static std::mutex lock;
    static std::set<std::string> texts;
    std::lock_guard hold(lock);
    return texts.insert(text).first->c_str();
}

heif_error ok() {
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

heif_error failure(heif_suberror_code sub, const std::string& what) {
    return {heif_error_Decoder_plugin_error, sub, lasting_text("damaged HEVC data: " + what)};
}

uint32_t nal_length(const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) |
           uint32_t{at[3]};
}

heif_error failure(de265_error code) {
    return failure(heif_suberror_Unspecified, de265_get_error_text(code));
}

const char* plugin_name() {
    return "libde265 HEVC decoder, failing on damaged data (Pictorelle)";
}

void init_plugin() {
    de265_init();
}

void deinit_plugin() {
    de265_free();
}

int does_support_format(heif_compression_format format) {
    return format == heif_compression_HEVC ? PRIORITY : 0;
}

heif_error new_decoder(void** out) {
    *out = new Decoder;
    return ok();
}

void free_decoder(void* raw) {
    delete static_cast<Decoder*>(raw);
}

// Damaged data always fails: there is no lenient mode to switch to.
void set_strict_decoding(void*, int) {}

// libheif hands over the parameter sets and then the image data, each NAL unit behind a 4-byte
// big-endian length. They are kept until the decode, which runs twice over them.
heif_error push_data(void* raw, const void* data, size_t size) {
    auto* decoder = static_cast<Decoder*>(raw);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (std::size_t at = 0; at < size;) {
        if (size - at < 4) {
            return failure(heif_suberror_End_of_data, "a NAL unit length is cut off");
        }
        const uint32_t length = nal_length(bytes + at);
        at += 4;
        if (length > size - at) {
            return failure(heif_suberror_End_of_data, "a NAL unit runs past the end of the data");
        }
        at += length;
    }
    decoder->nal_units.insert(decoder->nal_units.end(), bytes, bytes + size);
    return ok();
}

// Picture memory of our own, every byte set to one value before libde265 decodes into it.
// libde265 leaves the parts of a picture that damaged data never reached as the memory was, and
// says nothing; decoded twice, over two different fills, those parts come out different.
constexpr std::size_t PLANE_ALIGNMENT = 64;
constexpr std::size_t PLANE_PADDING = 64;  // SIMD code reads a little past a plane's end

// The picture layout libde265 hands its allocation hook (the hook's second parameter).
template <typename Hook>
struct HookLayout;
template <typename R, typename Context, typename Layout, typename... Rest>
struct HookLayout<R (*)(Context, Layout, Rest...)> {
    using type = Layout;
};
using PictureLayout = HookLayout<decltype(de265_image_allocation::get_buffer)>::type;

int get_buffer(de265_decoder_context*, PictureLayout layout, de265_image* picture,
               void* fill_value) {
    const int fill = *static_cast<const uint8_t*>(fill_value);
    const int planes = layout->format == de265_image_format_mono8 ? 1 : 3;
    for (int plane = 0; plane < 3; ++plane) {
        if (plane >= planes) {
            de265_set_image_plane(picture, plane, nullptr, 0, nullptr);
            continue;
        }
        int width = layout->width;
        int height = layout->height;
        if (plane > 0 && layout->format != de265_image_format_YUV444P8) width = (width + 1) / 2;
        if (plane > 0 && layout->format == de265_image_format_YUV420P8) height = (height + 1) / 2;
        const int bytes_per_sample = (de265_get_bits_per_pixel(picture, plane) + 7) / 8;
        const std::size_t alignment =
            std::max<std::size_t>(PLANE_ALIGNMENT, static_cast<std::size_t>(layout->alignment));
        const std::size_t stride =
            (static_cast<std::size_t>(width) * bytes_per_sample + alignment - 1) / alignment *
            alignment;
        const std::size_t size = stride * static_cast<std::size_t>(height) + PLANE_PADDING;
        void* memory = nullptr;
        if (width <= 0 || height <= 0 || bytes_per_sample <= 0 ||
            posix_memalign(&memory, alignment, size) != 0) {
            for (int done = 0; done < plane; ++done) {
                std::free(de265_get_image_plane_user_data(picture, done));
                de265_set_image_plane(picture, done, nullptr, 0, nullptr);
            }
            return 0;
        }
        std::memset(memory, fill, size);
        de265_set_image_plane(picture, plane, memory, static_cast<int>(stride), memory);
    }
    return 1;
}

void release_buffer(de265_decoder_context*, de265_image* picture, void*) {
    for (int plane = 0; plane < 3; ++plane) {
        std::free(de265_get_image_plane_user_data(picture, plane));
    }
}

heif_error to_heif_image(const de265_image* picture, heif_image** out) {
    const de265_chroma chroma = de265_get_chroma_format(picture);
    const bool mono = chroma == de265_chroma_mono;
    heif_error err =
        heif_image_create(de265_get_image_width(picture, 0), de265_get_image_height(picture, 0),
                          mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                          static_cast<heif_chroma>(chroma), out);
    if (err.code != heif_error_Ok) return err;

    static constexpr heif_channel CHANNELS[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    const int bits = de265_get_bits_per_pixel(picture, 0);
    for (int plane = 0; plane < (mono ? 1 : 3); ++plane) {
        const int width = de265_get_image_width(picture, plane);
        const int height = de265_get_image_height(picture, plane);
        if (de265_get_bits_per_pixel(picture, plane) != bits) {
            err = {heif_error_Unsupported_feature, heif_suberror_Unsupported_color_conversion,
                   "HEVC planes of different bit depths are not supported"};
        } else if (width <= 0 || height <= 0) {
            err = failure(heif_suberror_Invalid_image_size, "a picture plane has no size");
        } else {
            err = heif_image_add_plane(*out, CHANNELS[plane], width, height, bits);
        }
        if (err.code != heif_error_Ok) {
            heif_image_release(*out);
            *out = nullptr;
            return err;
        }
        int from_stride = 0;
        int to_stride = 0;
        const uint8_t* from = de265_get_image_plane(picture, plane, &from_stride);
        uint8_t* to = heif_image_get_plane(*out, CHANNELS[plane], &to_stride);
        const std::size_t row = static_cast<std::size_t>(width) * ((bits + 7) / 8);
        for (int y = 0; y < height; ++y) {
            std::memcpy(to + static_cast<std::ptrdiff_t>(y) * to_stride,
                        from + static_cast<std::ptrdiff_t>(y) * from_stride, row);
        }
    }

    // The colour description of the bitstream, as libheif's own decoder passes it on; values
    // libheif does not know become warnings on the image, as there.
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    const heif_error set[] = {
        heif_nclx_color_profile_set_color_primaries(
            nclx, static_cast<uint16_t>(de265_get_image_colour_primaries(picture))),
        heif_nclx_color_profile_set_transfer_characteristics(
            nclx, static_cast<uint16_t>(de265_get_image_transfer_characteristics(picture))),
        heif_nclx_color_profile_set_matrix_coefficients(
            nclx, static_cast<uint16_t>(de265_get_image_matrix_coefficients(picture))),
    };
    for (const heif_error& e : set) {
        if (e.code != heif_error_Ok) heif_image_add_decoding_warning(*out, e);
    }
    nclx->full_range_flag = static_cast<uint8_t>(de265_get_image_full_range_flag(picture) != 0);
    heif_image_set_nclx_color_profile(*out, nclx);
    heif_nclx_color_profile_free(nclx);
    return ok();
}

struct ContextDeleter {
    void operator()(de265_decoder_context* context) const { de265_free_decoder(context); }
};

// One decode of all the data into pictures filled with `fill` beforehand, with or without the
// in-loop filters (deblocking, sample adaptive offset). Any error or warning from libde265 fails
// it, as does a picture libde265 itself marked faulty (it is then never output), no picture or a
// second one.
heif_error decode_pass(const std::vector<uint8_t>& data, uint8_t fill, bool filters,
                       heif_image** out) {
    *out = nullptr;
    std::unique_ptr<de265_decoder_context, ContextDeleter> owner(de265_new_decoder());
    de265_decoder_context* context = owner.get();
    if (context == nullptr) {
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified,
                "cannot start the HEVC decoder"};
    }
    // No worker threads: the decode runs in the calling thread, and images are decoded side by
    // side already.
    de265_set_parameter_bool(context, DE265_DECODER_PARAM_SUPPRESS_FAULTY_PICTURES, 1);
    if (!filters) {
        de265_set_parameter_bool(context, DE265_DECODER_PARAM_DISABLE_DEBLOCKING, 1);
        de265_set_parameter_bool(context, DE265_DECODER_PARAM_DISABLE_SAO, 1);
    }
    de265_image_allocation allocation = {get_buffer, release_buffer};
    de265_set_image_allocation_functions(context, &allocation, &fill);

    for (std::size_t at = 0; at < data.size();) {
        const uint32_t length = nal_length(data.data() + at);
        at += 4;
        const de265_error pushed =
            de265_push_NAL(context, data.data() + at, static_cast<int>(length), 0, nullptr);
        if (!de265_isOK(pushed)) return failure(pushed);
        at += length;
    }
    const de265_error flushed = de265_flush_data(context);
    if (!de265_isOK(flushed)) return failure(flushed);

    heif_image* image = nullptr;
    int pictures = 0;
    heif_error result = ok();
    for (int more = 1; more && result.code == heif_error_Ok;) {
        more = 0;
        const de265_error decoded = de265_decode(context, &more);
        const de265_error warning = de265_get_warning(context);
        if (decoded != DE265_OK) {
            result = failure(decoded);
        } else if (warning != DE265_OK) {
            result = failure(warning);
        } else if (const de265_image* picture = de265_get_next_picture(context)) {
            result = ++pictures > 1 ? failure(heif_suberror_Unspecified, "more than one picture")
                                    : to_heif_image(picture, &image);
            de265_release_next_picture(context);
        }
    }
    if (result.code == heif_error_Ok && pictures == 0) {
        result = failure(heif_suberror_Unspecified, "no whole picture could be decoded");
    }
    if (result.code != heif_error_Ok) {
        if (image != nullptr) heif_image_release(image);
        return result;
    }
    *out = image;
    return ok();
}

bool same_planes(const heif_image* a, const heif_image* b) {
    for (heif_channel channel : {heif_channel_Y, heif_channel_Cb, heif_channel_Cr}) {
        if (heif_image_has_channel(a, channel) != heif_image_has_channel(b, channel)) {
            return false;
        }
        if (!heif_image_has_channel(a, channel)) continue;
        const int width = heif_image_get_width(a, channel);
        const int height = heif_image_get_height(a, channel);
        const int bits = heif_image_get_bits_per_pixel(a, channel);
        if (width != heif_image_get_width(b, channel) ||
            height != heif_image_get_height(b, channel) ||
            bits != heif_image_get_bits_per_pixel(b, channel)) {
            return false;
        }
        int a_stride = 0;
        int b_stride = 0;
        const uint8_t* a_rows = heif_image_get_plane_readonly(a, channel, &a_stride);
        const uint8_t* b_rows = heif_image_get_plane_readonly(b, channel, &b_stride);
        const std::size_t row = static_cast<std::size_t>(width) * ((bits + 7) / 8);
        for (int y = 0; y < height; ++y) {
            if (std::memcmp(a_rows + static_cast<std::ptrdiff_t>(y) * a_stride,
                            b_rows + static_cast<std::ptrdiff_t>(y) * b_stride, row) != 0) {
                return false;
            }
        }
    }
    return true;
}

// A picture is whole when every sample of it was decoded. Decoded twice without the in-loop
// filters, over memory filled with 0x00 and then 0xFF, a whole picture comes out the same; a
// sample the data never reached keeps the fill and differs. (With the filters, libde265 passes
// undecoded parts through memory of its own that nothing fills, so that decode cannot tell.)
// The picture itself comes from a third, normal decode.
heif_error decode_image(void* raw, heif_image** out) {
    const auto* decoder = static_cast<const Decoder*>(raw);
    *out = nullptr;
    struct Release {
        void operator()(heif_image* image) const { heif_image_release(image); }
    };
    std::unique_ptr<heif_image, Release> pictures[3];
    const struct {
        uint8_t fill;
        bool filters;
    } passes[3] = {{0x00, false}, {0xFF, false}, {0x00, true}};
    for (int pass = 0; pass < 3; ++pass) {
        heif_image* image = nullptr;
        const heif_error err =
            decode_pass(decoder->nal_units, passes[pass].fill, passes[pass].filters, &image);
        if (err.code != heif_error_Ok) return err;
        pictures[pass].reset(image);
        if (pass == 1 && !same_planes(pictures[0].get(), pictures[1].get())) {
            return failure(heif_suberror_Unspecified, "parts of the picture are missing");
        }
    }
    *out = pictures[2].release();
    return ok();
}

const heif_decoder_plugin PLUGIN = {
    3,
    plugin_name,
    init_plugin,
    deinit_plugin,
    does_support_format,
    new_decoder,
    free_decoder,
    push_data,
    decode_image,
    set_strict_decoding,
    STRICT_HEVC_DECODER_ID,
};

}  // namespace

void install_strict_hevc_decoder() {
    static std::once_flag once;
    std::call_once(once, [] {
        heif_init(nullptr);
        heif_register_decoder_plugin(&PLUGIN);
    });
}

}  // namespace pictorelle
