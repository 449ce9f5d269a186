#pragma once

// Output file names, output actions and the result summary texts. No image library here.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/intake/paths.h"

namespace pictorelle {

// File-name-safe base name from a typed title: Unicode letters and digits, "-" and "_" kept;
// space / \ . , become "-"; everything else dropped; "-" runs collapsed; "-" and "_" trimmed.
// Empty means there is no valid title.
std::string sanitize_title(std::string_view title);

// Longest name of a folder entry: 255 UTF-8 bytes on Linux, 255 UTF-16 units on Windows.
inline constexpr std::size_t MAX_FILE_NAME_UNITS = 255;

// The base name a run of `total` images writes under. `base` is shortened at a character boundary
// until the longest name the run can make ("{base}-{index}-{k}.webp" with the widest index and
// collision number) fits MAX_FILE_NAME_UNITS, counted in UTF-8 bytes (Posix) or UTF-16 units
// (Windows). In the Windows form a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any
// letter case) gets a trailing "_", since "CON.webp" would name the device, not a file.
std::string output_base_name(std::string_view base, int total, PathStyle style = NATIVE_PATH_STYLE);

// "{base}.webp" for a single image, else "{base}-{index:03d}.webp" (index is 1-based).
std::string desired_output_name(std::string_view base, int index, int total);

// Local time of day as "HHMMSS".
std::string time_of_day_text();

// First path in `folder` that no file-system entry occupies: `name`, then "{stem}-{k:03d}{ext}"
// for k = 1..9999, then "{HHMMSS}.webp" numbered the same way when taken. An error while testing
// counts as a free name. Throws std::runtime_error when every candidate is taken.
std::string next_output_path(const std::string& folder, const std::string& name,
                             const std::function<std::string()>& time_text = time_of_day_text);

// What, besides the format, decides whether a WebP source can be copied as it is.
struct OutputChanges {
    int quality = 85;
    int resize_long_edge = 0;      // 0 keeps the size
    bool stamp_effective = false;  // a stamp would really be drawn
    int rotation = 0;              // degrees clockwise
    bool has_crop = false;         // a saved crop (or a frozen output) exists
};

// True when the source cannot be copied unchanged: not a WebP by suffix, a resize option,
// a stamp, a rotation, a crop, or a quality other than 85. (classify_output_action also looks
// at the content: a file named .webp that holds anything else is converted.)
bool webp_needs_reencode(const std::string& source, const OutputChanges& changes);

// Whether the run may take the source as it is, without encoding it: a WebP by name and by
// content that needs no change. (It is then copied, or skipped where it already is the output.)
bool webp_taken_as_is(const std::string& source, const OutputChanges& changes);

struct OutputAction {
    std::string action;        // "convert", "process", "skip" or "rename"
    std::string destination;   // the path to write (or the source itself for "skip")
    std::string desired_name;  // the name before collision numbering
};

// The output action of the image at 1-based `index` of `total`, destination resolved against
// what exists in `folder` right now.
OutputAction classify_output_action(const std::string& source, std::string_view base, int index,
                                    int total, const std::string& folder,
                                    const OutputChanges& changes);

struct RunCounters {
    int finished = 0;
    int converted = 0;
    int processed = 0;
    int copied = 0;
    int skipped = 0;
    int failed = 0;
    std::int64_t source_bytes = 0;  // over written images only
    std::int64_t output_bytes = 0;
};

// "容量: {s} → {d}" and "削減 {r}%", or "圧縮率: 元サイズ不明" when the source size is unknown.
std::vector<std::string> compression_summary(std::int64_t source_bytes, std::int64_t output_bytes);

// The result summary lines of a run.
std::vector<std::string> result_summary_lines(const RunCounters& counters);

}  // namespace pictorelle
