/*
 * Turns one stored variant into a bool, a real, an integer or text by testing its alternatives in
 * a fixed order. A missing value is answered with the caller's default first, the typed
 * alternatives next, and text is parsed last. Text passes through the small helpers above the
 * readers before it is compared or parsed. The readers hold no state, so they can be called in any
 * order.
 */
#include "core/settings/setting_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace pictorelle {

namespace {

// Returns a view into the caller's characters, so the string behind it must outlive the result.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Works on A to Z alone, independent of the process locale; bytes of multi-byte characters pass
// through unchanged.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

// from_chars takes no leading plus; a stored "+5" is still a plain number.
std::string_view without_plus(std::string_view text) {
    // A second sign keeps the plus in place, so "+-5" still fails to parse instead of being read
    // as -5.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    return text;
}

}  // namespace

bool setting_bool(const SettingValue& value, bool default_value) {
    if (std::holds_alternative<std::monostate>(value)) return default_value;
    if (const bool* b = std::get_if<bool>(&value)) return *b;
    if (const auto* i = std::get_if<std::int64_t>(&value)) return *i != 0;
    // NaN compares unequal to zero and therefore reads as true.
    if (const double* d = std::get_if<double>(&value)) return *d != 0.0;
    // Only text is left here, so std::get cannot throw.
    const std::string text = lower_ascii(trimmed(std::get<std::string>(value)));
    if (text == "1" || text == "on" || text == "yes" || text == "true") return true;
    if (text == "0" || text == "no" || text == "off" || text == "false") return false;
    return default_value;
}

double setting_float(const SettingValue& value, double default_value) {
    if (std::holds_alternative<std::monostate>(value)) return default_value;
    if (const bool* b = std::get_if<bool>(&value)) return *b ? 1.0 : 0.0;
    if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    if (const double* d = std::get_if<double>(&value)) {
        return std::isfinite(*d) ? *d : default_value;
    }
    const std::string_view text = without_plus(trimmed(std::get<std::string>(value)));
    double parsed = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The end check rejects trailing characters such as "1.5px", and the finite check is needed
    // because from_chars accepts "inf" and "nan".
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        !std::isfinite(parsed)) {
        return default_value;
    }
    return parsed;
}

std::optional<std::int64_t> setting_int(const SettingValue& value, std::int64_t default_value) {
    if (std::holds_alternative<std::monostate>(value)) return default_value;
    if (const bool* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
    if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
    if (const double* d = std::get_if<double>(&value)) {
        // -1.9 becomes -1. Infinity and NaN survive trunc and are caught by the check below.
        const double t = std::trunc(*d);
        // Outside this range the conversion has no defined result.
        if (!std::isfinite(t) || t < -9.2e18 || t > 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(t);
    }
    const std::string_view text = without_plus(trimmed(std::get<std::string>(value)));
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // Unlike a stored real 12.0, the text "12.0" is refused: parsing stops at the point. Digits
    // beyond the 64-bit range come back as an error.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return parsed;
}

std::string setting_text(const SettingValue& value, std::string_view default_value) {
    if (std::holds_alternative<std::monostate>(value)) return std::string(default_value);
    if (const bool* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
    if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
    if (const double* d = std::get_if<double>(&value)) {
        char buffer[64];
        // Gives the shortest text that reads back as the same number, so 5.0 becomes "5" and 0.1
        // stays "0.1".
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, *d);
        return error == std::errc{} ? std::string(buffer, end) : std::string(default_value);
    }
    return std::get<std::string>(value);
}

std::string allowed_or(std::string_view text, std::initializer_list<std::string_view> allowed,
                       std::string_view fallback) {
    // The comparison is exact, case and blanks included, and the fallback itself is not checked
    // against the list.
    for (std::string_view candidate : allowed) {
        if (candidate == text) return std::string(text);
    }
    return std::string(fallback);
}

}  // namespace pictorelle
