#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pictorelle {

// "{n} B", or one decimal in KB, MB, GB (steps of 1024; GB is the largest unit).
std::string format_size(std::int64_t bytes);

// A real with one decimal place and a point, whatever the process locale ("-0.0" keeps its sign).
std::string format_fixed1(double value);

// Control characters (C0, DEL, C1, U+2028/U+2029) as visible escapes: "\n", "\r", "\t",
// "\xHH", "\u00HH", "\u2028". Everything else, backslashes included, stays as it is.
std::string escape_control_characters(std::string_view text);

}  // namespace pictorelle
