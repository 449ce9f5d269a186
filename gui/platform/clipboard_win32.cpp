/*
 * Reads dropped files, file names and Unicode text straight from the Win32 clipboard and returns
 * them as UTF-8. Each reader opens the clipboard through a guard, locks the block of its format,
 * hands the bounded bytes to the parsers in core/intake and converts the result. The guard is
 * declared before the blocks, so they are unlocked before the clipboard closes. Since each reader
 * opens the clipboard anew, its content can change between two calls.
 */
#include "platform/clipboard_win32.h"

#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <span>
#include <thread>

#include "core/intake/clipboard_blocks.h"

namespace win32_clipboard {

namespace {

// Closes the clipboard when the reader is done, whatever happened.
struct ClipboardGuard {
    // Opening happens while the guard is constructed and can fail, so readers must check this
    // before asking for data.
    bool open = open_with_retry();
    ClipboardGuard() = default;
    // A copy would close the clipboard a second time.
    ClipboardGuard(const ClipboardGuard&) = delete;
    ClipboardGuard& operator=(const ClipboardGuard&) = delete;
    ~ClipboardGuard() {
        if (open) CloseClipboard();
    }
};

// A clipboard handle's data, locked for as long as this lives. GlobalSize bounds every read:
// the data comes from another program and its own length fields are not to be trusted.
class LockedBlock {
  public:
    explicit LockedBlock(HANDLE handle) : handle_(handle) {
        // GetClipboardData returns null for a format that is not present; the block then stays
        // empty and nothing is unlocked.
        if (handle_ == nullptr) return;
        data_ = static_cast<const std::byte*>(GlobalLock(handle_));
        if (data_ != nullptr) size_ = GlobalSize(handle_);
    }
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;
    ~LockedBlock() {
        // Only the lock is released. The handle belongs to the clipboard and must not be freed
        // here.
        if (data_ != nullptr) GlobalUnlock(handle_);
    }
    std::span<const std::byte> bytes() const { return {data_, data_ == nullptr ? 0 : size_}; }

  private:
    HANDLE handle_;
    const std::byte* data_ = nullptr;
    SIZE_T size_ = 0;
};

std::u16string ansi_to_utf16(std::string_view text) {
    if (text.empty()) return {};
    // The first call only measures, the second converts. In code page 932 the two bytes of "あ"
    // give one unit. The explicit length means no terminator is counted or written.
    const int units =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    return std::u16string(wide.begin(), wide.end());
}

// A lone surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view text) {
    if (text.empty()) return {};
    // wchar_t is 16 bits wide on Windows, so the units can be passed on as they are. The single
    // unit of "あ" becomes three bytes.
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

}  // namespace

bool open_with_retry(int retries, double delay_s) {
    for (int attempt = 0; attempt < retries; ++attempt) {
        // Fails while another window holds the clipboard open, usually only briefly. The pause
        // follows the last try too, so 8 tries 0.03 s apart give up after about 0.24 s.
        if (OpenClipboard(nullptr) != 0) return true;
        std::this_thread::sleep_for(std::chrono::duration<double>(delay_s));
    }
    return false;
}

std::vector<std::string> drop_paths() {
    ClipboardGuard clipboard;
    if (!clipboard.open) return {};
    // The block is read here rather than through DragQueryFileW, which trusts its offsets and
    // terminators and would read past the end of a malformed block.
    const LockedBlock block(GetClipboardData(CF_HDROP));
    std::vector<std::string> paths;
    // The converter is passed along for blocks whose names are stored in the ANSI code page rather
    // than as UTF-16.
    for (const std::u16string& name : pictorelle::drop_files_names(block.bytes(), ansi_to_utf16)) {
        std::string path = to_utf8(name);
        if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
}

std::vector<std::string> file_name_paths() {
    ClipboardGuard clipboard;
    if (!clipboard.open) return {};
    std::vector<std::string> paths;
    const auto add = [&paths](const std::u16string& text) {
        std::string path = to_utf8(pictorelle::trimmed_utf16(text));
        if (!path.empty()) paths.push_back(std::move(path));
    };
    // Registering a name that already exists returns its existing number, which is how the format
    // is looked up. Zero means failure and skips this format only.
    if (const UINT wide_format = RegisterClipboardFormatW(L"FileNameW"); wide_format != 0) {
        const LockedBlock block(GetClipboardData(wide_format));
        add(pictorelle::utf16_block_text(block.bytes()));
    }
    if (const UINT ansi_format = RegisterClipboardFormatW(L"FileName"); ansi_format != 0) {
        const LockedBlock block(GetClipboardData(ansi_format));
        add(ansi_to_utf16(pictorelle::ansi_block_text(block.bytes())));
    }
    return paths;
}

std::string unicode_text() {
    ClipboardGuard clipboard;
    if (!clipboard.open) return {};
    // Windows derives this format from plain ANSI text when the owner offers only that.
    const LockedBlock block(GetClipboardData(CF_UNICODETEXT));
    return to_utf8(pictorelle::utf16_block_text(block.bytes()));
}

}  // namespace win32_clipboard

#endif
