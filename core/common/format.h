#pragma once

#include <cstdint>
#include <string>

namespace pictorelle {

// "{n} B", or one decimal in KB, MB, GB (steps of 1024; GB is the largest unit).
std::string format_size(std::int64_t bytes);

}  // namespace pictorelle
