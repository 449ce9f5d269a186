#pragma once

// The few Unicode facts the file-name and path rules need, behind one small seam: the program
// takes them from GLib (which libvips brings along anyway); a build without GLib can supply
// another implementation of these four functions.

#include <string>
#include <string_view>

namespace pictorelle {

// Full Unicode case folding of UTF-8 text; invalid bytes become U+FFFD first.
std::string utf8_case_fold(std::string_view text);

// Lower-cased UTF-8 text; invalid bytes become U+FFFD first.
std::string utf8_lower(std::string_view text);

// Letters (Lu, Ll, Lt, Lm, Lo) and numbers (Nd, Nl, No).
bool is_unicode_letter_or_digit(char32_t c);

// Unicode white space (the separators and the white-space controls).
bool is_unicode_space(char32_t c);

}  // namespace pictorelle
