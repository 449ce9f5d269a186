/*
 * Predicts how large a list of images will be after encoding, by encoding a few and scaling the
 * result by source bytes. The quick estimate takes up to three files, either in sequence or as
 * pool tasks whose last finisher combines the outputs through the same sequential routine. The
 * converging estimate first builds a plan, grouping files by format and size and fixing an
 * encoding order. It can then be recomputed from whatever results have arrived, matched to the
 * plan by file index. Both end in formatters that produce the display text, and an estimate that
 * cannot be made travels as an empty optional.
 */
#include "core/convert/estimate.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>

#include "core/common/format.h"
#include "core/common/thread_pool.h"
#include "core/intake/image_probe.h"

namespace pictorelle {

namespace {

// Unlike safe_file_size, a missing file must be told apart from an empty one: a list entry that
// vanished would otherwise shrink the total silently and make the estimate look better.
std::optional<std::int64_t> file_size_of(const std::string& path) {
    // The path bytes are read as UTF-8 through char8_t; a plain char path would be interpreted in
    // the platform's narrow encoding, which on Windows need not be UTF-8.
    const std::filesystem::path target(
        std::u8string_view(reinterpret_cast<const char8_t*>(path.data()), path.size()));
    std::error_code error;
    // The error_code overloads report failure without throwing. Directories and other non-regular
    // files count as missing too.
    if (!std::filesystem::is_regular_file(target, error) || error) {
        return std::nullopt;
    }
    // The file can disappear between the two calls, so the size query has its own error check.
    const std::uintmax_t size = std::filesystem::file_size(target, error);
    if (error) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(size);
}

}  // namespace

// Picks positions in list order, not by size: up to three files are all taken, otherwise the
// first, middle and last. A count of 10 gives 0, 5 and 9; a count of 4 gives 0, 2 and 3. The
// indices are distinct, and a count of zero gives an empty list.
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

// Applies the samples' output-to-source ratio to the whole list. With 1000 bytes in total and
// samples shrinking from 200 to 50, the ratio is 0.25, the estimate 250 bytes and the reduction
// 75%. Zero or negative input gives no estimate, which also keeps both divisions away from zero.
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
    // Output larger than the source is shown as a 0% reduction, never a negative one, while
    // estimated_bytes keeps the larger figure.
    result.reduction_percent =
        std::max(0.0, 100.0 - estimated / static_cast<double>(total_source_bytes) * 100.0);
    return result;
}

std::string format_size_estimate(int quality, const SizeEstimate& estimate) {
    return "想定容量(品質" + std::to_string(quality) + ")\n" + "元画像 " +
           format_size(estimate.source_bytes) + " → 約 " + format_size(estimate.estimated_bytes) +
           "\n" + "約 " + format_fixed1(estimate.reduction_percent) + "% 削減";
}

// All or nothing: one file that cannot be sized, or one sample that fails to encode, voids the
// estimate. Every file is sized before the first encoding, so a missing entry is found before the
// costly work starts. An empty list ends with a total of zero, which the scaling step refuses.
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
            // Sized again because the file may have vanished since the first loop; encoded_size is
            // then not called.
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
    // An empty list yields empty text, kept apart from the "unavailable" message that a failed
    // estimate gets.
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
    // Sized before any task is submitted and not resized afterwards, so tasks can write their own
    // elements concurrently without a lock.
    std::vector<std::optional<std::int64_t>> outputs;  // one per sample, written by its task
    EncodedSizeFn encoded_size;
    std::function<void(std::optional<SizeEstimate>)> done;
    // May be empty, which means the estimate is wanted until the end.
    std::function<bool()> wanted;
    // Set by the first task that finds the estimate unwanted; tasks starting later then skip their
    // encoding.
    std::atomic<bool> abandoned{false};
    // Tasks still to finish. The one that brings it to zero combines the results and calls done.
    std::atomic<std::size_t> remaining{0};
};

// Must run only after every sample task has finished, since it reads outputs without a lock. File
// sizes are read from disk again during the replay, so a file that vanished while encoding was
// under way still voids the estimate.
std::optional<SizeEstimate> combine_samples(const ParallelEstimate& state) {
    if (state.abandoned.load()) return std::nullopt;
    // The encodings are done; the sequential computation is replayed over their results so that
    // both give the same answer for the same inputs, failures included.
    const EncodedSizeFn recorded = [&state](const std::string& path) {
        // Looked up by path, so if a path occurs twice among the samples, both take the first
        // one's output.
        const auto at = std::find(state.samples.cbegin(), state.samples.cend(), path);
        return at == state.samples.cend()
                   ? std::nullopt
                   : state.outputs[static_cast<std::size_t>(at - state.samples.cbegin())];
    };
    return compute_size_estimate(state.files, recorded);
}

void encode_sample(ParallelEstimate& state, std::size_t index) {
    // Asked once before each sample; an encoding already running is not interrupted by this check.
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
        // The exception stops here so that the task still reaches the countdown in
        // start_size_estimate. The empty output later makes the combined estimate empty.
        state.outputs[index] = std::nullopt;
    }
}

}  // namespace

// Returns after queueing the work. The closures share ownership of the state, so it lives until
// the last task is gone. The callback runs inside whichever task finishes last, and gets an empty
// optional after failure or abandonment.
void start_size_estimate(ThreadPool& pool, std::vector<std::string> files,
                         EncodedSizeFn encoded_size,
                         std::function<void(std::optional<SizeEstimate>)> done,
                         std::function<bool()> wanted) {
    auto state = std::make_shared<ParallelEstimate>();
    // Samples are copied out before the next line moves the list away.
    state->samples = estimate_sample_paths(files);
    state->files = std::move(files);
    state->outputs.resize(state->samples.size());
    state->encoded_size = std::move(encoded_size);
    state->done = std::move(done);
    state->wanted = std::move(wanted);
    // An empty list still gets one task, which encodes nothing but lets done be called with an
    // empty result.
    const std::size_t tasks = std::max<std::size_t>(1, state->samples.size());
    // Set to the full count before the first submit; otherwise an early task could reach zero
    // while others were still to be queued.
    state->remaining = tasks;
    for (std::size_t i = 0; i < tasks; ++i) {
        pool.submit([state, i] {
            if (i < state->samples.size()) encode_sample(*state, i);
            // fetch_sub returns the value before the subtraction, so 1 identifies the last task.
            // The atomic countdown also makes the other tasks' outputs visible to it.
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

// ---- the estimate that converges ----

std::vector<std::size_t> refined_sample_order(const std::vector<SampleSource>& sources,
                                              std::size_t limit, std::vector<int>* strata_out) {
    const std::size_t count = sources.size();
    std::map<int, std::vector<std::size_t>> by_kind;
    for (std::size_t i = 0; i < count; ++i) by_kind[sources[i].kind].push_back(i);

    // Each format's images by size, cut into up to four strata of (nearly) equal count.
    std::vector<std::vector<std::size_t>> strata;
    std::vector<int> stratum_of(count, 0);
    for (auto& [kind, members] : by_kind) {
        // Stable, so files of equal size keep their list order and the same input gives the same
        // plan.
        std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
            return sources[a].bytes < sources[b].bytes;
        });
        // Fewer than four members give one stratum each, so no stratum is empty. Ten members are
        // cut at 0, 2, 5, 7 and 10, giving sizes 2, 3, 2 and 3.
        const std::size_t bins = std::min<std::size_t>(4, members.size());
        for (std::size_t b = 0; b < bins; ++b) {
            std::vector<std::size_t> slice(
                members.begin() + static_cast<std::ptrdiff_t>(b * members.size() / bins),
                members.begin() + static_cast<std::ptrdiff_t>((b + 1) * members.size() / bins));
            for (std::size_t i : slice) stratum_of[i] = static_cast<int>(strata.size());
            strata.push_back(std::move(slice));
        }
    }
    if (strata_out != nullptr) *strata_out = stratum_of;

    std::vector<std::size_t> share(strata.size(), 0);
    if (count <= limit) {
        for (std::size_t s = 0; s < strata.size(); ++s) share[s] = strata[s].size();
    } else {
        // One for each stratum while the limit allows, the rest by image count, largest
        // remainders first.
        const std::size_t floor_each = strata.size() <= limit ? 1 : 0;
        const std::size_t rest = limit - floor_each * strata.size();
        const std::size_t pool = count - floor_each * strata.size();
        std::vector<std::pair<std::size_t, std::size_t>> remainders;  // (remainder, stratum)
        std::size_t given = 0;
        for (std::size_t s = 0; s < strata.size(); ++s) {
            const std::size_t weight = strata[s].size() - floor_each;
            // Strata of 2, 3, 2 and 3 with a limit of 6 get one each, leaving rest 2 and pool 6.
            // The weights 1, 2, 1, 2 all divide down to 0 with remainders 2, 4, 2, 4, so the two
            // larger strata take the leftover picks: 1, 2, 1, 2.
            share[s] = floor_each + rest * weight / pool;
            given += share[s];
            remainders.emplace_back(rest * weight % pool, s);
        }
        std::stable_sort(remainders.begin(), remainders.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t r = 0; given < limit && r < remainders.size(); ++r, ++given) {
            ++share[remainders[r].second];
        }
    }

    // Evenly through each stratum's sizes; then the strata take turns.
    std::vector<std::vector<std::size_t>> picks(strata.size());
    std::size_t most = 0;
    for (std::size_t s = 0; s < strata.size(); ++s) {
        const std::size_t size = strata[s].size();
        for (std::size_t j = 0; j < share[s]; ++j) {
            // Takes the middle of each of share[s] equal parts: 10 files with a share of 2 give
            // positions 2 and 7. The share never exceeds the stratum's size, so no file is picked
            // twice.
            picks[s].push_back(strata[s][(2 * j + 1) * size / (2 * share[s])]);
        }
        most = std::max(most, picks[s].size());
    }
    std::vector<std::size_t> order;
    for (std::size_t j = 0; j < most; ++j) {
        for (const auto& stratum : picks) {
            if (j < stratum.size()) order.push_back(stratum[j]);
        }
    }
    return order;
}

// Files that cannot be sized stay in the plan with 0 bytes and kind -1, which keeps sources,
// strata and results aligned with files by index. They add nothing to the byte totals, unlike in
// compute_size_estimate, where one of them voids the estimate.
EstimatePlan plan_refined_estimate(std::vector<std::string> files, std::size_t limit) {
    EstimatePlan plan;
    plan.sources.reserve(files.size());
    for (const std::string& path : files) {
        SampleSource source;
        const std::optional<std::int64_t> size = file_size_of(path);
        source.bytes = size.value_or(0);
        source.kind = size ? static_cast<int>(sniff_image_format(path)) : -1;
        plan.sources.push_back(source);
    }
    plan.files = std::move(files);
    plan.order = refined_sample_order(plan.sources, limit, &plan.strata);
    return plan;
}

// Can be called at any stage, with one result per file of the plan. Files outside the order that
// remain pending are extrapolated just like samples still waiting. A stratum measured at 100 bytes
// in and 40 out, with 300 pending, contributes 400 source bytes and 40 + 0.4 * 300 = 160 output
// bytes.
std::optional<RefinedEstimate> refine_size_estimate(const EstimatePlan& plan,
                                                    const std::vector<SampleResult>& results) {
    if (results.size() != plan.files.size()) return std::nullopt;
    struct Sums {
        double measured_source = 0;
        double measured_output = 0;
        double pending_source = 0;
        int kind = 0;
    };
    std::map<int, Sums> strata;
    RefinedEstimate refined;
    refined.planned = plan.order.size();
    refined.whole_list = plan.order.size() == plan.files.size();
    for (std::size_t i : plan.order) {
        if (results[i].state != SampleResult::State::pending) ++refined.done;
    }
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        Sums& sums = strata[plan.strata[i]];
        // Strata never mix formats, so each member writes the same kind here.
        sums.kind = plan.sources[i].kind;
        const auto bytes = static_cast<double>(plan.sources[i].bytes);
        switch (results[i].state) {
            case SampleResult::State::measured:
                sums.measured_source += bytes;
                sums.measured_output += static_cast<double>(results[i].bytes);
                break;
            case SampleResult::State::failed:
                // A failed file is counted but its bytes enter neither side, so the source size
                // shown leaves it out.
                ++refined.failed;
                break;
            case SampleResult::State::pending:
                sums.pending_source += bytes;
                break;
        }
    }
    // Ratios to fall back on: the format's, then everything's.
    std::map<int, std::pair<double, double>> by_kind;
    std::pair<double, double> overall{0, 0};
    for (const auto& [stratum, sums] : strata) {
        by_kind[sums.kind].first += sums.measured_source;
        by_kind[sums.kind].second += sums.measured_output;
        overall.first += sums.measured_source;
        overall.second += sums.measured_output;
    }
    // Until something with a positive source size has been measured there is no ratio to
    // extrapolate with.
    if (overall.first <= 0) return std::nullopt;
    double source = 0;
    double output = 0;
    for (const auto& [stratum, sums] : strata) {
        double ratio = overall.second / overall.first;
        // The closest evidence wins: the stratum's own ratio, then its format's, then the overall
        // one. Early in a run this lets strata without results contribute an estimate.
        if (sums.measured_source > 0) {
            ratio = sums.measured_output / sums.measured_source;
        } else if (by_kind[sums.kind].first > 0) {
            ratio = by_kind[sums.kind].second / by_kind[sums.kind].first;
        }
        source += sums.measured_source + sums.pending_source;
        output += sums.measured_output + ratio * sums.pending_source;
    }
    if (source <= 0) return std::nullopt;
    refined.estimate.source_bytes = static_cast<std::int64_t>(source);
    refined.estimate.estimated_bytes = static_cast<std::int64_t>(std::nearbyint(output));
    refined.estimate.reduction_percent = std::max(
        0.0, 100.0 - static_cast<double>(refined.estimate.estimated_bytes) / source * 100.0);
    return refined;
}

// While samples are outstanding the heading shows progress as done/planned; afterwards it gives
// the number of images used and any failures. The "約" marker is dropped only when the run is
// complete and the plan covered the whole list.
std::string format_refined_estimate(int quality, const RefinedEstimate& refined) {
    std::string head = "想定容量(品質" + std::to_string(quality) + ")";
    const bool exact = refined.complete() && refined.whole_list;
    if (!refined.complete()) {
        head += " 精査中 " + std::to_string(refined.done) + "/" + std::to_string(refined.planned);
    } else {
        head += exact ? " 全" + std::to_string(refined.planned) + "枚で算出"
                      : " " + std::to_string(refined.planned) + "枚から推定";
        if (refined.failed > 0) head += "（" + std::to_string(refined.failed) + "枚失敗）";
    }
    const std::string about = exact ? "" : "約 ";
    return head + "\n" + "元画像 " + format_size(refined.estimate.source_bytes) + " → " + about +
           format_size(refined.estimate.estimated_bytes) + "\n" + about +
           format_fixed1(refined.estimate.reduction_percent) + "% 削減";
}

}  // namespace pictorelle
