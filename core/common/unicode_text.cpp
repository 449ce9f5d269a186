/*
 * Wraps GLib's Unicode functions for std::string_view and char32_t, with the string functions
 * sharing one helper that repairs the input and frees GLib's buffers.
 */
#include "core/common/unicode_text.h"

#include <glib.h>

namespace pictorelle {

namespace {

std::string glib_transform(std::string_view text, gchar* (*transform)(const gchar*, gssize)) {
    // The view need not end in a null, so its length is passed; the repaired copy does, hence -1
    // below. Both results are owned here.
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    gchar* changed = transform(valid, -1);
    std::string result = changed ? changed : "";
    g_free(changed);
    g_free(valid);
    return result;
}

}  // namespace

std::string utf8_case_fold(std::string_view text) {
    return glib_transform(text, g_utf8_casefold);
}

std::string utf8_lower(std::string_view text) {
    return glib_transform(text, g_utf8_strdown);
}

bool is_unicode_letter_or_digit(char32_t c) {
    switch (g_unichar_type(static_cast<gunichar>(c))) {
        case G_UNICODE_LOWERCASE_LETTER:
        case G_UNICODE_MODIFIER_LETTER:
        case G_UNICODE_OTHER_LETTER:
        case G_UNICODE_TITLECASE_LETTER:
        case G_UNICODE_UPPERCASE_LETTER:
        case G_UNICODE_DECIMAL_NUMBER:
        case G_UNICODE_LETTER_NUMBER:
        // Broader than decimal digits: "²" counts too.
        case G_UNICODE_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

bool is_unicode_space(char32_t c) {
    return g_unichar_isspace(static_cast<gunichar>(c));
}

}  // namespace pictorelle
