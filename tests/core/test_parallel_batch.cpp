// The pool and the run on it: a parallel run must be indistinguishable from the sequential one,
// and a stopped run must leave only whole files with the names the sequential run gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/common/thread_pool.h"
#include "core/convert/batch.h"
#include "fixtures.h"

namespace pictorelle {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;
using testing::write_image;

using testing::names_in;

std::vector<std::string> file_names(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    for (const std::string& p : paths) names.push_back(std::filesystem::path(p).filename());
    return names;
}

TEST(ThreadPool, RunsEveryTaskOnSeveralThreadsAndDropsPendingOnes) {
    std::atomic<int> ran{0};
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    {
        ThreadPool pool(3);
        EXPECT_EQ(pool.worker_count(), 3);
        for (int i = 0; i < 60; ++i) {
            pool.submit([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                std::lock_guard lock(mutex);
                threads.push_back(std::this_thread::get_id());
                ++ran;
            });
        }
        pool.submit([] { throw std::runtime_error("escaped"); });  // must not end anything
        pool.wait_idle();
        EXPECT_EQ(ran.load(), 60);
        std::sort(threads.begin(), threads.end());
        EXPECT_GT(std::unique(threads.begin(), threads.end()) - threads.begin(), 1);
    }
    ThreadPool single(1);
    std::atomic<bool> blocking{false}, release{false};
    single.submit([&] {
        blocking = true;
        while (!release) std::this_thread::yield();
    });
    while (!blocking) std::this_thread::yield();
    for (int i = 0; i < 10; ++i) single.submit([&] { ++ran; });
    EXPECT_EQ(single.drop_pending(), 10u);
    release = true;
    single.wait_idle();
    EXPECT_EQ(ran.load(), 60);
}

TEST(ParallelFor, VisitsEveryIndexExactlyOnce) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{257}}) {
        std::vector<std::atomic<int>> visits(count);
        parallel_for(
            count, [&](std::size_t i) { ++visits[i]; }, 4);
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(visits[i].load(), 1) << i;
    }
}

struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<int, int>> progress;
    std::vector<std::pair<std::string, std::string>> failures;
    BatchProgress on_progress() {
        return [this](int done, int total) {
            std::lock_guard lock(mutex);
            progress.emplace_back(done, total);
        };
    }
    BatchFailure on_failure() {
        return [this](const std::string& s, const std::string& e) {
            std::lock_guard lock(mutex);
            failures.emplace_back(s, e);
        };
    }
};

class ParallelRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // Large first, small last: on several workers later images finish first.
        sources = {
            write_image(temp.path("a.jpg"), 2600, 1800),
            write_image(temp.path("b.png"), 300, 200),
            write_bytes(temp.path("c.jpg"),
                        read_bytes(write_image(temp.path("c-whole.jpg"), 900, 700))
                            .substr(0, 2000)),           // damaged: fails
            write_image(temp.path("d.webp"), 640, 480),  // unchanged WebP: copied
            write_image(temp.path("e.jpg"), 1500, 1000),
            write_image(temp.path("f.png"), 120, 90),
            write_image(temp.path("g.jpg"), 700, 500),
        };
    }
    // The output folder with the names an earlier run left, as taken names to step around.
    std::string folder_with_taken_names(const std::string& name) {
        const std::string folder = temp.path(name);
        std::filesystem::create_directory(folder);
        for (const char* taken : {"trip-002.webp", "trip-005.webp", "trip-005-001.webp"}) {
            write_bytes(folder + "/" + taken, std::string("taken ") + taken);
        }
        return folder;
    }
    PrepSettingsProvider settings() const {
        return [](const std::string& source) {
            PrepSettings s;
            s.resize_long_edge = source.find("d.webp") != std::string::npos ? 0 : 1200;
            return s;
        };
    }
    TempDir temp;
    std::vector<std::string> sources;
};

TEST_F(ParallelRun, NamesBytesAndSummaryEqualTheSequentialRun) {
    const std::string seq_out = folder_with_taken_names("seq");
    const std::string par_out = folder_with_taken_names("par");
    Recorder seq_rec, par_rec;
    BatchResult seq = run_batch(sources, {"trip", seq_out, 85, 4}, settings(),
                                seq_rec.on_progress(), seq_rec.on_failure());
    BatchResult par = run_batch_parallel(sources, {"trip", par_out, 85, 4}, settings(), 3,
                                         par_rec.on_progress(), par_rec.on_failure());

    EXPECT_EQ(seq.counters.converted, 5);
    EXPECT_EQ(seq.counters.copied, 1);
    EXPECT_EQ(seq.counters.failed, 1);
    EXPECT_EQ(par.counters.finished, seq.counters.finished);
    EXPECT_EQ(par.counters.converted, seq.counters.converted);
    EXPECT_EQ(par.counters.processed, seq.counters.processed);
    EXPECT_EQ(par.counters.copied, seq.counters.copied);
    EXPECT_EQ(par.counters.skipped, seq.counters.skipped);
    EXPECT_EQ(par.counters.failed, seq.counters.failed);
    EXPECT_EQ(par.counters.source_bytes, seq.counters.source_bytes);
    EXPECT_EQ(par.counters.output_bytes, seq.counters.output_bytes);
    EXPECT_EQ(par.not_started, 0);
    EXPECT_EQ(result_summary_lines(par.counters), result_summary_lines(seq.counters));

    EXPECT_EQ(file_names(seq.written),
              (std::vector<std::string>{"trip-001.webp", "trip-002-001.webp", "trip-004.webp",
                                        "trip-005-002.webp", "trip-006.webp", "trip-007.webp"}));
    EXPECT_EQ(file_names(par.written), file_names(seq.written));
    ASSERT_EQ(names_in(par_out), names_in(seq_out));
    for (const std::string& name : names_in(seq_out)) {
        EXPECT_EQ(read_bytes(par_out + "/" + name), read_bytes(seq_out + "/" + name)) << name;
    }
    // The decoder's own words after the text shown to the user come from libvips's process-wide
    // error buffer, which another thread's trouble may add to; the rest must be the same.
    auto shown = [](const std::vector<std::pair<std::string, std::string>>& failures) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& [source, error] : failures) {
            out.emplace_back(source, error.substr(0, error.find(" (")));
        }
        return out;
    };
    EXPECT_EQ(shown(par_rec.failures), shown(seq_rec.failures));
    ASSERT_EQ(par_rec.failures.size(), 1u);
    EXPECT_EQ(par_rec.failures[0].first, sources[2]);

    // One report at the start and one per finished image, counting up in order.
    std::vector<std::pair<int, int>> expected;
    for (int i = 0; i <= 7; ++i) expected.emplace_back(i, 7);
    EXPECT_EQ(par_rec.progress, expected);
}

TEST_F(ParallelRun, StopLeavesWholeFilesAndStartsNothingNew) {
    std::vector<std::string> many;
    for (int i = 0; i < 4; ++i) {
        for (const std::string& s : sources) many.push_back(s);
    }
    const int total = static_cast<int>(many.size());
    const std::string seq_out = temp.path("seq");
    const std::string par_out = temp.path("par");
    std::filesystem::create_directory(seq_out);
    std::filesystem::create_directory(par_out);
    run_batch(many, {"trip", seq_out, 85, 4}, settings(), {}, {});

    std::vector<BatchImage> images;
    for (const std::string& s : many) images.push_back({s, settings()(s), {}});
    ThreadPool pool(2);
    ParallelBatch* run_ptr = nullptr;
    std::atomic<int> reports{0};
    ParallelBatch run(std::move(images), {"trip", par_out, 85, 4},
                      [&](int done, int) {
                          ++reports;
                          if (done == 3) run_ptr->stop();
                      },
                      {});
    run_ptr = &run;
    run.start(pool);
    BatchResult result = run.wait();
    EXPECT_TRUE(run.finished());

    const int handled = result.counters.finished + result.counters.failed;
    EXPECT_GE(handled, 3);
    EXPECT_GT(result.not_started, 0);
    EXPECT_EQ(handled + result.not_started, total);
    EXPECT_EQ(reports.load(), handled + 1);
    // Exactly the files written, each whole and equal to the sequential run's file of that name:
    // no temporary file and no half-written output.
    std::vector<std::string> written = file_names(result.written);
    std::sort(written.begin(), written.end());
    EXPECT_EQ(names_in(par_out), written);
    for (const std::string& name : written) {
        EXPECT_EQ(read_bytes(par_out + "/" + name), read_bytes(seq_out + "/" + name)) << name;
    }
}

// Abandoning a run gives up the images in flight at their encoder's next report: nothing of them
// is written, the images before them stay whole, and the end is told once, without waiting.
TEST_F(ParallelRun, AbandonWritesNothingOfTheImagesInFlight) {
    const std::string seq_out = temp.path("seq");
    std::filesystem::create_directory(seq_out);
    run_batch(sources, {"trip", seq_out, 85, 6}, settings(), {}, {});
    struct Case {
        int workers;
        int abandon_in;  // the image whose first report within its encoding abandons the run
    };
    for (const Case c : {Case{1, 0}, Case{1, 4}, Case{2, 0}, Case{2, 4}}) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, abandoned in image " +
                     std::to_string(c.abandon_in));
        const std::string out =
            temp.path("par-" + std::to_string(c.workers) + "-" + std::to_string(c.abandon_in));
        std::filesystem::create_directory(out);
        std::vector<BatchImage> images;
        for (const std::string& s : sources) images.push_back({s, settings()(s), {}});
        const int total = static_cast<int>(images.size());
        std::atomic<int> done_reports{0};
        std::atomic<int> reports_after_abandon{0};
        std::atomic<bool> abandoned{false};
        Recorder rec;
        BatchResult result;
        {
            ThreadPool pool(c.workers);
            ParallelBatch run(std::move(images), {"trip", out, 85, 6}, rec.on_progress(),
                              rec.on_failure());
            run.set_image_progress([&](int index, int percent) {
                if (abandoned) ++reports_after_abandon;
                if (index == c.abandon_in && percent > 0 && !abandoned.exchange(true)) {
                    run.abandon();
                }
            });
            run.start(pool, [&] { ++done_reports; });
            result = run.wait();
            EXPECT_TRUE(abandoned.load());
        }  // the pool is gone: every abandoned image has let go by now
        EXPECT_EQ(done_reports.load(), 1);
        EXPECT_EQ(reports_after_abandon.load(), 0);
        const int handled = result.counters.finished + result.counters.failed;
        // The damaged third image fails only when its turn came before the abandonment.
        EXPECT_EQ(rec.failures.size(), handled > 2 ? 1u : 0u);
        EXPECT_EQ(handled + result.not_started, total);
        EXPECT_LE(handled, c.abandon_in);
        if (c.workers == 1) {
            EXPECT_EQ(handled, c.abandon_in);
        }
        // Only the images before the abandoned one, whole and as the sequential run made them.
        std::vector<std::string> written = file_names(result.written);
        EXPECT_EQ(names_in(out), written);
        for (const std::string& name : written) {
            EXPECT_EQ(read_bytes(out + "/" + name), read_bytes(seq_out + "/" + name)) << name;
        }
    }
}

// The end is reported once, after the last image, also when the pool drops the images it has not
// started (a pool that goes first, or one that is emptied): the run never waits for them.
TEST_F(ParallelRun, EndIsReportedOnceEvenWhenThePoolDropsTheQueuedImages) {
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "queued images dropped" : "every image run");
        const std::string out = temp.path(drop ? "dropped" : "whole");
        std::filesystem::create_directory(out);
        std::vector<BatchImage> images;
        for (const std::string& s : sources) images.push_back({s, settings()(s), {}});
        const int total = static_cast<int>(images.size());

        std::atomic<int> done_reports{0};
        std::atomic<int> progress_after_done{0};
        ThreadPool pool(1);
        std::atomic<bool> blocking{false}, release{false};
        pool.submit([&] {
            blocking = true;
            while (!release) std::this_thread::yield();
        });
        while (!blocking) std::this_thread::yield();
        ParallelBatch run(std::move(images), {"trip", out, 85, 4},
                          [&](int, int) { progress_after_done += done_reports.load(); }, {});
        run.start(pool, [&] { ++done_reports; });
        EXPECT_FALSE(run.finished());
        if (drop) {
            EXPECT_EQ(pool.drop_pending(), static_cast<std::size_t>(total));
        }
        release = true;
        const BatchResult result = run.wait();
        EXPECT_EQ(done_reports.load(), 1);
        EXPECT_EQ(progress_after_done.load(), 0);
        EXPECT_EQ(result.not_started, drop ? total : 0);
        EXPECT_EQ(result.counters.finished + result.counters.failed, drop ? 0 : total);
        EXPECT_EQ(names_in(out).size(), drop ? 0u : 6u);
    }
}

}  // namespace
}  // namespace pictorelle
