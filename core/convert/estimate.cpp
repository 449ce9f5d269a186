#include "core/convert/estimate.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/common/format.h"
#include "core/common/thread_pool.h"

namespace pictorelle {

namespace {

// Unlike safe_file_size, a missing file must be told apart from an empty one: a list entry that
// vanished would otherwise shrink the total silently and make the estimate look better.
std::optional<std::int64_t> file_size_of(const std::string& path) {
    const std::filesystem::path target(
        std::u8string_view(reinterpret_cast<const char8_t*>(path.data()), path.size()));
    std::error_code error;
    if (!std::filesystem::is_regular_file(target, error) || error) {
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(target, error);
    if (error) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(size);
}

}  // namespace

std::vector<std::size_t> estimate_sample_indices(std::size_t count) {
    if (count <= 3) {
        std::vector<std::size_t> all(count);
        for (std::size_t i = 0; i < count; ++i) {
            all[i] = i;
        }
        return all;
    }
    return {0, count / 2, count - 1};
}

std::vector<std::string> estimate_sample_paths(const std::vector<std::string>& files) {
    std::vector<std::string> samples;
    for (std::size_t index : estimate_sample_indices(files.size())) {
        samples.push_back(files[index]);
    }
    return samples;
}

std::optional<SizeEstimate> scale_size_estimate(std::int64_t total_source_bytes,
                                                std::int64_t sample_source_bytes,
                                                std::int64_t sample_output_bytes) {
    if (total_source_bytes <= 0 || sample_source_bytes <= 0 || sample_output_bytes <= 0) {
        return std::nullopt;
    }
    const double ratio =
        static_cast<double>(sample_output_bytes) / static_cast<double>(sample_source_bytes);
    // nearbyint in the default rounding mode takes halves to the even neighbour.
    const double estimated = std::nearbyint(static_cast<double>(total_source_bytes) * ratio);
    SizeEstimate result;
    result.source_bytes = total_source_bytes;
    result.estimated_bytes = static_cast<std::int64_t>(estimated);
    result.reduction_percent =
        std::max(0.0, 100.0 - estimated / static_cast<double>(total_source_bytes) * 100.0);
    return result;
}

std::string format_size_estimate(int quality, const SizeEstimate& estimate) {
    return "想定容量(品質" + std::to_string(quality) + ")\n" + "元画像 " +
           format_size(estimate.source_bytes) + " → 約 " + format_size(estimate.estimated_bytes) +
           "\n" + "約 " + format_fixed1(estimate.reduction_percent) + "% 削減";
}

std::optional<SizeEstimate> compute_size_estimate(const std::vector<std::string>& files,
                                                  const EncodedSizeFn& encoded_size) {
    try {
        std::int64_t total_source_bytes = 0;
        for (const std::string& path : files) {
            const std::optional<std::int64_t> size = file_size_of(path);
            if (!size) {
                return std::nullopt;
            }
            total_source_bytes += *size;
        }
        std::int64_t sample_source_bytes = 0;
        std::int64_t sample_output_bytes = 0;
        for (const std::string& path : estimate_sample_paths(files)) {
            const std::optional<std::int64_t> source_size = file_size_of(path);
            const std::optional<std::int64_t> output_size =
                source_size ? encoded_size(path) : std::nullopt;
            if (!output_size || *output_size < 0) {
                return std::nullopt;
            }
            sample_source_bytes += *source_size;
            sample_output_bytes += *output_size;
        }
        return scale_size_estimate(total_source_bytes, sample_source_bytes, sample_output_bytes);
    } catch (...) {
        // Whatever the encoder throws, the user only learns that no estimate could be made.
        return std::nullopt;
    }
}

std::string size_estimate_text(const std::vector<std::string>& files, int quality,
                               const EncodedSizeFn& encoded_size) {
    if (files.empty()) {
        return {};
    }
    return size_estimate_text(quality, compute_size_estimate(files, encoded_size));
}

std::string size_estimate_text(int quality, const std::optional<SizeEstimate>& estimate) {
    return estimate ? format_size_estimate(quality, *estimate) : SIZE_ESTIMATE_UNAVAILABLE_TEXT;
}

namespace {

// What the sample tasks of one estimate share; the last task to finish reads it alone.
struct ParallelEstimate {
    std::vector<std::string> files;
    std::vector<std::string> samples;
    std::vector<std::optional<std::int64_t>> outputs;  // one per sample, written by its task
    EncodedSizeFn encoded_size;
    std::function<void(std::optional<SizeEstimate>)> done;
    std::function<bool()> wanted;
    std::atomic<bool> abandoned{false};
    std::atomic<std::size_t> remaining{0};
};

std::optional<SizeEstimate> combine_samples(const ParallelEstimate& state) {
    if (state.abandoned.load()) return std::nullopt;
    // The encodings are done; the sequential computation is replayed over their results so that
    // both give the same answer for the same inputs, failures included.
    const EncodedSizeFn recorded = [&state](const std::string& path) {
        const auto at = std::find(state.samples.cbegin(), state.samples.cend(), path);
        return at == state.samples.cend()
                   ? std::nullopt
                   : state.outputs[static_cast<std::size_t>(at - state.samples.cbegin())];
    };
    return compute_size_estimate(state.files, recorded);
}

void encode_sample(ParallelEstimate& state, std::size_t index) {
    if (state.abandoned.load() || (state.wanted && !state.wanted())) {
        state.abandoned = true;
        return;
    }
    const std::string& path = state.samples[index];
    // Like the sequential computation, a sample whose file cannot be sized is not decoded.
    if (!file_size_of(path)) return;
    try {
        state.outputs[index] = state.encoded_size(path);
    } catch (...) {
        state.outputs[index] = std::nullopt;
    }
}

}  // namespace

void start_size_estimate(ThreadPool& pool, std::vector<std::string> files,
                         EncodedSizeFn encoded_size,
                         std::function<void(std::optional<SizeEstimate>)> done,
                         std::function<bool()> wanted) {
    auto state = std::make_shared<ParallelEstimate>();
    state->samples = estimate_sample_paths(files);
    state->files = std::move(files);
    state->outputs.resize(state->samples.size());
    state->encoded_size = std::move(encoded_size);
    state->done = std::move(done);
    state->wanted = std::move(wanted);
    const std::size_t tasks = std::max<std::size_t>(1, state->samples.size());
    state->remaining = tasks;
    for (std::size_t i = 0; i < tasks; ++i) {
        pool.submit([state, i] {
            if (i < state->samples.size()) encode_sample(*state, i);
            if (state->remaining.fetch_sub(1) != 1) return;
            std::optional<SizeEstimate> result;
            try {
                result = combine_samples(*state);
            } catch (...) {
                result = std::nullopt;
            }
            state->done(result);
        });
    }
}

}  // namespace pictorelle
