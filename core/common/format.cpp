/*
 * Turns numbers and raw text into strings fit for messages. format_size scales a byte count and
 * leaves the decimals to format_fixed1, so sizes look the same under each locale. The escaping
 * function works separately, in one pass over UTF-8 bytes. None of them keeps state between calls.
 */
#include "core/common/format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace pictorelle {

std::string format_fixed1(double value) {
    // to_chars, unlike printf, ignores the process locale: the GUI adopts the user's locale at
    // start-up, and a decimal comma would turn "1.5 MB" into "1,5 MB".
    char text[64];
    // The buffer is ample for format_size, whose largest value, the int64 maximum in GB, is about
    // 8589934592.0.
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return std::string(text, written.ptr);
}

std::string format_size(std::int64_t bytes) {
    constexpr std::array<const char*, 4> units = {"B", "KB", "MB", "GB"};
    double value = static_cast<double>(std::max<std::int64_t>(0, bytes));
    std::size_t unit = 0;
    // 1536 bytes become "1.5 KB", and negative input "0 B". The unit is chosen before rounding, so
    // 1048575 bytes give "1024.0 KB".
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0) {
        return std::to_string(static_cast<long long>(value)) + " B";
    }
    return format_fixed1(value) + " " + units[unit];
}

std::string escape_control_characters(std::string_view text) {
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed; without the cast, bytes from 0x80 up could compare as below
        // 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // C1 controls (NEL among them) in UTF-8.
            const auto d = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += HEX[d >> 4];
            out += HEX[d & 15];
        } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            // Unicode line and paragraph separators.
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace pictorelle
