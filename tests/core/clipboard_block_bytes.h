#pragma once

// Clipboard blocks byte by byte, as a Windows program writes them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pictorelle::testing {

// UTF-16 code units as the little-endian bytes a block holds.
inline std::string le16(std::u16string_view units) {
    std::string bytes;
    for (const char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

inline std::string le32(std::uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

// A DROPFILES header. Its drop point's x reads as the UTF-16 name "AA", so a name list taken
// from inside the header would yield a name.
inline std::string drop_header(std::uint32_t list_offset, bool wide) {
    return le32(list_offset) + le32(0x00410041) + le32(0) + le32(0) + le32(wide ? 1 : 0);
}

inline std::span<const std::byte> block_of(const std::string& bytes) {
    return std::as_bytes(std::span<const char>(bytes.data(), bytes.size()));
}

}  // namespace pictorelle::testing
