/*
 * Pulls file names and text out of raw clipboard memory, one code unit at a time. A name list
 * passes a header check and then string_list, which looks for the closing empty string; plain text
 * goes through terminated_text, which stops at the first NUL. Both loops are bounded by
 * unit_count, so the NUL is searched for only inside the block. Nothing is kept between calls.
 */
#include "core/intake/clipboard_blocks.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "core/common/unicode_text.h"

namespace pictorelle {

namespace {

// Byte-wise copies, as a block's data need not be aligned for its code units.
template <typename Unit>
Unit unit_at(std::span<const std::byte> units, std::size_t index) {
    Unit unit;
    std::memcpy(&unit, units.data() + index * sizeof(Unit), sizeof(Unit));
    return unit;
}

template <typename Unit>
std::size_t unit_count(std::span<const std::byte> units) {
    // The division rounds down, so 7 bytes count as three char16_t units and the last byte is
    // never read.
    return units.size() / sizeof(Unit);
}

// Does no bounds check of its own: the four bytes from `offset` must exist. drop_files_names reads
// at 0 and 16 after checking for 20 bytes, so the later read ends exactly with the header.
std::uint32_t le32_at(std::span<const std::byte> block, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(block[offset + i]) << (8 * i);
    }
    return value;
}

// NUL-terminated strings up to the empty one; nothing when the units end first.
template <typename Unit>
std::optional<std::vector<std::basic_string<Unit>>> string_list(std::span<const std::byte> units) {
    std::vector<std::basic_string<Unit>> names;
    std::basic_string<Unit> name;
    const std::size_t count = unit_count<Unit>(units);
    for (std::size_t i = 0; i < count; ++i) {
        const Unit unit = unit_at<Unit>(units, i);
        if (unit != 0) {
            name.push_back(unit);
        } else if (name.empty()) {
            // A NUL at the very start also lands here and gives an empty list, not a failure.
            return names;
        } else {
            names.push_back(std::move(name));
            // A moved-from string has no guaranteed content, and the next NUL is judged by whether
            // `name` is empty.
            name.clear();
        }
    }
    return std::nullopt;
}

template <typename Unit>
std::basic_string<Unit> terminated_text(std::span<const std::byte> units) {
    std::basic_string<Unit> text;
    const std::size_t count = unit_count<Unit>(units);
    for (std::size_t i = 0; i < count; ++i) {
        const Unit unit = unit_at<Unit>(units, i);
        if (unit == 0) return text;
        text.push_back(unit);
    }
    return {};
}

bool is_space_unit(char16_t unit) {
    // Every white-space character lies outside the surrogate range.
    return (unit < 0xD800 || unit > 0xDFFF) && is_unicode_space(unit);
}

}  // namespace

std::vector<std::u16string> drop_files_names(std::span<const std::byte> block, AnsiToUtf16 ansi) {
    if (block.size() < DROP_FILES_HEADER_SIZE) return {};
    const std::uint32_t offset = le32_at(block, 0);
    const bool wide = le32_at(block, 16) != 0;
    if (offset < DROP_FILES_HEADER_SIZE || offset >= block.size()) return {};
    const std::span<const std::byte> list = block.subspan(offset);
    if (wide) return string_list<char16_t>(list).value_or(std::vector<std::u16string>{});
    const auto names = string_list<char>(list);
    if (!names) return {};
    std::vector<std::u16string> decoded;
    for (const std::string& name : *names) {
        std::u16string text = ansi(name);
        // A name that `ansi` turns into nothing is dropped, so the result can be shorter than the
        // list.
        if (!text.empty()) decoded.push_back(std::move(text));
    }
    return decoded;
}

std::u16string utf16_block_text(std::span<const std::byte> block) {
    return terminated_text<char16_t>(block);
}

std::string ansi_block_text(std::span<const std::byte> block) {
    return terminated_text<char>(block);
}

std::u16string trimmed_utf16(std::u16string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && is_space_unit(text[first])) ++first;
    while (last > first && is_space_unit(text[last - 1])) --last;
    return std::u16string(text.substr(first, last - first));
}

}  // namespace pictorelle
