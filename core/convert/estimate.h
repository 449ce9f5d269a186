#pragma once

// The output size estimate shown before a run: which images are encoded as samples, how their
// result is scaled to the whole list, and the text the user reads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pictorelle {

class ThreadPool;

inline constexpr const char* SIZE_ESTIMATE_UNAVAILABLE_TEXT = "想定容量: 計算できません";

// List positions of the sample images: every position for up to three images, otherwise the
// first, the middle (count / 2, rounded down) and the last, in list order.
std::vector<std::size_t> estimate_sample_indices(std::size_t count);

// The sample images of `files` by the rule of estimate_sample_indices.
std::vector<std::string> estimate_sample_paths(const std::vector<std::string>& files);

struct SizeEstimate {
    std::int64_t source_bytes = 0;     // all images of the list
    std::int64_t estimated_bytes = 0;  // expected output of the whole list
    double reduction_percent = 0.0;    // 0 or more; an output larger than its sources gives 0
};

// Scales the samples' output to the whole list by file size; the estimate rounds to the nearest
// byte with halves to even. None when any of the three byte counts is 0 or less.
std::optional<SizeEstimate> scale_size_estimate(std::int64_t total_source_bytes,
                                                std::int64_t sample_source_bytes,
                                                std::int64_t sample_output_bytes);

// The three lines shown for an estimate at `quality`, joined by "\n".
std::string format_size_estimate(int quality, const SizeEstimate& estimate);

// Byte count of one image's in-memory output; none (or an exception) when it cannot be made.
using EncodedSizeFn = std::function<std::optional<std::int64_t>(const std::string& path)>;

// Reads the size of every file of the list and encodes only the samples. None when a file's size
// cannot be read, an encoding fails or throws, or the counts leave nothing to scale by.
std::optional<SizeEstimate> compute_size_estimate(const std::vector<std::string>& files,
                                                  const EncodedSizeFn& encoded_size);

// The estimate text for the list: empty for an empty list, the unavailable line on any failure.
std::string size_estimate_text(const std::vector<std::string>& files, int quality,
                               const EncodedSizeFn& encoded_size);

// The text shown for an estimate at `quality`: its three lines, or the unavailable line for none.
std::string size_estimate_text(int quality, const std::optional<SizeEstimate>& estimate);

// compute_size_estimate with every sample encoded by a task of its own on `pool`: `done` runs
// exactly once, on the worker that finishes last, with the same result the sequential
// computation gives for these inputs. Before each encoding `wanted` (when given) is asked; once
// it says no, the remaining encodings are skipped and `done` gets none. `encoded_size` is called
// from several threads at once. Returns at once; must not be called from a task that `pool` has to
// finish first.
void start_size_estimate(ThreadPool& pool, std::vector<std::string> files,
                         EncodedSizeFn encoded_size,
                         std::function<void(std::optional<SizeEstimate>)> done,
                         std::function<bool()> wanted = {});

// ---- the estimate that converges ----
//
// After the three samples, further images are encoded one by one while the user waits anyway:
// every image of a list of up to REFINED_SAMPLE_LIMIT, else a sample of that many spread over
// formats and file sizes. Each stratum (a format and a quarter of its file sizes) is scaled by its
// own measured ratio, so a list of large PNGs and small JPEGs is no longer scaled by one figure.

inline constexpr std::size_t REFINED_SAMPLE_LIMIT = 60;

struct SampleSource {
    std::int64_t bytes = 0;  // file size
    int kind = 0;            // the file's format, as any number
};

// The images a refined estimate encodes, in the order it encodes them: all of them for up to
// `limit`, otherwise `limit` of them: each stratum gets its share by image count (at least one while
// the limit allows), taken evenly through its file sizes. The strata take turns, so any first part
// of the order is spread over them. `strata`, when given, receives each image's stratum number.
std::vector<std::size_t> refined_sample_order(const std::vector<SampleSource>& sources,
                                              std::size_t limit = REFINED_SAMPLE_LIMIT,
                                              std::vector<int>* strata = nullptr);

struct EstimatePlan {
    std::vector<std::string> files;
    std::vector<SampleSource> sources;  // one per file; a file that cannot be sized counts 0 bytes
    std::vector<int> strata;            // one per file
    std::vector<std::size_t> order;     // the images to encode, by position in `files`
};

// Reads the size and format of every file (no decoding) and chooses the images to encode.
EstimatePlan plan_refined_estimate(std::vector<std::string> files,
                                   std::size_t limit = REFINED_SAMPLE_LIMIT);

// What became of one image of the plan so far.
struct SampleResult {
    enum class State { pending, measured, failed };
    State state = State::pending;
    std::int64_t bytes = 0;  // the expected output, when measured
};

struct RefinedEstimate {
    SizeEstimate estimate;     // over the images expected to be written: failed ones are left out
    std::size_t done = 0;      // images of the plan's order in, failed ones among them
    std::size_t planned = 0;   // images in the plan's order
    std::size_t failed = 0;
    bool whole_list = false;   // the order holds every image of the list
    bool complete() const { return done >= planned; }
};

// The estimate from the results so far (`results` holds one entry per file of the plan; images
// outside the order stay pending). Images not measured yet are scaled by their stratum's ratio,
// else by their format's, else by the ratio of everything measured. None until something is
// measured or when nothing is left to be written.
std::optional<RefinedEstimate> refine_size_estimate(const EstimatePlan& plan,
                                                    const std::vector<SampleResult>& results);

// Three lines as for the first estimate. The first tells how far the refinement is; once every
// image of the list is in, the figures are what the encoder gave and lose their "約".
std::string format_refined_estimate(int quality, const RefinedEstimate& refined);

}  // namespace pictorelle
