#include <gtest/gtest.h>

#include "core/common/format.h"

namespace pictorelle {
namespace {

TEST(FormatSize, UnitsStepAt1024WithOneDecimal) {
    constexpr std::int64_t KB = 1024, MB = KB * KB, GB = MB * KB;
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {-5, "0 B"},
        {0, "0 B"},
        {512, "512 B"},
        {KB - 1, "1023 B"},
        {KB, "1.0 KB"},
        {KB + KB / 2, "1.5 KB"},
        {MB - 1, "1024.0 KB"},  // 1023.999 KB rounds up but the unit is not stepped again
        {MB, "1.0 MB"},
        {3 * MB / 2, "1.5 MB"},
        {80 * MB, "80.0 MB"},
        {static_cast<std::int64_t>(95.3 * MB), "95.3 MB"},
        {GB, "1.0 GB"},
        {1024 * GB, "1024.0 GB"},  // GB is the largest unit
        {5000 * GB, "5000.0 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(FormatFixed1, OneDecimalWithAPointAndItsSign) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},       {96.94, "96.9"}, {96.96, "97.0"},
        {-12.34, "-12.3"},  {-0.04, "-0.0"},  // a file that grew a hair still shows its minus sign
        {1e6, "1000000.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_fixed1(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace pictorelle
