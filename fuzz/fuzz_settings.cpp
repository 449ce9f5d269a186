// Tolerant reading of stored settings: every value form a settings file can hand back, through
// each reading rule and the stamp-grid migration, with the contracts each rule promises.

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/settings/setting_value.h"
#include "core/stamp/grid.h"

using namespace pictorelle;

namespace {

// The selector is drawn before the payload, and 4 lands in the default branch, giving text of at
// most 64 bytes. Once the input has run out, the selector comes back as 0, so even an empty input
// yields a usable value, the monostate one.
SettingValue consume_value(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0:
            return std::monostate{};
        case 1:
            return in.ConsumeBool();
        case 2:
            return in.ConsumeIntegral<std::int64_t>();
        case 3:
            // Any bit pattern, NaNs and infinities included.
            return std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
        default:
            return in.ConsumeRandomLengthString(64);
    }
}

// NaN fails both comparisons and so counts as outside, which lets the one test below also catch a
// position that is not a number.
bool in_unit(double v) {
    return v >= 0.0 && v <= 1.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const SettingValue value = consume_value(in);
    const SettingValue other = consume_value(in);

    setting_bool(value, in.ConsumeBool());
    const double fallback = in.ConsumeFloatingPoint<double>();
    const double real = setting_float(value, fallback);
    // The drawn fallback is a finite number, so a NaN or an infinity can never equal it: stored
    // bit patterns of that kind must not come out of setting_float.
    if (!std::isfinite(real) && real != fallback) std::abort();
    setting_int(value, in.ConsumeIntegral<std::int64_t>());
    const std::string text = setting_text(value, "fallback");
    // Stored text must come back byte for byte, an empty string included. For the other kinds of
    // value nothing is asserted about the text.
    if (const auto* stored = std::get_if<std::string>(&value); stored && text != *stored) {
        std::abort();
    }
    allowed_or(text, {"text", "logo", ""}, "text");

    // The migration takes the stored grid and indices as the store reads them: any int.
    const int index = in.ConsumeIntegral<int>();
    const int old_columns = in.ConsumeIntegral<int>();
    const int old_rows = in.ConsumeIntegral<int>();
    // The drawn bool picks the three-argument call or one with two further numbers from -4 to 64,
    // so zero and negative values are tried there too.
    const int cell = in.ConsumeBool() ? remap_stamp_grid_index(index, old_columns, old_rows)
                                      : remap_stamp_grid_index(index, old_columns, old_rows,
                                                               in.ConsumeIntegralInRange(-4, 64),
                                                               in.ConsumeIntegralInRange(-4, 64));
    if (cell < 0) std::abort();

    // The migrated cell is passed on with no upper limit asserted, and whatever it is, both
    // coordinates must land in 0 to 1.
    const NormalizedPosition position = load_stamp_position(value, other, cell);
    if (!in_unit(position.x) || !in_unit(position.y)) std::abort();
    const int grid_index = stamp_index_from_normalized_position(position);
    if (grid_index < 0 || grid_index >= STAMP_GRID_COUNT) std::abort();
    const NormalizedPosition centre = stamp_normalized_position_from_index(grid_index);
    // Index to position and back must give the same index. The reverse trip is not required, since
    // different positions can share one cell.
    if (stamp_index_from_normalized_position(centre) != grid_index) std::abort();
    return 0;
}
