#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/thread_pool.h"
#include "core/convert/estimate.h"
#include "tests/core/fixtures.h"

namespace pictorelle {
namespace {

using testing::TempDir;

TEST(EstimateSamples, FirstMiddleAndLastOfLongerLists) {
    struct Case {
        std::size_t count;
        std::vector<std::size_t> want;
    };
    // The samples are positions 0, count / 2 and count - 1, without repeats. Ten images give 0, 5
    // and 9. Two images would give 0, 1 and 1, so the second 1 is dropped.
    const Case cases[] = {
        {0, {}},        {1, {0}},        {2, {0, 1}},      {3, {0, 1, 2}},        {4, {0, 2, 3}},
        {5, {0, 2, 4}}, {10, {0, 5, 9}}, {11, {0, 5, 10}}, {1000, {0, 500, 999}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(estimate_sample_indices(c.count), c.want) << c.count << " images";
    }
    const std::vector<std::string> ten = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    EXPECT_EQ(estimate_sample_paths(ten), (std::vector<std::string>{"a", "f", "j"}));
}

// The estimate is total * sample output / sample source: 4000 * 250 / 1000 = 1000. The reduction
// is taken from the rounded estimate, so 5 bytes estimated at 2 gives 60%, although the unrounded
// 2.5 would give 50%.
TEST(EstimateScaling, ScalesBySourceSizeRoundingHalvesToEven) {
    struct Case {
        std::int64_t total, sample_source, sample_output, want_estimate;
        double want_reduction;
    };
    const Case cases[] = {
        {1000, 1000, 250, 250, 75.0},             // every image is a sample
        {4000, 1000, 250, 1000, 75.0},            // samples stand for a quarter of the list
        {3, 2, 1, 2, 100.0 - 2.0 / 3.0 * 100.0},  // 1.5 rounds up to the even 2
        {5, 2, 1, 2, 60.0},                       // 2.5 rounds down to the even 2
        {7, 2, 1, 4, 100.0 - 4.0 / 7.0 * 100.0},  // 3.5 rounds up to 4
        {1000, 1000, 1500, 1500, 0.0},            // larger output: no negative reduction
    };
    for (const Case& c : cases) {
        const auto estimate = scale_size_estimate(c.total, c.sample_source, c.sample_output);
        ASSERT_TRUE(estimate) << c.total;
        EXPECT_EQ(estimate->source_bytes, c.total);
        EXPECT_EQ(estimate->estimated_bytes, c.want_estimate) << c.total;
        EXPECT_DOUBLE_EQ(estimate->reduction_percent, c.want_reduction) << c.total;
    }
}

// Each of the three numbers must be positive. A zero sample source would mean dividing by zero,
// and a zero output counts as having no result rather than as a reduction of 100%.
TEST(EstimateScaling, NothingToScaleByGivesNoEstimate) {
    EXPECT_FALSE(scale_size_estimate(0, 10, 10));
    EXPECT_FALSE(scale_size_estimate(10, 0, 10));
    EXPECT_FALSE(scale_size_estimate(10, 10, 0));
    EXPECT_FALSE(scale_size_estimate(-5, 10, 10));
}

// Units step at 1024, so 1000 stays in bytes while 1200 becomes 1.2 KB. The last case scales 3 MB
// by one third, giving 1.0 MB and a reduction of 66.7%.
TEST(EstimateText, ThreeLinesWithSizesAndOneDecimalReduction) {
    EXPECT_EQ(format_size_estimate(85, *scale_size_estimate(2048, 2048, 1024)),
              "想定容量(品質85)\n元画像 2.0 KB → 約 1.0 KB\n約 50.0% 削減");
    EXPECT_EQ(format_size_estimate(100, *scale_size_estimate(1000, 1000, 1200)),
              "想定容量(品質100)\n元画像 1000 B → 約 1.2 KB\n約 0.0% 削減");
    EXPECT_EQ(format_size_estimate(1, *scale_size_estimate(3 * 1024 * 1024, 3, 1)),
              "想定容量(品質1)\n元画像 3.0 MB → 約 1.0 MB\n約 66.7% 削減");
}

// Files of given byte sizes, and an encoder stand-in that reports a chosen output size per file
// and remembers which files it was asked for.
class EstimateRun : public ::testing::Test {
  protected:
    std::string make_file(const std::string& name, std::size_t bytes) {
        const std::string path = temp_.path(name);
        // The stream is a temporary, so it is flushed and closed at the end of this statement, and
        // the size on disk is right before anyone asks for it.
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
        return path;
    }

    // Each call is recorded in `encoded_` without a lock, so this encoder belongs in sequential
    // runs only; fixed_sizes serves the pool. The sizes are copied into the function, but it also
    // holds `this` and must not outlive the test.
    EncodedSizeFn encoder(std::map<std::string, std::optional<std::int64_t>> sizes) {
        return [this, sizes](const std::string& path) -> std::optional<std::int64_t> {
            encoded_.push_back(path);
            const auto found = sizes.find(path);
            // A path that is not in the map reports no size, which stands for a failed encoding.
            return found == sizes.end() ? std::nullopt : found->second;
        };
    }

    TempDir temp_;
    std::vector<std::string> encoded_;
};

TEST_F(EstimateRun, TwoImagesEstimateTheSumOfTheirEncodings) {
    const std::string a = make_file("a.jpg", 3000);
    const std::string b = make_file("b.jpg", 5000);
    // Both images are samples, so nothing is extrapolated: 700 + 1301 = 2001 has to come out
    // exactly.
    const auto estimate = compute_size_estimate({a, b}, encoder({{a, 700}, {b, 1301}}));
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->source_bytes, 8000);
    EXPECT_EQ(estimate->estimated_bytes, 2001);
    EXPECT_EQ(encoded_, (std::vector<std::string>{a, b}));
}

TEST_F(EstimateRun, TenImagesEncodeOnlyThreeAndScaleToAll) {
    std::vector<std::string> files;
    std::map<std::string, std::optional<std::int64_t>> sizes;
    for (int i = 0; i < 10; ++i) {
        files.push_back(make_file("img" + std::to_string(i) + ".png", 1000 + 100 * i));
        sizes[files.back()] = 100;
    }
    const auto estimate = compute_size_estimate(files, encoder(sizes));
    ASSERT_TRUE(estimate);
    // Fixes both which files were encoded and in what order, and shows that the other seven were
    // left alone.
    EXPECT_EQ(encoded_, (std::vector<std::string>{files[0], files[5], files[9]}));
    // Sources 14500 bytes in all; samples 1000 + 1500 + 1900 = 4400 bytes became 300.
    EXPECT_EQ(estimate->source_bytes, 14500);
    EXPECT_EQ(estimate->estimated_bytes, 989);  // 14500 * 300 / 4400 = 988.6
}

TEST_F(EstimateRun, AnyFailureGivesTheUnavailableLine) {
    const std::string a = make_file("a.jpg", 4000);
    const std::string b = make_file("b.jpg", 4000);
    const std::string c = make_file("c.jpg", 4000);
    const std::string d = make_file("d.jpg", 4000);
    const std::string missing = temp_.path("gone.jpg");
    const std::string folder = temp_.dir().string();
    const std::map<std::string, std::optional<std::int64_t>> good = {
        {a, 100}, {b, 100}, {c, 100}, {d, 100}};

    struct Case {
        const char* what;
        std::vector<std::string> files;
        EncodedSizeFn encode;
    };
    // Each case has a single cause of failure. The negative one adds up to 50, which looks like a
    // valid total, so every sample's size has to be checked by itself and not just the sum.
    const Case cases[] = {
        // Position 1 of four is not a sample, yet its size belongs to the total.
        {"non-sample file missing", {a, missing, c, d}, encoder(good)},
        {"sample file missing", {a, b, missing}, encoder(good)},
        {"a folder in the list", {a, folder}, encoder(good)},
        {"sample cannot be encoded", {a, b, c}, encoder({{a, 100}, {c, 100}})},
        {"encoder throws",
         {a, b},
         [](const std::string&) -> std::optional<std::int64_t> {
             // The exception has to end as the unavailable text and must not reach the caller.
             throw std::runtime_error("webp failed");
         }},
        {"encodings add up to nothing", {a, b}, encoder({{a, 0}, {b, 0}})},
        {"negative encoded size", {a, b}, encoder({{a, -50}, {b, 100}})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(size_estimate_text(c.files, 85, c.encode), SIZE_ESTIMATE_UNAVAILABLE_TEXT)
            << c.what;
    }
}

TEST_F(EstimateRun, EmptyFilesLeaveNothingToScaleBy) {
    const std::string a = make_file("a.jpg", 0);
    // The encoder does report 10 bytes here, but with a source total of 0 there is no ratio to
    // apply.
    EXPECT_EQ(size_estimate_text({a}, 85, encoder({{a, 10}})), SIZE_ESTIMATE_UNAVAILABLE_TEXT);
}

TEST_F(EstimateRun, TextForAListAndForNoList) {
    const std::string a = make_file("写真.jpg", 2048);
    EXPECT_EQ(size_estimate_text({a}, 70, encoder({{a, 512}})),
              "想定容量(品質70)\n元画像 2.0 KB → 約 512 B\n約 75.0% 削減");
    // No files is not a failure: the text is empty instead of saying that the estimate is
    // unavailable.
    EXPECT_EQ(size_estimate_text({}, 70, encoder({})), "");
    EXPECT_EQ(encoded_.size(), 1u);  // the empty list encodes nothing
}

// The estimate of start_size_estimate, waited for: `done` must come exactly once.
std::optional<SizeEstimate> estimate_on_pool(ThreadPool& pool,
                                             const std::vector<std::string>& files,
                                             const EncodedSizeFn& encode,
                                             std::function<bool()> wanted = {}) {
    std::mutex mutex;
    std::condition_variable arrived;
    int calls = 0;
    std::optional<SizeEstimate> result;
    // The callback holds references to the locals above, so it must not run after this function
    // has returned. Waiting for the pool to become idle guarantees that.
    start_size_estimate(
        pool, files, encode,
        [&](std::optional<SizeEstimate> estimate) {
            // `done` may run on a pool thread, so the count and the result are written under the
            // same mutex that guards reading them below.
            std::lock_guard lock(mutex);
            ++calls;
            result = estimate;
            arrived.notify_all();
        },
        std::move(wanted));
    pool.wait_idle();
    std::lock_guard lock(mutex);
    // This holds for failed and unwanted estimates too: `done` still comes once, with an empty
    // result.
    EXPECT_EQ(calls, 1);
    return result;
}

// Thread-safe stand-in: a fixed output size per file, none for the others.
EncodedSizeFn fixed_sizes(std::map<std::string, std::optional<std::int64_t>> sizes) {
    // The captured map is a copy that is only read, so several pool threads can call this at once
    // without a lock.
    return [sizes](const std::string& path) -> std::optional<std::int64_t> {
        const auto found = sizes.find(path);
        return found == sizes.end() ? std::nullopt : found->second;
    };
}

TEST_F(EstimateRun, ParallelSamplesGiveTheSequentialTextSuccessesAndFailuresAlike) {
    std::vector<std::string> files;
    std::map<std::string, std::optional<std::int64_t>> sizes;
    for (int i = 0; i < 7; ++i) {
        files.push_back(make_file("p" + std::to_string(i) + ".jpg", 1000 + 333 * i));
        sizes[files.back()] = 97 + 31 * i;
    }
    const std::string missing = temp_.path("gone.jpg");
    // Works on a copy, so that leaving out one path for a case does not disturb the sizes used by
    // the others.
    auto without = [&](const std::string& path) {
        auto copy = sizes;
        copy.erase(path);
        return copy;
    };
    struct Case {
        const char* what;
        std::vector<std::string> files;
        EncodedSizeFn encode;
    };
    // Seven images are sampled at 0, 3 and 6, so removing the size of files[3] makes exactly the
    // middle sample fail. In the list of four, the absent file at position 1 is not a sample and
    // fails only through its source size.
    const Case cases[] = {
        {"seven images", files, fixed_sizes(sizes)},
        {"one image", {files[2]}, fixed_sizes(sizes)},
        {"three images", {files[0], files[1], files[2]}, fixed_sizes(sizes)},
        {"middle sample fails", files, fixed_sizes(without(files[3]))},
        {"non-sample missing", {files[0], missing, files[1], files[2]}, fixed_sizes(sizes)},
        {"last sample missing", {files[0], files[1], missing}, fixed_sizes(sizes)},
        {"encoder throws", files,
         [](const std::string&) -> std::optional<std::int64_t> {
             throw std::runtime_error("webp failed");
         }},
    };
    ThreadPool pool(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The sequential run is the reference. Comparing the finished texts covers the estimate,
        // its rounding and the unavailable line in one step.
        const std::string sequential = size_estimate_text(c.files, 80, c.encode);
        EXPECT_EQ(size_estimate_text(80, estimate_on_pool(pool, c.files, c.encode)), sequential);
    }
    // Rules out that the texts above matched only because every case ended in the unavailable
    // line.
    EXPECT_NE(size_estimate_text(files, 80, fixed_sizes(sizes)), SIZE_ESTIMATE_UNAVAILABLE_TEXT);
}

TEST_F(EstimateRun, TheThreeSamplesAreEncodedAtTheSameTime) {
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) files.push_back(make_file("s" + std::to_string(i) + ".png", 900));
    // Each encoding waits until all three have begun: only a parallel estimate gets past it
    // (a sequential one gives up waiting and fails).
    std::mutex mutex;
    std::condition_variable all_started;
    int started = 0;
    const EncodedSizeFn encode = [&](const std::string&) -> std::optional<std::int64_t> {
        std::unique_lock lock(mutex);
        ++started;
        all_started.notify_all();
        // The wait releases the mutex, which lets the other encodings get in and raise the count.
        // The time limit turns a sequential run into a failed test instead of one that hangs.
        if (!all_started.wait_for(lock, std::chrono::seconds(30), [&] { return started >= 3; })) {
            return std::nullopt;
        }
        return 300;
    };
    // All three samples have to be inside the encoder together, so a smaller pool would leave them
    // waiting for one that cannot start.
    ThreadPool pool(3);
    const std::optional<SizeEstimate> estimate = estimate_on_pool(pool, files, encode);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->estimated_bytes, 1500);  // 4500 bytes of sources, 900 of 2700 kept
}

TEST_F(EstimateRun, AnEstimateNoLongerWantedSkipsItsEncodings) {
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) files.push_back(make_file("w" + std::to_string(i) + ".png", 500));
    // Atomic, because encodings run on several pool threads.
    std::atomic<int> encodings = 0;
    const EncodedSizeFn encode = [&](const std::string&) -> std::optional<std::int64_t> {
        ++encodings;
        return 100;
    };
    ThreadPool pool(2);
    EXPECT_FALSE(estimate_on_pool(pool, files, encode, [] { return false; }));
    EXPECT_EQ(encodings.load(), 0);
    // The same list with a yes as the answer shows that the zero above came from the refusal. Four
    // images are sampled at 0, 2 and 3, hence three encodings.
    EXPECT_TRUE(estimate_on_pool(pool, files, encode, [] { return true; }));
    EXPECT_EQ(encodings.load(), 3);
}

// ---- the estimate that converges ----

TEST(RefinedSample, ShortListsAreEncodedWhole) {
    std::vector<SampleSource> sources;
    // Seven images are far below the limit of 60, so the mix of sizes and kinds must not cause any
    // of them to be left out.
    for (int i = 0; i < 7; ++i) sources.push_back({100 + i * 50, i % 3});
    std::vector<std::size_t> order = refined_sample_order(sources, 60);
    ASSERT_EQ(order.size(), 7u);
    // The order in which they are encoded is left open here. After sorting, each index has to
    // appear exactly once.
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(RefinedSample, LongListsAreSampledAcrossFormatsAndSizes) {
    // 150 JPEGs and 50 PNGs, sizes rising with position within each format.
    std::vector<SampleSource> sources;
    // Every fourth image is a PNG, 50 of 200, and each PNG is larger than any JPEG.
    for (int i = 0; i < 200; ++i) {
        sources.push_back(i % 4 == 3 ? SampleSource{1'000'000 + i * 1000, 2}
                                     : SampleSource{50'000 + i * 500, 1});
    }
    // `strata` is indexed by position in the source list, not by place in the order, so it is read
    // below as strata[order[k]].
    std::vector<int> strata;
    const std::vector<std::size_t> order = refined_sample_order(sources, 60, &strata);
    // An ASSERT, because the code below reads the first eight entries of the order.
    ASSERT_EQ(order.size(), 60u);
    std::set<std::size_t> distinct(order.begin(), order.end());
    EXPECT_EQ(distinct.size(), 60u);
    // Shares follow the image count: 45 JPEGs and 15 PNGs, give or take the rounding.
    const auto pngs = std::count_if(order.begin(), order.end(),
                                    [&](std::size_t i) { return sources[i].kind == 2; });
    EXPECT_NEAR(static_cast<double>(pngs), 15.0, 1.0);
    // Eight strata (two formats by four size quarters), each sampled, and the first eight
    // images of the order already visit every one.
    std::set<int> all(strata.begin(), strata.end());
    EXPECT_EQ(all.size(), 8u);
    std::set<int> first;
    // Visiting every stratum early means that even a barely started estimate has a measured ratio
    // for each of them.
    for (std::size_t k = 0; k < 8; ++k) first.insert(strata[order[k]]);
    EXPECT_EQ(first, all);
    // The smallest and the largest quarter of the JPEGs are both in.
    const auto [smallest, largest] = std::minmax_element(
        order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            // Kind is compared before size, so the smallest is the smallest sampled JPEG and the
            // largest is the largest sampled PNG.
            return sources[a].kind != sources[b].kind ? sources[a].kind < sources[b].kind
                                                      : sources[a].bytes < sources[b].bytes;
        });
    // The limit of 70,000 bytes is reached at position 40, so the sample must include one of the
    // 30 smallest JPEGs.
    EXPECT_LT(sources[*smallest].bytes, 50'000 + 40 * 500);
    EXPECT_EQ(sources[*largest].kind, 2);
}

// Four images: two JPEGs of 1000 bytes that keep a tenth, two PNGs of 10000 that keep a
// hundredth. The plan's strata are given by hand so each case shows one rule.
TEST(RefinedEstimate, EachStratumIsScaledByItsOwnRatio) {
    EstimatePlan plan;
    plan.files = {"a.jpg", "b.jpg", "c.png", "d.png"};
    plan.sources = {{1000, 1}, {1000, 1}, {10000, 2}, {10000, 2}};
    // One number per file, in list order. The results in the cases follow the same list order, not
    // the encoding order given below.
    plan.strata = {0, 0, 1, 1};
    plan.order = {0, 2, 1, 3};
    using S = SampleResult::State;
    struct Case {
        const char* name;
        std::vector<SampleResult> results;
        std::int64_t want_source;
        std::int64_t want_output;
        std::size_t want_done;
        std::size_t want_failed;
    };
    // With one of each measured, the JPEGs give 2000 * 100 / 1000 = 200 and the PNGs 20000 * 100 /
    // 10000 = 200, together 400. With no PNG measured, the JPEG ratio of one tenth stands in: 200
    // + 20000 / 10 = 2200. An empty result is an image not yet encoded.
    const Case cases[] = {
        {"all in: the sum itself",
         {{S::measured, 100}, {S::measured, 120}, {S::measured, 100}, {S::measured, 90}},
         22000, 410, 4, 0},
        {"one of each: each format scaled by its own",
         {{S::measured, 100}, {}, {S::measured, 100}, {}}, 22000, 400, 2, 0},
        {"no PNG yet: the PNGs scaled by what was measured",
         {{S::measured, 100}, {S::measured, 100}, {}, {}}, 22000, 2200, 2, 0},
        {"a failed image adds nothing, source or output",
         {{S::measured, 100}, {S::failed, 0}, {S::measured, 100}, {S::measured, 100}},
         21000, 300, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<RefinedEstimate> refined = refine_size_estimate(plan, c.results);
        ASSERT_TRUE(refined);
        EXPECT_EQ(refined->estimate.source_bytes, c.want_source);
        EXPECT_EQ(refined->estimate.estimated_bytes, c.want_output);
        // Failed images count as done, so a list with one failure still reaches 4 of 4.
        EXPECT_EQ(refined->done, c.want_done);
        EXPECT_EQ(refined->failed, c.want_failed);
        // True even when only two results are in: it says that the plan covers every file, not
        // that the work is finished.
        EXPECT_TRUE(refined->whole_list);
    }
    // Nothing measured, or nothing left to write: no figure.
    EXPECT_FALSE(refine_size_estimate(plan, std::vector<SampleResult>(4)));
    // When all four have failed, no source bytes are left to scale, which gives no figure instead
    // of a zero.
    EXPECT_FALSE(refine_size_estimate(plan, std::vector<SampleResult>(4, {S::failed, 0})));
}

TEST(RefinedEstimate, TextSaysHowFarItIs) {
    RefinedEstimate refined;
    refined.estimate = {2 * 1024 * 1024, 512 * 1024, 75.0};
    refined.planned = 40;
    refined.whole_list = true;
    refined.done = 12;
    EXPECT_EQ(format_refined_estimate(85, refined),
              "想定容量(品質85) 精査中 12/40\n元画像 2.0 MB → 約 512.0 KB\n約 75.0% 削減");
    // With the whole list encoded the sizes are sums and no longer guesses, so the 約 ("about")
    // disappears from both lines. The failure is named beside the count.
    refined.done = 40;
    refined.failed = 1;
    EXPECT_EQ(format_refined_estimate(85, refined),
              "想定容量(品質85) 全40枚で算出（1枚失敗）\n元画像 2.0 MB → 512.0 KB\n75.0% 削減");
    // Once the plan is only a sample, the same finished state keeps the 約 and says how many images
    // the figure rests on.
    refined.whole_list = false;
    refined.planned = refined.done = 60;
    refined.failed = 0;
    EXPECT_EQ(format_refined_estimate(70, refined),
              "想定容量(品質70) 60枚から推定\n元画像 2.0 MB → 約 512.0 KB\n約 75.0% 削減");
}

TEST(RefinedEstimate, PlanReadsSizesAndFormats) {
    TempDir temp;
    const std::string jpg = testing::write_image(temp.path("a.jpg"), 40, 30);
    const std::string png = testing::write_image(temp.path("b.png"), 40, 30);
    // This file is never created. It must keep its place with a size of 0, so that positions in
    // the plan still match the list that was passed in.
    const std::string gone = temp.path("c.jpg");
    const EstimatePlan plan = plan_refined_estimate({jpg, png, gone});
    ASSERT_EQ(plan.sources.size(), 3u);
    EXPECT_EQ(plan.sources[0].bytes, static_cast<std::int64_t>(std::filesystem::file_size(jpg)));
    // Only the difference between the two kinds matters here, not which number stands for which
    // format.
    EXPECT_NE(plan.sources[0].kind, plan.sources[1].kind);
    EXPECT_EQ(plan.sources[2].bytes, 0);
    EXPECT_EQ(plan.order.size(), 3u);
}

}  // namespace
}  // namespace pictorelle
