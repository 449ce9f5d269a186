#include "core/common/format.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace pictorelle {

std::string format_size(std::int64_t bytes) {
    constexpr std::array<const char*, 4> units = {"B", "KB", "MB", "GB"};
    double value = static_cast<double>(std::max<std::int64_t>(0, bytes));
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    char text[64];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(value));
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return text;
}

}  // namespace pictorelle
