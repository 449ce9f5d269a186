/*
 * Turns the bytes of an ICC profile and the facts of an image into a colour class and display
 * text. icc_profile_description looks up the profile's description tag and decodes either of its
 * two layouts to UTF-8; classify_colour consults it only when the profile's colour space has not
 * settled the matter, and searches it for known names. source_facts_text works separately from
 * facts already gathered and builds the Japanese lines. Numbers in a profile are big-endian, and
 * offsets and lengths read from it are compared with the bytes at hand before they are followed.
 */
#include "core/intake/source_facts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "core/common/format.h"

namespace pictorelle {

namespace {

// The caller must have checked that four bytes are there. Each is widened before the shift, as a
// promoted int would overflow for a top byte of 0x80 or more.
std::uint32_t read_be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::string trimmed(std::string text) {
    // Taking the byte as unsigned matters: as signed char, the bytes of non-ASCII UTF-8 would be
    // negative, count as below the space and be stripped.
    const auto keep = [](unsigned char c) { return c > ' ' && c != 0x7F; };
    while (!text.empty() && !keep(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && !keep(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

// UTF-16BE as UTF-8, stopping at a NUL; unpaired surrogates are dropped.
std::string utf8_of_utf16be(const unsigned char* p, std::size_t units) {
    std::string out;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t c = (std::uint32_t{p[2 * i]} << 8) | p[2 * i + 1];
        if (c == 0) break;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            const std::uint32_t low = (std::uint32_t{p[2 * i + 2]} << 8) | p[2 * i + 3];
            // The unit after a stray high surrogate is not consumed, so the next pass decodes it
            // in its own right.
            if (low < 0xDC00 || low > 0xDFFF) continue;
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of
            // `i` then passes over the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        // The value decides between one and four bytes: U+00E9 falls in the second range and
        // becomes C3 A9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Only `text` is lowered, so `word` must be passed in lower case.
bool contains_folded(const std::string& text, const char* word) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(word) != std::string::npos;
}

}  // namespace

std::string icc_profile_description(const unsigned char* data, std::size_t length) {
    // 132 bytes cover the 128-byte header and the tag count, the least needed before the table of
    // 12-byte entries can be read.
    if (data == nullptr || length < 132) return {};
    const std::uint32_t tags = read_be32(data + 128);
    for (std::uint32_t i = 0; i < tags; ++i) {
        const std::size_t entry = 132 + std::size_t{i} * 12;
        // The tag count comes from the file, so this bound is what ends the loop when the count
        // promises more entries than fit.
        if (entry + 12 > length) break;
        if (std::memcmp(data + entry, "desc", 4) != 0) continue;
        const std::size_t offset = read_be32(data + entry + 4);
        const std::size_t size = read_be32(data + entry + 8);
        // Subtracting keeps offset + size from wrapping. With length 200, offset 190 and size 20,
        // the 10 bytes left are too few and the result is empty. The minimum of 12 covers the
        // fixed fields read next.
        if (offset > length || size > length - offset || size < 12) return {};
        const unsigned char* tag = data + offset;
        if (std::memcmp(tag, "desc", 4) == 0) {
            const std::size_t count = read_be32(tag + 8);
            if (count > size - 12) return {};
            const char* text = reinterpret_cast<const char*>(tag + 12);
            // The count may include a terminating NUL or lack one; strnlen stops at whichever
            // comes first, the NUL or the count. The bytes are passed on without conversion.
            return trimmed(std::string(text, strnlen(text, count)));
        }
        if (std::memcmp(tag, "mluc", 4) == 0 && size >= 16) {
            const std::size_t records = read_be32(tag + 8);
            const std::size_t record_size = read_be32(tag + 12);
            // Records are stepped by the size the file declares. A size of 0 would read the same
            // record over and over, and one below 12 would make neighbours overlap.
            if (record_size < 12) return {};
            std::string first;
            for (std::size_t r = 0; r < records; ++r) {
                const std::size_t at = 16 + r * record_size;
                if (at + 12 > size) break;
                const std::size_t text_length = read_be32(tag + at + 4);
                const std::size_t text_offset = read_be32(tag + at + 8);
                // A record pointing outside the tag is passed over, as another language may still
                // be readable.
                if (text_offset > size || text_length > size - text_offset) continue;
                std::string text = trimmed(utf8_of_utf16be(tag + text_offset, text_length / 2));
                // English wins wherever it stands in the list, even if its text is empty;
                // otherwise the first record with any text is used.
                if (std::memcmp(tag + at, "en", 2) == 0) return text;
                if (first.empty()) first = std::move(text);
            }
            return first;
        }
        return {};
    }
    return {};
}

ColourProfile classify_colour(const unsigned char* icc, std::size_t icc_length, bool cmyk,
                              bool grey) {
    // From here on the profile alone decides, and `cmyk` and `grey` are ignored. A profile too
    // short to hold a tag count is treated as absent.
    if (icc != nullptr && icc_length >= 132) {
        const unsigned char* space = icc + 16;
        if (std::memcmp(space, "CMYK", 4) == 0) return ColourProfile::Cmyk;
        if (std::memcmp(space, "GRAY", 4) == 0) return ColourProfile::Grey;
        const std::string description = icc_profile_description(icc, icc_length);
        // The tests are substring searches in order, so a description holding both "p3" and "srgb"
        // counts as Display P3.
        if (contains_folded(description, "p3")) return ColourProfile::DisplayP3;
        if (contains_folded(description, "adobe rgb") || contains_folded(description, "a98") ||
            contains_folded(description, "adobergb")) {
            return ColourProfile::AdobeRgb;
        }
        if (contains_folded(description, "srgb")) return ColourProfile::Srgb;
        // A profile with an unknown or unreadable description is still reported as present, unlike
        // None.
        return ColourProfile::Other;
    }
    if (cmyk) return ColourProfile::Cmyk;
    if (grey) return ColourProfile::Grey;
    return ColourProfile::None;
}

std::string source_facts_text(const SourceFacts& facts,
                              std::optional<std::int64_t> expected_output_bytes, bool frames_kept) {
    std::string colour;
    switch (facts.colour) {
        case ColourProfile::Srgb:
            colour = "sRGB";
            break;
        case ColourProfile::DisplayP3:
            colour = "Display P3";
            break;
        case ColourProfile::AdobeRgb:
            colour = "Adobe RGB";
            break;
        case ColourProfile::Cmyk:
            colour = "CMYK";
            break;
        case ColourProfile::Grey:
            colour = "グレー";
            break;
        case ColourProfile::Other:
            // The description comes from the file and was trimmed only at its ends; a line break
            // inside it would look like another line of this text.
            colour = facts.profile_description.empty()
                         ? std::string("埋め込みプロファイル")
                         : escape_control_characters(facts.profile_description);
            break;
        case ColourProfile::None:
            colour = "なし";
            break;
    }
    std::string text = "形式: " + std::string(image_format_name(facts.format));
    text += "\nサイズ: " + std::to_string(facts.width) + "×" + std::to_string(facts.height) + " px";
    text += "\nファイル: " + format_size(static_cast<std::int64_t>(facts.file_size));
    text += "\n色: " + colour;
    if (facts.frames > 1) {
        text += "\nアニメーション: " + std::to_string(facts.frames) +
                (frames_kept ? " フレーム（全フレームをそのまま使用）" : " フレーム（最初のみ使用）");
    }
    // The file size is the divisor below, so 0 must not get through; an expected size of 0 or less
    // counts as unknown.
    if (expected_output_bytes && *expected_output_bytes > 0 && facts.file_size > 0) {
        const double source = static_cast<double>(facts.file_size);
        const double change =
            100.0 * (static_cast<double>(*expected_output_bytes) - source) / source;
        // The sign is dropped because the words carry it: 4000 to 1000 bytes shows 75% with the
        // wording for a reduction, 1000 to 1500 shows 50% with that for growth.
        const long rounded = std::lround(std::abs(change));
        text += "\n出力見込み: " + format_size(*expected_output_bytes);
        // The byte counts choose the wording, not the rounded figure, so 1000 to 1001 bytes reads
        // as growth of 0%.
        if (*expected_output_bytes > static_cast<std::int64_t>(facts.file_size)) {
            text += "（元より " + std::to_string(rounded) + "% 増えます）";
        } else {
            text += "（" + std::to_string(rounded) + "% 削減）";
        }
    }
    return text;
}

}  // namespace pictorelle
