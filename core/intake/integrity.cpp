/*
 * Walks the container structure of an image held in memory and returns a short phrase for the
 * first break it meets, or an empty string when it meets none. No pixels are decoded, so damage
 * inside compressed data that leaves the structure intact goes unnoticed. structure_problem picks
 * one walker by format; the walkers share no state and read numbers through small endian helpers
 * that do no bounds checks, so lengths have to be tested before each read. The HEIF walker instead
 * splits nested boxes with boxes_in and reads their fields through Reader, which tracks its own
 * limit.
 */
#include "core/intake/integrity.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

namespace pictorelle {

namespace {

// The casts matter because char may be signed: a byte of 0xFF would otherwise extend into the high
// bits. Bytes 01 02 give 258.
std::uint32_t be16(std::string_view b, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(b[at])} << 8) |
           static_cast<unsigned char>(b[at + 1]);
}

std::uint32_t be32(std::string_view b, std::size_t at) {
    return (be16(b, at) << 16) | be16(b, at + 2);
}

std::uint64_t be64(std::string_view b, std::size_t at) {
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return (std::uint64_t{be32(b, at)} << 32) | be32(b, at + 4);
}

std::uint32_t le16(std::string_view b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) |
           (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 8);
}

std::uint32_t le32(std::string_view b, std::size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}

// Steps from chunk to chunk until IEND; bytes after IEND are not looked at.
std::string png_problem(std::string_view b) {
    std::size_t at = 8;  // after the signature
    bool first = true, image_data = false;
    while (true) {
        if (b.size() - at < 12) return "PNG ends before IEND";
        const std::uint32_t length = be32(b, at);
        // The 12 bytes of length, type and CRC are known to be there, so the subtraction cannot
        // wrap. With 100 bytes and `at` at 8, a length of 80 still fits and 81 does not.
        if (length > 0x7FFFFFFFu || length > b.size() - at - 12) {
            return "PNG chunk runs past the end of the file";
        }
        const std::string_view type = b.substr(at + 4, 4);
        const auto* typed = reinterpret_cast<const Bytef*>(b.data() + at + 4);
        // The CRC covers the type and the data but not the length field, hence the start at the
        // type and the 4 extra bytes.
        const uLong crc = crc32_z(crc32_z(0, nullptr, 0), typed, length + 4);
        if (crc != be32(b, at + 8 + length)) return "PNG chunk CRC mismatch";
        if (first && type != "IHDR") return "PNG does not start with IHDR";
        first = false;
        if (type == "IDAT") image_data = true;
        at += 12 + length;
        if (type == "IEND") return image_data ? "" : "PNG without image data";
    }
}

// Alternates between marker segments and scan data. A progressive file has several scans, so each
// one leads back to the marker loop, and only EOI ends the walk with success.
std::string jpeg_problem(std::string_view b) {
    std::size_t at = 2;  // after SOI
    bool frame = false;
    while (true) {
        if (at >= b.size() || static_cast<unsigned char>(b[at]) != 0xFF) {
            return at >= b.size() ? "JPEG ends before EOI" : "JPEG marker expected";
        }
        while (at < b.size() && static_cast<unsigned char>(b[at]) == 0xFF) ++at;  // fill bytes
        if (at >= b.size()) return "JPEG ends before EOI";
        const unsigned marker = static_cast<unsigned char>(b[at++]);
        if (marker == 0xD9) return frame ? "" : "JPEG without a frame";
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        // A stuffed zero belongs only inside scan data, and a second SOI cannot follow the first
        // at this level.
        if (marker == 0x00 || marker == 0xD8) return "JPEG marker out of place";
        if (b.size() - at < 2) return "JPEG ends inside a marker";
        const std::uint32_t length = be16(b, at);
        // The length counts its own two bytes: 17 means 15 bytes of payload, and anything below 2
        // is impossible.
        if (length < 2 || length > b.size() - at) return "JPEG segment runs past the end";
        // C0 to CF are the start-of-frame markers, except C4 (Huffman tables), C8 (reserved) and
        // CC (arithmetic conditioning).
        if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
             marker != 0xCC)) {
            frame = true;
        }
        at += length;
        if (marker != 0xDA) continue;
        if (!frame) return "JPEG scan before its frame";
        // Entropy-coded data: the next marker is an 0xFF not followed by a stuffed zero, a
        // restart marker or another fill byte.
        while (true) {
            // If the scan header ends exactly at the end of the file, the search length is 0 and
            // the result is null, which counts as a cut.
            const void* found = std::memchr(b.data() + at, 0xFF, b.size() - at);
            if (!found) return "JPEG ends inside scan data";
            at = static_cast<std::size_t>(static_cast<const char*>(found) - b.data());
            if (at + 1 >= b.size()) return "JPEG ends inside scan data";
            const unsigned next = static_cast<unsigned char>(b[at + 1]);
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                // After FF FF, move one byte only: the second FF may itself begin the next marker.
                at += next == 0xFF ? 1 : 2;
                continue;
            }
            break;  // `at` is at the 0xFF of the next marker
        }
    }
}

std::string webp_problem(std::string_view b) {
    if (b.size() < 12) return "WebP header cut short";
    // The RIFF size leaves out the first 8 bytes, so 100 means an end at 108. In 64 bits the sum
    // cannot wrap; bytes beyond that end are ignored.
    const std::uint64_t riff_end = std::uint64_t{le32(b, 4)} + 8;
    if (riff_end > b.size()) return "WebP file shorter than its RIFF size";
    std::size_t at = 12;
    bool image = false;
    while (at < riff_end) {
        if (riff_end - at < 8) return "WebP chunk header cut short";
        const std::string_view type = b.substr(at, 4);
        const std::uint64_t size = le32(b, at + 4);
        const std::uint64_t end = at + 8 + size;
        if (end > riff_end) return "WebP chunk runs past the RIFF size";
        // The frames of an animation sit inside ANMF chunks, which this flat walk does not enter,
        // so ANMF itself counts as image data.
        if (type == "VP8 " || type == "VP8L" || type == "ANMF") image = true;
        // A chunk at 12 with size 5 ends at 25 and the next starts at 26. The padding of a last
        // odd chunk may lie one past riff_end, which simply ends the loop.
        at = static_cast<std::size_t>(end + (size & 1));  // chunks are padded to even sizes
    }
    return image ? "" : "WebP without image data";
}

std::string bmp_problem(std::string_view b) {
    if (b.size() < 30) return "BMP header cut short";
    const std::uint64_t declared = le32(b, 2);
    const std::uint64_t offset = le32(b, 10);
    const std::uint32_t header = le32(b, 14);
    // Writers often leave the declared file size at 0; one larger than the file means a cut.
    if (declared > b.size()) return "BMP shorter than its declared size";
    // Pixels cannot start before the 14-byte file header and the info header end: with a 40-byte
    // header the lowest offset is 54.
    if (offset < 14 + std::uint64_t{header} || offset > b.size()) {
        return "BMP pixel offset outside the file";
    }
    std::int64_t width = 0, height = 0;
    std::uint32_t bits = 0, compression = 0, image_size = 0;
    if (header == 12) {
        width = le16(b, 18);
        height = le16(b, 20);
        bits = le16(b, 24);
    } else if (header >= 40 && b.size() >= 54) {
        width = static_cast<std::int32_t>(le32(b, 18));
        height = static_cast<std::int32_t>(le32(b, 22));
        bits = le16(b, 28);
        compression = le32(b, 30);
        image_size = le32(b, 34);
    } else {
        return "BMP header of unknown size";
    }
    // A negative height marks top-down rows. The 64-bit type lets even the lowest 32-bit value be
    // negated.
    if (height < 0) height = -height;
    const std::uint64_t available = b.size() - offset;
    // Uncompressed rows (plain or with bit fields) are padded to four bytes.
    if (compression == 0 || compression == 3 || compression == 6) {
        if (width <= 0 || bits == 0) return "BMP without pixels";
        // Five pixels of 24 bits are 120 bits: (120 + 31) / 32 is 4, so a row takes 16 bytes for
        // 15 bytes of pixels.
        const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
        if (stride * static_cast<std::uint64_t>(height) > available) {
            return "BMP pixel data shorter than its size";
        }
    } else if (image_size > available) {
        // Compressed rows have no predictable length, so only the size stated in the header can be
        // compared; a stated 0 passes.
        return "BMP compressed data shorter than its size";
    }
    return "";
}

// An ISO base media box: its type and the range of its payload.
struct Box {
    // A view into the file's bytes, which must outlive the box.
    std::string_view type;
    std::size_t start = 0;  // of the payload
    std::size_t end = 0;
};

// One level of boxes inside [begin, end), in order; nothing when a box runs past `end`.
std::optional<std::vector<Box>> boxes_in(std::string_view b, std::size_t begin, std::size_t end) {
    std::vector<Box> found;
    std::size_t at = begin;
    while (at < end) {
        if (end - at < 8) return std::nullopt;
        std::uint64_t size = be32(b, at);
        std::size_t header = 8;
        if (size == 1) {
            if (end - at < 16) return std::nullopt;
            // A size field of 1 means the real size follows the type as 64 bits, which pushes the
            // payload start to 16.
            size = be64(b, at + 8);
            header = 16;
        } else if (size == 0) {
            size = end - at;  // to the end of the enclosing space
        }
        // Refusing sizes below the header also guarantees that the loop moves forward.
        if (size < header || size > end - at) return std::nullopt;
        found.push_back({b.substr(at + 4, 4), at + header, at + static_cast<std::size_t>(size)});
        at += static_cast<std::size_t>(size);
    }
    return found;
}

// Gives the first match, or null. The pointer refers into `boxes`, so that vector must stay alive
// and unchanged while it is used.
const Box* find_box(const std::vector<Box>& boxes, std::string_view type) {
    for (const Box& box : boxes) {
        if (box.type == type) return &box;
    }
    return nullptr;
}

// Reads big-endian numbers of 0, 4 or 8 bytes from a bounded range.
class Reader {
  public:
    Reader(std::string_view b, std::size_t at, std::size_t end) : b_(b), at_(at), end_(end) {}
    bool ok() const { return ok_; }
    // Failure is sticky: after one short read every later call returns 0, so callers can read
    // several fields and test ok() once. Zero bytes yields 0 without moving, which suits optional
    // iloc fields.
    std::uint64_t take(unsigned bytes) {
        if (!ok_ || end_ - at_ < bytes) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            value = (value << 8) | static_cast<unsigned char>(b_[at_ + i]);
        }
        at_ += bytes;
        return value;
    }

  private:
    std::string_view b_;
    std::size_t at_, end_;
    bool ok_ = true;
};

// Collects the primary item and the items it is derived from, then checks that their data lies
// within the file. Other items, such as thumbnails, are not judged.
std::string heif_problem(std::string_view b) {
    const auto top = boxes_in(b, 0, b.size());
    if (!top) return "HEIF box runs past the end of the file";
    const Box* meta = find_box(*top, "meta");
    if (!find_box(*top, "ftyp") || !meta) return "HEIF without ftyp or meta";
    if (meta->end - meta->start < 4) return "HEIF meta cut short";
    const auto inner = boxes_in(b, meta->start + 4, meta->end);  // after version and flags
    if (!inner) return "HEIF meta box runs past its end";
    const Box* pitm = find_box(*inner, "pitm");
    const Box* iloc = find_box(*inner, "iloc");
    if (!pitm || !iloc) return "HEIF without primary item or locations";

    Reader p(b, pitm->start, pitm->end);
    const std::uint64_t version = p.take(1);
    p.take(3);
    const std::uint64_t primary = p.take(version == 0 ? 2 : 4);
    std::set<std::uint64_t> needed = {primary};
    if (!p.ok()) return "HEIF primary item cut short";

    // Items the primary one is derived from (the tiles of a grid).
    if (const Box* iref = find_box(*inner, "iref")) {
        Reader r(b, iref->start, iref->start + 4);
        const unsigned id_size = r.take(1) == 0 ? 2 : 4;
        if (const auto refs = boxes_in(b, iref->start + 4, iref->end)) {
            for (const Box& ref : *refs) {
                if (ref.type != "dimg") continue;
                Reader d(b, ref.start, ref.end);
                const std::uint64_t from = d.take(id_size);
                const std::uint64_t count = d.take(2);
                // Testing ok() here stops a large count at the first short read.
                for (std::uint64_t i = 0; i < count && d.ok(); ++i) {
                    const std::uint64_t to = d.take(id_size);
                    // With primary item 5 and a reference from 5 to 1 and 2, `needed` becomes 1, 2
                    // and 5.
                    if (needed.count(from)) needed.insert(to);
                }
                if (!d.ok()) return "HEIF item reference cut short";
            }
        } else {
            return "HEIF item reference box runs past its end";
        }
    }

    Reader l(b, iloc->start, iloc->end);
    const std::uint64_t iloc_version = l.take(1);
    l.take(3);
    const std::uint64_t sizes = l.take(2);
    // Four field widths are packed into 16 bits: 0x4400 gives 4-byte offsets and lengths, and no
    // base or index.
    const unsigned offset_size = static_cast<unsigned>(sizes >> 12) & 15;
    const unsigned length_size = static_cast<unsigned>(sizes >> 8) & 15;
    const unsigned base_size = static_cast<unsigned>(sizes >> 4) & 15;
    const unsigned index_size = iloc_version >= 1 ? static_cast<unsigned>(sizes) & 15 : 0;
    const std::uint64_t items = l.take(iloc_version < 2 ? 2 : 4);
    const Box* idat = find_box(*inner, "idat");
    std::set<std::uint64_t> located;
    for (std::uint64_t i = 0; i < items && l.ok(); ++i) {
        const std::uint64_t id = l.take(iloc_version < 2 ? 2 : 4);
        const std::uint64_t method = iloc_version >= 1 ? l.take(2) & 15 : 0;
        l.take(2);  // data reference index
        const std::uint64_t base = l.take(base_size);
        const std::uint64_t extents = l.take(2);
        for (std::uint64_t e = 0; e < extents && l.ok(); ++e) {
            l.take(index_size);
            const std::uint64_t offset = l.take(offset_size);
            const std::uint64_t length = l.take(length_size);
            // Skipped only after all its fields are read, so the reader stays aligned with the
            // next extent.
            if (!needed.count(id)) continue;
            // Method 0 points into the file, 1 into the idat box; others are left to the decoder.
            std::uint64_t limit = b.size();
            if (method == 1) {
                if (!idat) return "HEIF item data box missing";
                limit = idat->end - idat->start;
            } else if (method != 0) {
                continue;
            }
            // Subtracting step by step avoids a sum that could wrap. With limit 1000, base 900 and
            // offset 60, 40 bytes remain, so a length of 50 is a problem.
            if (base > limit || offset > limit - base || length > limit - base - offset) {
                return "HEIF item data runs past the end of the file";
            }
        }
        if (needed.count(id)) located.insert(id);
    }
    // Must come after the loop: a short read yields zeros that can pass the range test above.
    if (!l.ok()) return "HEIF item locations cut short";
    if (!located.count(primary)) {
        return "HEIF primary item has no location";
    }
    return "";
}

}  // namespace

std::string structure_problem(std::string_view bytes, ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return png_problem(bytes);
        case ImageFormat::Jpeg:
            return jpeg_problem(bytes);
        case ImageFormat::Webp:
            return webp_problem(bytes);
        case ImageFormat::Bmp:
            return bmp_problem(bytes);
        case ImageFormat::Heif:
            return heif_problem(bytes);
        // Listed by name instead of using a default, so compilers can warn when a new format has
        // no case.
        case ImageFormat::Unknown:
            break;
    }
    return "not a supported image format";
}

}  // namespace pictorelle
