#include "core/intake/image_loader.h"

#include <glib.h>

// clang-format off
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/intake/hevc_decoder.h"
#include "core/intake/source_file.h"

namespace pictorelle {

namespace {

// GLib and libvips report recoverable trouble (libjpeg warnings, corrupt-data notes, deprecated
// calls) as log messages. The program's stderr is reserved for its per-image failure lines, and
// every real failure reaches the caller as an exception anyway, so these are dropped.
void swallow_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void install_quiet_logging() {
    const auto levels =
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    for (const char* domain : {"VIPS", "GLib", "GLib-GObject", "GLib-GIO", "GModule"}) {
        g_log_set_handler(domain, levels, swallow_log, nullptr);
    }
    g_log_set_handler(nullptr, levels, swallow_log, nullptr);
    g_log_set_default_handler(swallow_log, nullptr);
}

// libvips keeps its error text in one process-wide buffer that only grows. It is copied and
// emptied in one step, so that no other thread's text can come or go in between and the next
// failure does not carry this one's message.
std::string take_vips_error(const char* fallback) {
    std::string text;
    if (char* copy = vips_error_buffer_copy()) {
        text = copy;
        g_free(copy);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Decoders add one line per layer; the message ends up on a single log line.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
        text.replace(at, 1, "; ");
    }
    return text.empty() ? std::string(fallback) : text;
}

// The error buffer says nothing about which thread a text came from: two images failing at the
// same time would each find both texts, or one would find none. Decodes run side by side under
// the shared side of this lock; a decode that failed is run once more holding it alone, with the
// buffer emptied first, so the text it leaves is its own. Bad files are rare; the second run
// costs only them.
std::shared_mutex& decode_lock() {
    static std::shared_mutex lock;
    return lock;
}

std::string format_label(ImageFormat format) {
    const std::string_view name = image_format_name(format);
    return name.empty() ? "unknown" : std::string(name);
}

template <typename Decode>
vips::VImage decode_with_own_error(ImageFormat format, const std::string& path, Decode decode) {
    {
        std::shared_lock together(decode_lock());
        try {
            return decode();
        } catch (const vips::VError&) {
        }
    }
    std::unique_lock alone(decode_lock());
    vips_error_clear();
    try {
        return decode();
    } catch (const vips::VError&) {
        throw ImageLoadError("cannot decode " + format_label(format) + " " + path + ": " +
                             take_vips_error("decoder error"));
    }
}

vips::VImage load_with(ImageFormat format, const SourceFile& file, vips::VOption* options,
                       int shrink = 1) {
    // Decoders read through our own open handle: the name may meanwhile point elsewhere.
    auto source = [&file] { return vips::VSource::new_from_descriptor(file.descriptor()); };
    switch (format) {
        case ImageFormat::Jpeg:
            // Scaled inverse DCT: the smaller image costs a fraction of the full one.
            if (shrink > 1) options->set("shrink", shrink);
            return vips::VImage::jpegload_source(source(), options);
        case ImageFormat::Png:
            return vips::VImage::pngload_source(source(), options);
        case ImageFormat::Webp:
            if (shrink > 1) options->set("scale", 1.0 / shrink);
            return vips::VImage::webpload_source(source(), options->set("page", 0)->set("n", 1));
        case ImageFormat::Heif:
            // The primary image; thumbnails and further images of a collection are ignored.
            return vips::VImage::heifload_source(
                source(), options->set("page", 0)->set("n", 1)->set("thumbnail", false));
        case ImageFormat::Bmp: {
            // ImageMagick picks its coder by sniffing; the explicit "bmp:" prefix pins it to the
            // BMP coder, so no other of its many coders ever sees the file. It reads the whole
            // bitmap while loading, so the name only has to last as long as `file`.
            const std::string pinned = "bmp:" + file.stable_name();
            return vips::VImage::magickload(pinned.c_str(), options->set("page", 0)->set("n", 1));
        }
        case ImageFormat::Unknown:
            break;
    }
    delete options;
    throw ImageLoadError("not a supported image format: " + file.path());
}

// libjpeg reports missing and corrupt scan data as warnings and goes on with grey blocks; the
// loader can only fail on every warning or on none. Real cameras write files with some warnings
// that change no pixel, so those files are judged by which warnings they give.
struct JpegCheck {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

// Padding some encoders leave between the end of the image data and the end marker. A decode
// that lost its way in the scan data stops early and leaves far more of the scan unread.
constexpr int MAX_TRAILING_PAD = 16;

bool is_benign_jpeg_warning(const jpeg_error_mgr& err) {
    const int marker = err.msg_parm.i[1];
    switch (err.msg_code) {
        case JWRN_EXTRANEOUS_DATA:  // stray bytes before a marker
            // Before a table or a scan they are skipped and change nothing. Before a restart or
            // the end marker they are scan data the entropy decoder did not use: it lost its way.
            if (marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7) return false;
            return marker != JPEG_EOI || err.msg_parm.i[0] <= MAX_TRAILING_PAD;
        case JWRN_ADOBE_XFORM:     // unknown Adobe transform code: the default one is used
        case JWRN_JFIF_MAJOR:      // unknown JFIF revision
        case JWRN_BOGUS_ICC:       // broken profile marker: the pixels are whole
        case JWRN_NOT_SEQUENTIAL:  // odd scan parameters some encoders write
            return true;
        default:
            return false;
    }
}

[[noreturn]] void jpeg_check_fail(j_common_ptr info) {
    auto* check = reinterpret_cast<JpegCheck*>(info->err);
    (*info->err->format_message)(info, check->message);
    std::longjmp(check->jump, 1);
}

void jpeg_check_message(j_common_ptr info, int level) {
    if (level < 0 && !is_benign_jpeg_warning(*info->err)) jpeg_check_fail(info);
}

void jpeg_check_silent(j_common_ptr) {}

// The file handed to libjpeg in pieces of the size libvips' loader reads. Given the whole file
// at once, libjpeg-turbo's fast Huffman path runs into the next marker without a word, where
// with pieces it reports "premature end of data segment" as libvips' loader does.
struct JpegPieces {
    jpeg_source_mgr manager;
    const unsigned char* next = nullptr;
    std::size_t left = 0;
};

constexpr std::size_t JPEG_PIECE = 4096;

void jpeg_pieces_init(j_decompress_ptr) {}

boolean jpeg_pieces_fill(j_decompress_ptr info) {
    auto* pieces = reinterpret_cast<JpegPieces*>(info->src);
    static const JOCTET END[2] = {0xFF, JPEG_EOI};
    if (pieces->left == 0) {
        // As libjpeg's own sources do: warn, then give it an end marker to stop at.
        WARNMS(info, JWRN_JPEG_EOF);
        info->src->next_input_byte = END;
        info->src->bytes_in_buffer = 2;
        return TRUE;
    }
    const std::size_t size = std::min(pieces->left, JPEG_PIECE);
    info->src->next_input_byte = pieces->next;
    info->src->bytes_in_buffer = size;
    pieces->next += size;
    pieces->left -= size;
    return TRUE;
}

void jpeg_pieces_skip(j_decompress_ptr info, long count) {
    while (count > 0) {
        const auto size = static_cast<long>(info->src->bytes_in_buffer);
        if (count <= size) {
            info->src->next_input_byte += count;
            info->src->bytes_in_buffer -= static_cast<std::size_t>(count);
            return;
        }
        count -= size;
        jpeg_pieces_fill(info);
    }
}

void jpeg_pieces_term(j_decompress_ptr) {}

// One JPEG decode, owned until libvips takes it over.
struct JpegPixels {
    unsigned char* data = nullptr;
    int width = 0;
    int height = 0;
    int bands = 0;
    bool cmyk = false;
    JpegPixels() = default;
    JpegPixels(const JpegPixels&) = delete;
    JpegPixels& operator=(const JpegPixels&) = delete;
    ~JpegPixels() { g_free(data); }
};

// Decodes every scan at 1/shrink with libjpeg set up as libvips' own JPEG loader sets it up, so
// the pixels are the loader's, while any warning that is not benign, up to the end marker, fails
// the decode: libjpeg would go on with grey blocks after missing or corrupt scan data. One pass
// does both jobs.
// No C++ object with a destructor lives in this frame across the longjmp.
bool decode_jpeg_pixels(const std::string& bytes, int shrink, JpegPixels& out,
                        std::string& problem) {
    jpeg_decompress_struct info;
    JpegCheck check;
    info.err = jpeg_std_error(&check.manager);
    check.manager.error_exit = jpeg_check_fail;
    check.manager.emit_message = jpeg_check_message;
    check.manager.output_message = jpeg_check_silent;
    if (setjmp(check.jump)) {
        problem = check.message;
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    JpegPieces pieces;
    pieces.manager.init_source = jpeg_pieces_init;
    pieces.manager.fill_input_buffer = jpeg_pieces_fill;
    pieces.manager.skip_input_data = jpeg_pieces_skip;
    pieces.manager.resync_to_restart = jpeg_resync_to_restart;
    pieces.manager.term_source = jpeg_pieces_term;
    pieces.manager.next_input_byte = nullptr;
    pieces.manager.bytes_in_buffer = 0;
    pieces.next = reinterpret_cast<const unsigned char*>(bytes.data());
    pieces.left = bytes.size();
    info.src = &pieces.manager;
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned int>(shrink);
    jpeg_start_decompress(&info);
    out.width = static_cast<int>(info.output_width);
    out.height = static_cast<int>(info.output_height);
    out.bands = info.output_components;
    out.cmyk = info.out_color_space == JCS_CMYK;
    const std::size_t stride =
        static_cast<std::size_t>(info.output_width) * static_cast<std::size_t>(out.bands);
    out.data = static_cast<unsigned char*>(g_try_malloc(stride * info.output_height));
    if (out.data == nullptr) {
        std::snprintf(check.message, sizeof check.message, "not enough memory for %ux%u pixels",
                      info.output_width, info.output_height);
        std::longjmp(check.jump, 1);
    }
    constexpr int ROWS = 16;
    JSAMPROW rows[ROWS];
    while (info.output_scanline < info.output_height) {
        const JDIMENSION first = info.output_scanline;
        const int count = static_cast<int>(std::min<JDIMENSION>(ROWS, info.output_height - first));
        for (int i = 0; i < count; ++i) rows[i] = out.data + stride * (first + i);
        jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(count));
    }
    // Reading on to the end marker is where data the scans did not use shows up.
    jpeg_finish_decompress(&info);
    // Photoshop writes CMYK inverted; its files carry the Adobe marker, and libvips turns them
    // the right way round on that sign too.
    if (out.cmyk && info.saw_Adobe_marker) {
        for (std::size_t i = 0, n = stride * info.output_height; i < n; ++i) {
            out.data[i] = static_cast<unsigned char>(255 - out.data[i]);
        }
    }
    jpeg_destroy_decompress(&info);
    return true;
}

void free_pixels(VipsImage*, gpointer data) {
    g_free(data);
}

// The header fields every image has; everything else on a loaded image is metadata to carry.
bool is_builtin_field(const char* name) {
    static constexpr const char* BUILTIN[] = {
        "width", "height",  "bands",   "format",   "coding", "interpretation", "xres",
        "yres",  "xoffset", "yoffset", "filename", "mode",   "scale",          "offset"};
    for (const char* builtin : BUILTIN) {
        if (std::strcmp(name, builtin) == 0) return true;
    }
    return false;
}

void* copy_metadata_field(VipsImage*, const char* name, GValue* value, void* target) {
    if (!is_builtin_field(name)) vips_image_set(static_cast<VipsImage*>(target), name, value);
    return nullptr;
}

// The JPEG at 1/shrink: pixels from one checked pass, metadata from libvips' own header read
// (EXIF with its orientation, XMP, ICC profile, resolution), so the image is the one the
// loader would give.
vips::VImage decode_jpeg(const SourceFile& file, int shrink) {
    const std::string& path = file.path();
    vips::VImage header = load_with(ImageFormat::Jpeg, file, vips::VImage::option(), shrink);
    std::string bytes;
    try {
        bytes = file.read_all();
    } catch (const SourceOpenError& e) {
        throw ImageLoadError("cannot decode JPEG " + path + ": " + e.what());
    }
    JpegPixels pixels;
    std::string problem;
    if (!decode_jpeg_pixels(bytes, shrink, pixels, problem)) {
        throw ImageLoadError("cannot decode JPEG " + path + ": " + problem);
    }
    bytes = std::string();
    // libjpeg rounds a reduced size up, libvips down and leaves out the last part-row and
    // part-column; the loader's size is the one every caller's geometry was worked out with.
    const auto fits = [](int decoded, int wanted) {
        return decoded == wanted || decoded == wanted + 1;
    };
    if (!fits(pixels.width, header.width()) || !fits(pixels.height, header.height())) {
        throw ImageLoadError("cannot decode JPEG " + path + ": the header and the data disagree");
    }
    const std::size_t size = static_cast<std::size_t>(pixels.width) *
                             static_cast<std::size_t>(pixels.height) *
                             static_cast<std::size_t>(pixels.bands);
    VipsImage* raw = vips_image_new_from_memory(pixels.data, size, pixels.width, pixels.height,
                                                pixels.bands, VIPS_FORMAT_UCHAR);
    if (raw == nullptr) {
        throw ImageLoadError("cannot decode JPEG " + path + ": out of memory");
    }
    g_signal_connect(raw, "postclose", G_CALLBACK(free_pixels), pixels.data);
    pixels.data = nullptr;
    raw->Type = pixels.cmyk         ? VIPS_INTERPRETATION_CMYK
                : pixels.bands == 1 ? VIPS_INTERPRETATION_B_W
                                    : VIPS_INTERPRETATION_sRGB;
    raw->Xres = header.xres();
    raw->Yres = header.yres();
    vips_image_map(header.get_image(), copy_metadata_field, raw);
    vips::VImage image(raw);
    if (image.width() == header.width() && image.height() == header.height()) return image;
    return image.extract_area(0, 0, header.width(), header.height());
}

vips::VImage decode_fully(ImageFormat format, const SourceFile& file, VipsFailOn fail_on,
                          int shrink) {
    vips::VOption* options =
        vips::VImage::option()->set("access", VIPS_ACCESS_RANDOM)->set("fail_on", fail_on);
    // libvips decodes lazily; decoding now makes damaged data fail here, with the path in the
    // message, instead of at some later pixel access.
    return load_with(format, file, options, shrink).copy_memory();
}

}  // namespace

void ensure_vips_started() {
    static std::once_flag once;
    std::call_once(once, [] {
        install_quiet_logging();
        // Before libvips' HEIF loader can decode anything: damaged HEIC data must fail.
        install_strict_hevc_decoder();
        if (VIPS_INIT("pictorelle") != 0) {
            // Nothing can be decoded; every open_image call will then fail with a message.
            vips_error_clear();
            return;
        }
        // Files may change on disk between two loads of the same path: never serve cached pixels.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
    });
}

vips::VImage open_image(const std::string& path, LoadMode mode) {
    ensure_vips_started();
    std::optional<SourceFile> file;
    try {
        file.emplace(path);
    } catch (const SourceOpenError& e) {
        throw ImageLoadError(e.what());
    }
    return open_image(*file, mode);
}

vips::VImage open_image(const SourceFile& file, LoadMode mode, int shrink) {
    ensure_vips_started();
    const std::string& path = file.path();
    const ImageFormat format = sniff_image_format(file);
    if (format == ImageFormat::Unknown) {
        throw ImageLoadError("not a supported image format: " + path);
    }
    return decode_with_own_error(format, path, [&] {
        if (mode == LoadMode::Header) return load_with(format, file, vips::VImage::option());
        if (format != ImageFormat::Jpeg)
            return decode_fully(format, file, VIPS_FAIL_ON_ERROR, shrink);
        // libvips' loader goes on with grey blocks after missing or corrupt scan data and its
        // warning count does not reliably reach us: JPEG pixels come from our own checked pass.
        return decode_jpeg(file, shrink);
    });
}

void verify_image_decodes(const std::string& path) {
    ensure_vips_started();
    const ImageFormat format = sniff_image_format(path);
    if (format != ImageFormat::Webp) {
        open_image(path, LoadMode::Full);
        return;
    }
    decode_with_own_error(format, path, [&] {
        // All frames of an animation, as one tall strip pulled through row by row.
        vips::VImage frames =
            vips::VImage::webpload(path.c_str(), vips::VImage::option()
                                                     ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                     ->set("fail_on", VIPS_FAIL_ON_ERROR)
                                                     ->set("n", -1));
        (void)frames.avg();
        return frames;
    });
}

}  // namespace pictorelle
