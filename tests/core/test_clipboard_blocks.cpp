// Clipboard blocks as other programs may write them; also built for Windows and run under Wine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clipboard_block_bytes.h"
#include "core/intake/clipboard_blocks.h"

namespace pictorelle {
namespace {

using testing::block_of;
using testing::drop_header;
using testing::le16;

// Each byte as the code point of the same number, as the Western code page would give them.
std::u16string latin1(std::string_view text) {
    // Going through unsigned char matters where char is signed: byte 0xE9 would otherwise widen to
    // 0xFFE9 instead of U+00E9, the é that the ANSI case expects.
    std::u16string wide;
    for (const char c : text) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    return wide;
}

using Names = std::vector<std::u16string>;

// The first argument of drop_header is the offset of the name list: 20 right behind the header, 26
// when the six bytes of "gap..." lie between.
TEST(ClipboardBlocks, DropFilesNamesInTheirOrder) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded nulls that separate and end the names; a plain literal would
    // be cut at the first one.
    const struct {
        const char* what;
        std::string block;
        Names names;
    } cases[] = {
        {"wide",
         drop_header(20, true) + le16(u"C:\\写真\\京都 夜.jpg\0\\\\nas\\共有\\b.PNG\0\0"s),
         {u"C:\\写真\\京都 夜.jpg", u"\\\\nas\\共有\\b.PNG"}},
        {"wide, list after a gap and an odd trailing byte",
         drop_header(26, true) + "gap..." + le16(u"D:\\a.jpg\0\0"s) + "x",
         {u"D:\\a.jpg"}},
        {"ANSI",
         drop_header(20, false) + "C:\\a.jpg\0C:\\caf\xE9.png\0\0"s,
         {u"C:\\a.jpg", u"C:\\café.png"}},
        {"no names", drop_header(20, true) + le16(u"\0\0"s), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(drop_files_names(block_of(c.block), latin1), c.names) << c.what;
    }
}

// A damaged list yields no names at all, even when the first ones are whole.
TEST(ClipboardBlocks, MalformedDropFilesGiveNothing) {
    using namespace std::string_literals;
    // 19 UTF-16 units, so 38 bytes: offset 20 + 38 is exactly the block's end, and dropping one
    // byte halves the final null. Offset 0xFFFFFFF0 would wrap to a small number if 20 were added
    // in 32 bits.
    const std::string list = le16(u"C:\\a.jpg\0C:\\b.jpg\0\0"s);
    const struct {
        const char* what;
        std::string block;
    } cases[] = {
        {"empty block", ""},
        {"shorter than the header", drop_header(20, true).substr(0, 19)},
        {"header only", drop_header(20, true)},
        {"list offset at the end", drop_header(20 + list.size(), true) + list},
        {"list offset far beyond", drop_header(0xFFFFFFF0u, true) + list},
        {"list inside the header", drop_header(4, true) + list},
        {"no final empty name", drop_header(20, true) + le16(u"C:\\a.jpg\0C:\\b.jpg\0"s)},
        {"last name unterminated", drop_header(20, true) + le16(u"C:\\a.jpg\0C:\\b.jpg"s)},
        {"final terminator cut in half", drop_header(20, true) + list.substr(0, list.size() - 1)},
        {"ANSI without final empty name", drop_header(20, false) + "C:\\a.jpg\0C:\\b.jpg"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(drop_files_names(block_of(c.block), latin1), Names{}) << c.what;
    }
}

TEST(ClipboardBlocks, TextUpToItsTerminator) {
    using namespace std::string_literals;
    const struct {
        std::string block;
        std::u16string utf16;
    } wide_cases[] = {
        {le16(u"一行目\r\nC:\\写真\\a.jpg\0stale bytes"s), u"一行目\r\nC:\\写真\\a.jpg"},
        {le16(u"\0"s), u""},
        {le16(u"C:\\a.jpg"s), u""},          // no terminator
        {le16(u"C:\\a.jpg"s) + "\0"s, u""},  // half a terminator
        {"", u""},
    };
    for (const auto& c : wide_cases) {
        EXPECT_EQ(utf16_block_text(block_of(c.block)), c.utf16) << c.block;
    }
    // The narrow form follows the same rule, so a missing terminator and an empty text give the
    // same result.
    EXPECT_EQ(ansi_block_text(block_of("C:\\a.jpg\0stale"s)), "C:\\a.jpg");
    EXPECT_EQ(ansi_block_text(block_of("C:\\a.jpg"s)), "");

    // Trimming covers the ideographic and no-break spaces too, but leaves the space inside the
    // name.
    EXPECT_EQ(trimmed_utf16(u"\u3000 C:\\写真\\a b.jpg\r\n\t"), u"C:\\写真\\a b.jpg");
    EXPECT_EQ(trimmed_utf16(u" \u00A0\n"), u"");
}

}  // namespace
}  // namespace pictorelle
