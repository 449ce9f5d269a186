#include "core/intake/image_loader.h"

#include <glib.h>

#include <mutex>
#include <optional>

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

// libvips keeps its error text in one process-wide buffer that only grows; take the text and
// empty the buffer so that the next failure does not carry this one's message.
std::string take_vips_error(const char* fallback) {
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Decoders add one line per layer; the message ends up on a single log line.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
        text.replace(at, 1, "; ");
    }
    return text.empty() ? std::string(fallback) : text;
}

const char* format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Jpeg:
            return "JPEG";
        case ImageFormat::Png:
            return "PNG";
        case ImageFormat::Webp:
            return "WebP";
        case ImageFormat::Heif:
            return "HEIF";
        case ImageFormat::Bmp:
            return "BMP";
        case ImageFormat::Unknown:
            break;
    }
    return "unknown";
}

vips::VImage load_with(ImageFormat format, const SourceFile& file, vips::VOption* options) {
    // Decoders read through our own open handle: the name may meanwhile point elsewhere.
    auto source = [&file] { return vips::VSource::new_from_descriptor(file.descriptor()); };
    switch (format) {
        case ImageFormat::Jpeg:
            return vips::VImage::jpegload_source(source(), options);
        case ImageFormat::Png:
            return vips::VImage::pngload_source(source(), options);
        case ImageFormat::Webp:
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

}  // namespace

void ensure_vips_started() {
    static std::once_flag once;
    std::call_once(once, [] {
        install_quiet_logging();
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

vips::VImage open_image(const SourceFile& file, LoadMode mode) {
    ensure_vips_started();
    const std::string& path = file.path();
    const ImageFormat format = sniff_image_format(file);
    if (format == ImageFormat::Unknown) {
        throw ImageLoadError("not a supported image format: " + path);
    }
    try {
        vips::VOption* options = vips::VImage::option();
        if (mode == LoadMode::Full) {
            options->set("access", VIPS_ACCESS_RANDOM)->set("fail_on", VIPS_FAIL_ON_ERROR);
        }
        vips::VImage image = load_with(format, file, options);
        if (mode == LoadMode::Full) {
            // libvips decodes lazily; decoding now makes damaged data fail here, with the path
            // in the message, instead of at some later pixel access.
            image = image.copy_memory();
        }
        return image;
    } catch (const vips::VError&) {
        throw ImageLoadError(std::string("cannot decode ") + format_name(format) + " " + path +
                             ": " + take_vips_error("decoder error"));
    }
}

}  // namespace pictorelle
