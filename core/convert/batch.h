#pragma once

// The batch run loop, shared by the program and the headless driver. No image library types.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convert/naming.h"
#include "core/convert/prep_settings.h"

namespace pictorelle {

struct BatchOptions {
    std::string base_name;  // the sanitised title, not empty
    std::string folder;     // an existing output folder
    int quality = WEBP_QUALITY_DEFAULT;
    int method = 6;
};

struct BatchResult {
    RunCounters counters;
    std::vector<std::string> written;  // paths of the files written, in run order
};

// Per-image settings, asked for when the run reaches the image, so changes made during a run
// apply to the images that follow.
using PrepSettingsProvider = std::function<PrepSettings(const std::string& source)>;
using BatchProgress = std::function<void(int done, int total)>;
using BatchFailure = std::function<void(const std::string& source, const std::string& error)>;

// Control characters (C0, DEL, C1, U+2028/U+2029) as visible escapes: "\n", "\r", "\t",
// "\xHH", "\u00HH", "\u2028". Everything else, backslashes included, stays as it is.
std::string escape_control_characters(std::string_view text);

// "[FAILED] {source path}: {error text}" and a line break, control characters escaped.
std::string failure_line(const std::string& source, const std::string& error);

// The failure line on the standard error stream.
void print_failure_line(const std::string& source, const std::string& error);

// Converts every file in order; one image failing is counted and reported through `on_failure`
// and the run goes on. Progress is reported before and after each image.
BatchResult run_batch(std::vector<std::string> files, const BatchOptions& options,
                      const PrepSettingsProvider& settings_for,
                      const BatchProgress& on_progress = {},
                      const BatchFailure& on_failure = print_failure_line);

// Output size of one image exactly as the run would encode it, only in memory.
std::size_t encoded_size_in_memory(const std::string& source, const PrepSettings& settings,
                                   int quality, int method = 4);

}  // namespace pictorelle
