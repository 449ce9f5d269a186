#pragma once

// The memory blocks behind the Windows clipboard formats, read as plain bytes. They are written
// by other programs, so every read stays inside the block and a block that is not what its
// format promises (too short, offsets out of range, a missing terminator) gives nothing.
// Platform-free: the Windows readers hand in the locked block and its size.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pictorelle {

// Size of the DROPFILES header that starts a CF_HDROP block: the offset of the name list, a
// point, and the "non-client" and "wide" flags, each 32 bits, little-endian.
inline constexpr std::size_t DROP_FILES_HEADER_SIZE = 20;

// Turns one name in the ANSI code page into UTF-16 (on Windows, the system's code page).
using AnsiToUtf16 = std::u16string (*)(std::string_view);

// The names of a DROPFILES block in their order: the NUL-terminated strings from the list offset
// up to the empty string that ends the list, UTF-16 when the wide flag is set, else bytes decoded
// by `ansi`. Empty for a malformed block (a name list that starts inside the header or beyond
// the block, or that the block ends before its final empty string).
std::vector<std::u16string> drop_files_names(std::span<const std::byte> block, AnsiToUtf16 ansi);

// The UTF-16 text at the start of a block, up to its NUL ("FileNameW", CF_UNICODETEXT); empty
// when the block holds no NUL. A trailing odd byte is no code unit.
std::u16string utf16_block_text(std::span<const std::byte> block);

// The bytes at the start of a block, up to its NUL ("FileName"); empty when there is no NUL.
std::string ansi_block_text(std::span<const std::byte> block);

// `text` without the Unicode white space at either end.
std::u16string trimmed_utf16(std::u16string_view text);

}  // namespace pictorelle
