/*
 * Encodes an image as lossy WebP in memory and carries colour profile, EXIF and XMP over from the
 * source. webp_save_params limits the encoder settings and, on request, collects the source's
 * metadata, already cleared of orientation and thumbnails. encode_webp turns the pixels into 8-bit
 * sRGB, runs the encoder, then passes EXIF and XMP through the same clean-up again, now with the
 * output size, and adds them as chunks. A separate path strips EXIF and XMP from a finished WebP
 * without touching its image data. EXIF is edited through libexif, while XMP is edited as plain
 * text.
 */
#include "core/convert/encode.h"

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/convert/prepare.h"
#include "core/convert/safe_write.h"
#include "core/intake/image_loader.h"

namespace pictorelle {

using vips::VImage;

namespace {

// The file the mux holds, as bytes.
std::string assembled_file(const WebPMux* mux) {
    WebPData assembled;
    WebPDataInit(&assembled);
    if (WebPMuxAssemble(const_cast<WebPMux*>(mux), &assembled) != WEBP_MUX_OK) {
        WebPDataClear(&assembled);
        throw std::runtime_error("WebP mux: cannot assemble the file");
    }
    // The bytes belong to libwebp and go with WebPDataClear, so they are copied out first.
    std::string out(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    WebPDataClear(&assembled);
    return out;
}

// Spelled out as single characters so that sizeof gives exactly 6; a string literal would add a
// terminator.
constexpr char EXIF_PREFIX[] = {'E', 'x', 'i', 'f', '\0', '\0'};
constexpr std::size_t EXIF_PREFIX_SIZE = sizeof EXIF_PREFIX;

// Reads one metadata blob; a missing field and an empty one both give nullopt. The bytes are
// copied because the pointer belongs to the image, and callers keep the result after the image is
// gone.
std::optional<std::string> blob_of(const VImage& image, const char* name) {
    if (image.get_typeof(name) == 0) return std::nullopt;
    std::size_t size = 0;
    const void* data = image.get_blob(name, &size);
    if (!data || size == 0) return std::nullopt;
    return std::string(static_cast<const char*>(data), size);
}

// The length 4 is passed explicitly because both signatures contain a zero byte, which would
// otherwise cut them short. `at` must not exceed the size of `data`, or compare throws.
bool starts_with_tiff_header(const std::string& data, std::size_t at) {
    return data.compare(at, 4, std::string("II*\0", 4)) == 0 ||
           data.compare(at, 4, std::string("MM\0*", 4)) == 0;
}

// libexif wants the APP1 form: "Exif\0\0" followed by the TIFF header. Loaders hand out either
// form, and HEIF blocks may carry a few bytes before the prefix.
std::optional<std::string> exif_app1_form(const std::string& exif) {
    std::string prefix(EXIF_PREFIX, EXIF_PREFIX_SIZE);
    std::size_t at = exif.find(prefix);
    // A prefix at offset 4, say, drops the four bytes before it. A match beyond offset 16 is taken
    // for payload, and the block must then start with a TIFF header itself.
    if (at != std::string::npos && at <= 16) return exif.substr(at);
    if (exif.size() >= 8 && starts_with_tiff_header(exif, 0)) return prefix + exif;
    return std::nullopt;
}

struct ExifDataDeleter {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

// Sums the entries of all directories. exif_for_output takes zero to mean that nothing could be
// parsed or nothing was left worth writing.
int entry_count(ExifData* data) {
    int count = 0;
    for (int i = 0; i < EXIF_IFD_COUNT; ++i) {
        if (data->ifd[i]) count += static_cast<int>(data->ifd[i]->count);
    }
    return count;
}

// Frees the picture's pixel buffers however encode_webp is left, by return or by exception. The
// WebPPicture struct itself stays on the caller's stack.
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

// Wraps the encoded image in a mux, which keeps its own copy of the bytes, and sets the chunks
// that have content. A missing or empty value adds no chunk; a mux error throws.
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
    return assembled_file(mux.get());
}

void remove_tag(ExifContent* ifd, ExifTag tag) {
    if (!ifd) return;
    // A damaged or unusual directory may hold the tag twice, so the lookup is repeated until it
    // finds none.
    while (ExifEntry* entry = exif_content_get_entry(ifd, tag)) {
        exif_content_remove_entry(ifd, entry);
    }
}

// Writes `value` into the SHORT or LONG tag `tag` of directory `ifd`; a missing tag is added only
// when `add` is set.
void set_dimension(ExifData* data, ExifIfd ifd, ExifTag tag, int value, bool add) {
    ExifContent* content = data->ifd[ifd];
    if (!content) return;
    ExifEntry* entry = exif_content_get_entry(content, tag);
    if (!entry) {
        if (!add) return;
        entry = exif_entry_new();
        if (!entry) return;
        exif_content_add_entry(content, entry);
        // libexif refuses some additions (a tag it already holds elsewhere in the block); the
        // entry then has no owner but us and goes with our reference.
        const bool added = entry->parent == content;
        // Initialising needs the parent, through which libexif finds the byte order, so it comes
        // after the entry was added.
        if (added) exif_entry_initialize(entry, tag);
        // The directory took a reference of its own when it accepted the entry; ours is given back
        // in both cases.
        exif_entry_unref(entry);
        if (!added) return;
    }
    const ExifByteOrder order = exif_data_get_byte_order(data);
    // The size checks make sure the buffer really holds the 2 or 4 bytes about to be written. A
    // value such as 70000 does not fit a SHORT and goes on to the rewrite as a LONG.
    if (entry->components == 1 && entry->format == EXIF_FORMAT_SHORT && entry->size >= 2 &&
        value <= 0xFFFF) {
        exif_set_short(entry->data, order, static_cast<ExifShort>(value));
    } else if (entry->components == 1 && entry->format == EXIF_FORMAT_LONG && entry->size >= 4) {
        exif_set_long(entry->data, order, static_cast<ExifLong>(value));
    } else {
        // An odd form would keep stating a wrong size; rewrite it as one LONG.
        void* bytes = realloc(entry->data, 4);
        if (!bytes) {
            // The old buffer is still the entry's after a failed realloc. Without room for the new
            // value the tag is dropped, so that it does not state the old size.
            exif_content_remove_entry(content, entry);
            return;
        }
        entry->data = static_cast<unsigned char*>(bytes);
        entry->format = EXIF_FORMAT_LONG;
        entry->components = 1;
        entry->size = 4;
        exif_set_long(entry->data, order, static_cast<ExifLong>(value));
    }
}

constexpr char XMP_NS_TIFF[] = "http://ns.adobe.com/tiff/1.0/";
constexpr char XMP_NS_EXIF[] = "http://ns.adobe.com/exif/1.0/";
constexpr char XMP_NS_XMP[] = "http://ns.adobe.com/xap/1.0/";

bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The prefixes a packet binds to namespace `uri`, plus the usual one.
std::vector<std::string> namespace_prefixes(const std::string& xmp, const char* uri,
                                            const char* usual) {
    // The usual prefix is searched for even when the packet has no readable declaration of it.
    std::vector<std::string> prefixes{usual};
    for (std::size_t at = xmp.find("xmlns:"); at != std::string::npos;
         at = xmp.find("xmlns:", at + 1)) {
        std::size_t name_end = xmp.find('=', at);
        if (name_end == std::string::npos) break;
        // The 6 skips "xmlns:". In `xmlns:tiff = "..."` the cut gives "tiff" with a trailing
        // space, which the next line trims.
        std::string prefix = xmp.substr(at + 6, name_end - at - 6);
        while (!prefix.empty() && is_xml_space(prefix.back())) prefix.pop_back();
        std::size_t quote = name_end + 1;
        while (quote < xmp.size() && is_xml_space(xmp[quote])) ++quote;
        if (quote >= xmp.size() || (xmp[quote] != '"' && xmp[quote] != '\'')) continue;
        std::size_t close = xmp.find(xmp[quote], quote + 1);
        if (close == std::string::npos) break;
        // A packet may declare the same prefix on several elements; it is listed once, so that
        // callers do not repeat their work.
        if (xmp.compare(quote + 1, close - quote - 1, uri) == 0 &&
            std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) {
            prefixes.push_back(prefix);
        }
    }
    return prefixes;
}

// Where property `name` sits in the packet: the whole attribute or element [begin, end) and its
// value [value_begin, value_end) (npos for an empty element).
struct XmpProperty {
    std::size_t begin, end, value_begin, value_end;
};

// Searches the packet as text from `from` on. A hit counts as an element right after '<', or as an
// attribute after white space and before '=' and a quote. Closing tags and longer names that
// merely begin with `name` are passed over. Markup that breaks off inside a hit ends the search
// with nullopt.
std::optional<XmpProperty> find_xmp_property(const std::string& xmp, const std::string& name,
                                             std::size_t from) {
    for (std::size_t at = xmp.find(name, from); at != std::string::npos;
         at = xmp.find(name, at + 1)) {
        if (at == 0) continue;
        std::size_t after = at + name.size();
        if (after >= xmp.size()) return std::nullopt;
        const char before = xmp[at - 1];
        const char next = xmp[after];
        if (before == '<' && (is_xml_space(next) || next == '>' || next == '/')) {
            std::size_t open_end = xmp.find('>', after);
            if (open_end == std::string::npos) return std::nullopt;
            if (xmp[open_end - 1] == '/') {
                // `at` is the first letter of the name, so at - 1 takes in the '<'.
                return XmpProperty{at - 1, open_end + 1, std::string::npos, std::string::npos};
            }
            const std::string closing = "</" + name + ">";
            std::size_t close = xmp.find(closing, open_end);
            if (close == std::string::npos) return std::nullopt;
            return XmpProperty{at - 1, close + closing.size(), open_end + 1, close};
        }
        if (is_xml_space(before)) {
            std::size_t eq = after;
            while (eq < xmp.size() && is_xml_space(xmp[eq])) ++eq;
            if (eq >= xmp.size() || xmp[eq] != '=') continue;
            std::size_t quote = eq + 1;
            while (quote < xmp.size() && is_xml_space(xmp[quote])) ++quote;
            if (quote >= xmp.size() || (xmp[quote] != '"' && xmp[quote] != '\'')) continue;
            std::size_t close = xmp.find(xmp[quote], quote + 1);
            if (close == std::string::npos) return std::nullopt;
            // Here at - 1 is the white space before the attribute, so removal takes the separator
            // along: `<a tiff:Orientation="6" b="1">` becomes `<a b="1">`.
            return XmpProperty{at - 1, close + 1, quote + 1, close};
        }
    }
    return std::nullopt;
}

// Removes all occurrences the search finds, since a packet may state a property more than once.
// After an erase the following text has moved up to `begin`, so the search goes on from there.
void remove_xmp_property(std::string& xmp, const std::string& name) {
    std::size_t from = 0;
    while (auto found = find_xmp_property(xmp, name, from)) {
        xmp.erase(found->begin, found->end - found->begin);
        from = found->begin;
    }
}

// Overwrites the value wherever the property is present and never adds it to a packet that lacks
// it.
void set_xmp_property(std::string& xmp, const std::string& name, const std::string& value) {
    std::size_t from = 0;
    while (auto found = find_xmp_property(xmp, name, from)) {
        if (found->value_begin == std::string::npos) {
            // An empty element has no value range to replace; the search moves past it, as it
            // would otherwise find it again forever.
            from = found->end;
            continue;
        }
        xmp.replace(found->value_begin, found->value_end - found->value_begin, value);
        // Counted with the new length, because the text has shifted: putting "800" over "4000" at
        // 100 resumes at 103, just behind the new value.
        from = found->value_begin + value.size();
    }
}

}  // namespace

// Returns the cleaned block starting at its TIFF header, or an empty string when the input is not
// recognised, has no entries left or cannot be saved. It accepts its own output again, which
// encode_webp relies on: the first pass runs before the output size is known, the second one fills
// it in.
std::string exif_for_output(const std::string& exif, int width, int height) {
    auto app1 = exif_app1_form(exif);
    if (!app1) return {};
    std::unique_ptr<ExifData, ExifDataDeleter> data(exif_data_new());
    if (!data) return {};
    // Keep the block as it came: no dropping of unknown tags, no "fixing" to the standard.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    // The options act while the block is parsed, so they have to be unset before this call.
    exif_data_load_data(data.get(), reinterpret_cast<const unsigned char*>(app1->data()),
                        static_cast<unsigned int>(app1->size()));
    // The pixels are upright already; a viewer must not turn them again.
    remove_tag(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    // The thumbnail shows the original picture, uncropped: whatever the user cut away would be
    // published in it. Its directory goes with it.
    ExifContent* ifd1 = data->ifd[EXIF_IFD_1];
    while (ifd1 && ifd1->count > 0) exif_content_remove_entry(ifd1, ifd1->entries[0]);
    // With the size at 0, saving writes no thumbnail data.
    data->size = 0;  // the thumbnail bytes are released with the data
    // Checked before the dimensions are set, because those calls can add tags and would make an
    // empty block look filled.
    if (entry_count(data.get()) == 0) return {};
    if (width > 0 && height > 0) {
        set_dimension(data.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, width, true);
        set_dimension(data.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, height, true);
        // The main directory's size tags are corrected where they exist but not added, unlike the
        // two above.
        set_dimension(data.get(), EXIF_IFD_0, EXIF_TAG_IMAGE_WIDTH, width, false);
        set_dimension(data.get(), EXIF_IFD_0, EXIF_TAG_IMAGE_LENGTH, height, false);
    }

    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data.get(), &buffer, &size);
    std::string out;
    // The saved data begins with the six-byte prefix; a buffer no longer than that holds no TIFF
    // data.
    if (buffer && size > EXIF_PREFIX_SIZE) {
        // The WebP EXIF chunk holds the TIFF-header data itself.
        out.assign(reinterpret_cast<const char*>(buffer) + EXIF_PREFIX_SIZE,
                   size - EXIF_PREFIX_SIZE);
    }
    // libexif allocates the buffer and leaves it to the caller; it may be null here, which free
    // accepts.
    free(buffer);
    if (out.size() < 8 || !starts_with_tiff_header(out, 0)) return {};
    return out;
}

// Edits a copy of the packet under each prefix bound to the namespace, so a packet using its own
// prefixes is covered too. Without a positive width and height the size properties stay as they
// are.
std::string xmp_for_output(const std::string& xmp, int width, int height) {
    std::string out = xmp;
    for (const std::string& prefix : namespace_prefixes(out, XMP_NS_TIFF, "tiff")) {
        remove_xmp_property(out, prefix + ":Orientation");
    }
    for (const std::string& prefix : namespace_prefixes(out, XMP_NS_XMP, "xmp")) {
        // Like the EXIF thumbnail, these previews would show the picture before cropping.
        remove_xmp_property(out, prefix + ":Thumbnails");
    }
    if (width > 0 && height > 0) {
        for (const std::string& prefix : namespace_prefixes(out, XMP_NS_EXIF, "exif")) {
            set_xmp_property(out, prefix + ":PixelXDimension", std::to_string(width));
            set_xmp_property(out, prefix + ":PixelYDimension", std::to_string(height));
        }
    }
    return out;
}

// Opens the source in header mode and collects what may go into the output. The EXIF and XMP
// clean-up gets no size here, since cropping and resizing decide it later.
WebpMetadata source_metadata_for_webp(const std::string& path) {
    try {
        ensure_vips_started();
        VImage image = open_image(path, LoadMode::Header);
        WebpMetadata metadata;
        // Only an RGB profile describes the written pixels (CMYK and grey sources become sRGB RGB).
        auto icc = blob_of(image, VIPS_META_ICC_NAME);
        if (icc && icc_colour_space(*icc) == "RGB ") metadata.icc = icc;
        if (auto xmp = blob_of(image, VIPS_META_XMP_NAME)) {
            std::string packet = xmp_for_output(*xmp);
            if (!packet.empty()) metadata.xmp = std::move(packet);
        }
        if (auto exif = blob_of(image, VIPS_META_EXIF_NAME)) {
            std::string block = exif_for_output(*exif);
            if (!block.empty()) metadata.exif = std::move(block);
        }
        return metadata;
    } catch (const std::exception&) {
        // Metadata that cannot be read does not fail the image; it is then written without any.
        return {};
    }
}

WebpSaveParams webp_save_params(const std::string& path, int quality, int method,
                                bool keep_metadata) {
    WebpSaveParams params;
    // Out-of-range requests are pulled to the nearest limit: quality 0 becomes 1 and 150 becomes
    // 100, method 9 becomes 6.
    params.quality = std::clamp(quality, 1, 100);
    params.method = std::clamp(method, 0, 6);
    if (keep_metadata) params.metadata = source_metadata_for_webp(path);
    return params;
}

std::string webp_without_shooting_metadata(std::string webp) {
    WebPData data{reinterpret_cast<const uint8_t*>(webp.data()), webp.size()};
    // The 0 makes the mux refer to the bytes of `webp` instead of copying them, so the string must
    // stay unchanged until the file is assembled.
    std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxCreate(&data, 0), &WebPMuxDelete);
    if (!mux) throw std::runtime_error("WebP mux: cannot read the file");
    bool removed = false;
    for (const char* fourcc : {"EXIF", "XMP "}) {
        const WebPMuxError result = WebPMuxDeleteChunk(mux.get(), fourcc);
        if (result == WEBP_MUX_OK) {
            removed = true;
        } else if (result != WEBP_MUX_NOT_FOUND) {
            // A chunk that was not there is fine, but any other error throws, so a file still
            // holding its metadata is not returned as stripped.
            throw std::runtime_error(std::string("WebP mux: cannot remove the ") + fourcc +
                                     " chunk");
        }
    }
    // With nothing removed, the input goes back byte for byte instead of being assembled anew.
    if (!removed) return webp;
    return assembled_file(mux.get());
}

namespace {

// libwebp's progress hook: 1 lets the encoder go on, 0 makes it stop with
// VP8_ENC_ERROR_USER_ABORT, which encode_webp turns into EncodeAbandoned. A callback that throws
// therefore ends as an abandoned image too.
int report_encode_progress(int percent, const WebPPicture* picture) {
    const auto* progress = static_cast<const EncodeProgress*>(picture->user_data);
    try {
        return (*progress)(percent) ? 1 : 0;
    } catch (...) {
        return 0;  // nothing may leave through the encoder's C frames
    }
}

}  // namespace

std::string encode_webp(const VImage& image, const WebpSaveParams& params, WebpShape* shape,
                        const EncodeProgress& progress) {
    // Asks before the costly part, so that an image given up while it waited is not processed at
    // all.
    if (progress && !progress(0)) throw EncodeAbandoned();
    VImage pixels = normalise_to_srgb8(image);
    int width = pixels.width();
    int height = pixels.height();
    int bands = pixels.bands();
    std::size_t size = 0;
    // libvips works lazily, so much of the decoding and resizing may happen in this call. The
    // buffer comes from GLib's allocator and needs g_free.
    std::unique_ptr<void, decltype(&g_free)> memory(pixels.write_to_memory(&size), &g_free);
    // One byte per band is expected. The cast comes first so that the product is computed in
    // std::size_t and not in int.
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
    // Set up before the import allocates pixel memory, so that the throws below release it.
    PictureGuard guard{&picture};
    picture.width = width;
    picture.height = height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    // Frees the output collected so far, also when the encoder fails halfway.
    std::unique_ptr<WebPMemoryWriter, decltype(&WebPMemoryWriterClear)> writer_guard(
        &writer, &WebPMemoryWriterClear);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;

    const auto* rgb = static_cast<const uint8_t*>(memory.get());
    // The last argument is the row length in bytes: 1000 pixels take 4000 with alpha and 3000
    // without.
    int imported = bands == 4 ? WebPPictureImportRGBA(&picture, rgb, width * 4)
                              : WebPPictureImportRGB(&picture, rgb, width * 3);
    if (!imported) throw std::runtime_error(webp_error_text(picture.error_code));
    // The picture now has its own copy of the pixels; letting this one go early lowers the peak
    // memory while encoding.
    memory.reset();
    // The encoder leaves out an alpha channel that is opaque everywhere.
    if (shape != nullptr) *shape = WebpShape{width, height, WebPPictureHasTransparency(&picture) != 0};
    if (progress) {
        // The hook gets a pointer to the caller's callback, which is valid throughout because
        // WebPEncode runs within this call.
        picture.user_data = const_cast<EncodeProgress*>(&progress);
        picture.progress_hook = report_encode_progress;
        if (!progress(0)) throw EncodeAbandoned();  // the pixels took a while to come
    }
    if (!WebPEncode(&config, &picture)) {
        // A requested stop is kept apart from real encoder errors, so that run_batch and
        // ParallelBatch do not count it as a failure.
        if (picture.error_code == VP8_ENC_ERROR_USER_ABORT) throw EncodeAbandoned();
        throw std::runtime_error(webp_error_text(picture.error_code));
    }

    std::string webp(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebpMetadata m = params.metadata;
    if (m.exif) {
        std::string block = exif_for_output(*m.exif, width, height);
        // An empty block means that nothing usable was left, so no EXIF chunk is written.
        m.exif = block.empty() ? std::nullopt : std::optional<std::string>(std::move(block));
    }
    if (m.xmp) m.xmp = xmp_for_output(*m.xmp, width, height);
    // Without metadata the encoder's output is returned directly and the mux step is skipped.
    if (m.icc || m.xmp || m.exif) return add_metadata_chunks(webp, m);
    return webp;
}

}  // namespace pictorelle
