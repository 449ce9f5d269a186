// The Unicode facts of core/common/unicode_text.h from Win32 itself, for the Windows build that
// has no GLib. Case mapping is the invariant locale's (as the file system's own, simple mapping:
// "ß" stays one letter, where GLib's full folding makes it "ss"); character classes come from
// GetStringTypeW, which knows the Basic Multilingual Plane.

#include <windows.h>

#include <string>

#include "core/common/unicode_text.h"

namespace pictorelle {

namespace {

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    // Without MB_ERR_INVALID_CHARS a stray byte becomes U+FFFD, as in the GLib implementation.
    const int units =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    return wide;
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes,
                        nullptr, nullptr);
    return text;
}

std::wstring map_case(const std::wstring& text, DWORD flags) {
    if (text.empty()) return {};
    const int units = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr, 0);
    if (units <= 0) return text;
    std::wstring mapped(static_cast<std::size_t>(units), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, flags, text.data(), static_cast<int>(text.size()),
                  mapped.data(), units, nullptr, nullptr, 0);
    return mapped;
}

WORD character_type(char32_t c) {
    if (c > 0xFFFF) return 0;
    const wchar_t unit = static_cast<wchar_t>(c);
    WORD type = 0;
    if (!GetStringTypeW(CT_CTYPE1, &unit, 1, &type)) return 0;
    return type;
}

}  // namespace

std::string utf8_case_fold(std::string_view text) {
    // Upper then lower: letters with several lower forms (σ and ς) meet in one.
    return narrow(map_case(map_case(widen(text), LCMAP_UPPERCASE), LCMAP_LOWERCASE));
}

std::string utf8_lower(std::string_view text) {
    return narrow(map_case(widen(text), LCMAP_LOWERCASE));
}

bool is_unicode_letter_or_digit(char32_t c) {
    // Beyond the Basic Multilingual Plane only the ideograph planes are taken as letters.
    if (c > 0xFFFF) return c >= 0x20000 && c <= 0x3FFFF;
    return (character_type(c) & (C1_ALPHA | C1_DIGIT)) != 0;
}

bool is_unicode_space(char32_t c) {
    return (character_type(c) & C1_SPACE) != 0;
}

}  // namespace pictorelle
