#pragma once

#include <cstdint>
#include <string>

namespace pictorelle {

// "{n} B", or one decimal in KB, MB, GB (steps of 1024; GB is the largest unit).
std::string format_size(std::int64_t bytes);

// A real with one decimal place and a point, whatever the process locale ("-0.0" keeps its sign).
std::string format_fixed1(double value);

}  // namespace pictorelle
