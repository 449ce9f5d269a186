// The clipboard readers against a clipboard filled through the Win32 API, as Explorer and other
// programs fill it.

#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: these need its types.
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clipboard_block_bytes.h"
#include "platform/clipboard_win32.h"

namespace {

using namespace std::string_literals;
using pictorelle::testing::drop_header;
using pictorelle::testing::le16;
using Paths = std::vector<std::string>;

// Registering a name that is already known gives back its existing id, so both constants equal the
// ids that other programs get for these names.
const UINT FILE_NAME_W = RegisterClipboardFormatW(L"FileNameW");
const UINT FILE_NAME = RegisterClipboardFormatW(L"FileName");

// Replaces the clipboard's contents with these blocks, each in a fresh global memory block.
void fill_clipboard(const std::vector<std::pair<UINT, std::string>>& blocks) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Drops every format of the previous fill, so an empty `blocks` leaves an empty clipboard.
    EmptyClipboard();
    for (const auto& [format, bytes] : blocks) {
        // The clipboard takes only movable blocks. The bytes are copied as they are, with no
        // terminator added, so each test spells out its own nulls or leaves them away on purpose.
        HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        ASSERT_NE(handle, nullptr);
        std::memcpy(GlobalLock(handle), bytes.data(), bytes.size());
        GlobalUnlock(handle);
        // On success the system owns the block, which is why it is not freed here.
        EXPECT_NE(SetClipboardData(format, handle), nullptr) << format;
    }
    CloseClipboard();
}

std::string utf8(const std::wstring& wide) {
    // The first call measures, the second writes. With an explicit length no terminator is
    // counted, so `size` is exactly the text, and 0 for an empty one.
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

// The paths of CF_HDROP as the shell itself reads them.
Paths shell_drop_paths() {
    Paths paths;
    if (!OpenClipboard(nullptr)) return paths;
    // The handle stays the clipboard's property and is good only until CloseClipboard, so the
    // names are copied out before that. It is null when there is no CF_HDROP.
    auto* drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
    const UINT count = drop == nullptr ? 0 : DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // The length comes without the terminator but the buffer size must include it:
        // "C:\photos\a.jpg" measures 15 and is read with 16. The extra null falls on the string's
        // own terminator.
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0), L'\0');
        DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
        paths.push_back(utf8(path));
    }
    CloseClipboard();
    return paths;
}

// Opens the clipboard for a window of its own on another thread, as another program does: the
// clipboard is then taken for everyone else.
bool open_for_own_window() {
    // A message-only window is never shown and belongs to the calling thread, so whoever gets true
    // must also close the clipboard on that thread.
    HWND window = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
    return window != nullptr && OpenClipboard(window) != 0;
}

// Whether another program can take the clipboard, that is whether no reader left it open.
bool clipboard_free() {
    bool opened = false;
    // Runs on a second thread because the test's own thread is the one that may still hold the
    // clipboard. The join comes before `opened` is read or goes out of scope.
    std::thread([&opened] {
        opened = open_for_own_window();
        if (opened) CloseClipboard();
    }).join();
    return opened;
}

TEST(WinClipboard, DropFilesAsExplorerWritesThem) {
    std::u16string long_folder = u"C:\\";
    // 3 units for the drive, 40 times 8 for the folders and 6 for the name make 329, beyond the
    // classic limit of 260.
    for (int i = 0; i < 40; ++i) long_folder += u"長いフォルダ名\\";
    const std::u16string long_name = long_folder + u"写真.JPG";
    ASSERT_GT(long_name.size(), 260u);
    const Paths expected = {"C:\\Users\\me\\写真\\京都 夜.jpg", "\\\\nas\\共有\\b.png",
                            utf8(std::wstring(long_name.begin(), long_name.end()))};

    // 20 is the size of DROPFILES, so the list starts right behind the header. Each name ends in a
    // null and one more null ends the list; the `s` suffix keeps those nulls in the literals.
    fill_clipboard(
        {{CF_HDROP, drop_header(20, true) +
                        le16(u"C:\\Users\\me\\写真\\京都 夜.jpg\0\\\\nas\\共有\\b.png\0"s +
                             long_name + u"\0\0"s)}});
    EXPECT_EQ(win32_clipboard::drop_paths(), expected);
    EXPECT_EQ(shell_drop_paths(), expected);

    // Older programs write the names in the ANSI code page.
    fill_clipboard({{CF_HDROP, drop_header(20, false) + "C:\\photos\\a.jpg\0D:\\b c.png\0\0"s}});
    EXPECT_EQ(win32_clipboard::drop_paths(), (Paths{"C:\\photos\\a.jpg", "D:\\b c.png"}));
    EXPECT_EQ(shell_drop_paths(), (Paths{"C:\\photos\\a.jpg", "D:\\b c.png"}));
    EXPECT_TRUE(clipboard_free());
}

TEST(WinClipboard, FileNamesWideThenAnsiTrimmed) {
    // Both formats count and the wide one comes first, even where the other may be only the short
    // form of the same file. Blanks and line ends around a name are cut.
    fill_clipboard({{FILE_NAME_W, le16(u" C:\\写真\\京都.jpg\r\n\0"s)},
                    {FILE_NAME, "C:\\8DOT3~1\\KYOTO~1.JPG\0"s}});
    EXPECT_EQ(win32_clipboard::file_name_paths(),
              (Paths{"C:\\写真\\京都.jpg", "C:\\8DOT3~1\\KYOTO~1.JPG"}));

    // A blank or absent format is passed over.
    fill_clipboard({{FILE_NAME_W, le16(u" \t\0"s)}, {FILE_NAME, "D:\\a.png\0"s}});
    EXPECT_EQ(win32_clipboard::file_name_paths(), Paths{"D:\\a.png"});
    fill_clipboard({{FILE_NAME_W, le16(u"\\\\nas\\共有\\a.png\0"s)}});
    EXPECT_EQ(win32_clipboard::file_name_paths(), Paths{"\\\\nas\\共有\\a.png"});
    EXPECT_TRUE(clipboard_free());
}

TEST(WinClipboard, UnicodeTextWithSeveralPaths) {
    // Line breaks, quotes, semicolons and tabs must all come through: the reader returns the text
    // whole, up to its null, and does not split it into paths.
    const std::u16string text =
        u"C:\\写真\\a.jpg\r\n\"D:\\b c.png\"\r\nC:\\x.jpg;C:\\y.jpg\t\\\\nas\\共有\\z.webp";
    fill_clipboard({{CF_UNICODETEXT, le16(text + u"\0"s)}});
    EXPECT_EQ(win32_clipboard::unicode_text(),
              "C:\\写真\\a.jpg\r\n\"D:\\b c.png\"\r\nC:\\x.jpg;C:\\y.jpg\t\\\\nas\\共有\\z.webp");
    EXPECT_TRUE(clipboard_free());
}

TEST(WinClipboard, MalformedOrMissingBlocksGiveNothing) {
    const std::string list = le16(u"C:\\a.jpg\0C:\\b.jpg\0\0"s);
    // In order: a header cut to 12 of its 20 bytes, a list offset far past the block, an offset
    // inside the header, wide and ANSI lists without their closing nulls, single names without a
    // null, and a text whose terminator is one byte, half a UTF-16 unit. A list that breaks off
    // gives nothing at all, not even its first, complete name.
    const std::vector<std::pair<UINT, std::string>> cases = {
        {CF_HDROP, drop_header(20, true).substr(0, 12)},
        {CF_HDROP, drop_header(0x7FFFFFF0u, true) + list},
        {CF_HDROP, drop_header(4, true) + list},
        {CF_HDROP, drop_header(20, true) + le16(u"C:\\a.jpg\0C:\\b.jpg"s)},
        {CF_HDROP, drop_header(20, false) + "C:\\a.jpg"s},
        {FILE_NAME_W, le16(u"C:\\a.jpg"s)},
        {FILE_NAME, "C:\\a.jpg"s},
        {CF_UNICODETEXT, le16(u"C:\\a.jpg"s) + "\0"s},
    };
    for (const auto& block : cases) {
        // All three readers run on each block, so the two whose format is missing are checked as
        // well.
        fill_clipboard({block});
        EXPECT_EQ(win32_clipboard::drop_paths(), Paths{}) << block.first;
        EXPECT_EQ(win32_clipboard::file_name_paths(), Paths{}) << block.first;
        EXPECT_EQ(win32_clipboard::unicode_text(), "") << block.first;
    }
    fill_clipboard({});
    EXPECT_EQ(win32_clipboard::drop_paths(), Paths{});
    EXPECT_EQ(win32_clipboard::file_name_paths(), Paths{});
    EXPECT_EQ(win32_clipboard::unicode_text(), "");
    EXPECT_TRUE(clipboard_free());
}

TEST(WinClipboard, HeldByAnotherProgramGivesNothingUntilReleased) {
    fill_clipboard({{CF_UNICODETEXT, le16(u"C:\\a.jpg\0"s)}});
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool held = false;
    // Opening and closing both happen on this thread, which keeps the clipboard from `taken` until
    // `release`.
    std::thread holder([&] {
        held = open_for_own_window();
        // Set even if the opening failed, or the test would wait for ever.
        SetEvent(taken);
        WaitForSingleObject(release, INFINITE);
        if (held) CloseClipboard();
    });
    WaitForSingleObject(taken, INFINITE);
    // Not an ASSERT: returning here would destroy a thread that is still joinable and end the
    // program.
    EXPECT_TRUE(held);
    EXPECT_FALSE(win32_clipboard::open_with_retry(3, 0.001));
    EXPECT_EQ(win32_clipboard::unicode_text(), "");
    EXPECT_EQ(win32_clipboard::drop_paths(), Paths{});
    // Must precede the join, as the holder waits for it; the events are closed only once no thread
    // uses them.
    SetEvent(release);
    holder.join();
    CloseHandle(taken);
    CloseHandle(release);

    EXPECT_EQ(win32_clipboard::unicode_text(), "C:\\a.jpg");
    // After success the clipboard is open and closing it is the caller's task.
    ASSERT_TRUE(win32_clipboard::open_with_retry(1, 0.001));
    CloseClipboard();
}

}  // namespace
