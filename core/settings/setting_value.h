#pragma once

// Tolerant reading of stored settings. A settings store may hand a value back in another form
// than the one written (a boolean or a number as text), so every rule accepts both.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pictorelle {

// A stored value as the store returns it: missing, a boolean, a number or text.
using SettingValue = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

// Missing -> default; boolean as is; number -> non-zero; text trimmed and lower-cased:
// "1", "on", "yes", "true" -> true, "0", "no", "off", "false" -> false, anything else -> default.
bool setting_bool(const SettingValue& value, bool default_value);

// Missing -> default; number as a real; trimmed text parsed as a decimal real (never by the
// process locale); anything else, and anything not finite, -> default.
double setting_float(const SettingValue& value, double default_value);

// Missing -> default; a number truncated towards zero; text must be a decimal integer, sign and
// surrounding blanks allowed. Anything else gives nothing: the caller treats it as a broken store.
std::optional<std::int64_t> setting_int(const SettingValue& value, std::int64_t default_value);

// Missing -> default; otherwise the value as text ("true"/"false", decimal numbers).
std::string setting_text(const SettingValue& value, std::string_view default_value);

// `text` when it is one of `allowed`, else the fallback.
std::string allowed_or(std::string_view text, std::initializer_list<std::string_view> allowed,
                       std::string_view fallback);

}  // namespace pictorelle
