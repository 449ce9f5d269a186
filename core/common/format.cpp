#include "core/common/format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace pictorelle {

std::string format_fixed1(double value) {
    // to_chars, unlike printf, ignores the process locale: the GUI adopts the user's locale at
    // start-up, and a decimal comma would turn "1.5 MB" into "1,5 MB".
    char text[64];
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return std::string(text, written.ptr);
}

std::string format_size(std::int64_t bytes) {
    constexpr std::array<const char*, 4> units = {"B", "KB", "MB", "GB"};
    double value = static_cast<double>(std::max<std::int64_t>(0, bytes));
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0) {
        return std::to_string(static_cast<long long>(value)) + " B";
    }
    return format_fixed1(value) + " " + units[unit];
}

}  // namespace pictorelle
