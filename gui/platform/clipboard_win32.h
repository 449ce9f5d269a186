#pragma once

// The Windows clipboard readers without Qt, so that they are built and tested with the Windows
// cross toolchain. Each reader opens the clipboard for itself (no owner window), closes it again
// whatever happens, and turns any failure into an empty result. Texts are UTF-8. Windows only;
// platform/clipboard.h is the program's interface to them.

#ifdef _WIN32

#include <string>
#include <vector>

namespace win32_clipboard {

// Opens the clipboard, trying `retries` times and sleeping `delay_s` after each failure.
bool open_with_retry(int retries = 8, double delay_s = 0.03);

// The non-empty paths of CF_HDROP, in the clipboard's order.
std::vector<std::string> drop_paths();

// The path of "FileNameW", then the one of "FileName", each trimmed and when not empty.
std::vector<std::string> file_name_paths();

// The text of CF_UNICODETEXT, or empty.
std::string unicode_text();

}  // namespace win32_clipboard

#endif
