#include "core/convert/batch.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "core/common/thread_pool.h"
#include "core/convert/encode.h"
#include "core/convert/prepare.h"
#include "core/convert/safe_write.h"
#include "core/intake/paths.h"
#include "core/intake/source_file.h"

namespace pictorelle {

OutputChanges output_changes_of(const PrepSettings& settings, int quality) {
    OutputChanges changes;
    changes.quality = quality;
    changes.resize_long_edge = settings.resize_long_edge;
    changes.stamp_effective = settings.stamp_effective;
    changes.rotation = settings.rotation;
    changes.has_crop = settings.crop.has_value() || settings.frozen_output != nullptr;
    return changes;
}

namespace {

std::int64_t source_size(const std::string& source) {
    std::error_code ec;
    auto size = std::filesystem::file_size(fs_path(source), ec);
    if (ec) throw std::runtime_error("ファイルサイズを取得できません: " + source);
    return static_cast<std::int64_t>(size);
}

}  // namespace

std::string failure_line(const std::string& source, const std::string& error) {
    // A file name may hold a line break; escaped, it can never pass for a line of its own.
    return "[FAILED] " + escape_control_characters(source) + ": " +
           escape_control_characters(error) + "\n";
}

void print_failure_line(const std::string& source, const std::string& error) {
    const std::string line = failure_line(source, error);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

namespace {

// What the heavy part of one image left for the step that writes it.
struct ImageWork {
    std::string action;
    std::string desired_name;
    std::string bytes;  // the encoded image, for "convert" and "process"
    std::int64_t source_bytes = 0;
    WebpShape shape;    // what the encoder made of the image
    bool failed = false;
    bool abandoned = false;  // given up on request: nothing to write, nothing to count
    std::string error;
};

// The failure text of the exception being handled.
std::string current_error_text() {
    try {
        throw;
    } catch (const SourceLoadError& e) {
        // The user sees which image; the log line also says why the decoder refused it.
        return std::string(e.what()) + " (" + e.cause() + ")";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

ImageWork failed_work(std::string error) {
    ImageWork work;
    work.failed = true;
    work.error = std::move(error);
    return work;
}

struct RunFrame {
    const BatchOptions& options;
    std::string base;
    int total = 0;
};

OutputAction classify(const RunFrame& run, const std::string& source, int index,
                      const PrepSettings& settings) {
    return classify_output_action(source, run.base, index, run.total, run.options.folder,
                                  output_changes_of(settings, run.options.quality));
}

// Decoding, preparing and encoding: everything that does not touch the output folder, so that
// images can go through it in any order.
ImageWork prepare_work(const RunFrame& run, const std::string& source, int index,
                       const PrepSettings& settings, const EncodeProgress& progress = {}) {
    ImageWork work;
    try {
        OutputAction action = classify(run, source, index, settings);
        work.action = action.action;
        work.desired_name = action.desired_name;
        if (action.action == "rename") {
            // A copy counts as a success only when the file is a picture a browser can show;
            // a damaged one fails like any unreadable source.
            verify_source_decodes(source);
            work.source_bytes = source_size(source);
        } else if (action.action != "skip") {
            std::string bytes;
            {
                vips::VImage image = prepare_image_for_output(source, settings);
                work.source_bytes = source_size(source);
                bytes = encode_webp(image,
                                    webp_save_params(source, run.options.quality,
                                                     run.options.method, settings.keep_metadata),
                                    &work.shape, progress);
            }
            work.bytes = std::move(bytes);
        }
    } catch (const EncodeAbandoned&) {
        ImageWork abandoned;
        abandoned.abandoned = true;
        return abandoned;
    } catch (...) {
        return failed_work(current_error_text());
    }
    return work;
}

// Writes one image's result and counts it. Images come here one at a time in list order.
void commit_work(const RunFrame& run, const std::string& source, int index,
                 const PrepSettings& settings, ImageWork work, BatchResult& result,
                 const BatchFailure& on_failure) {
    RunCounters& c = result.counters;
    ImageOutcome outcome;
    outcome.source = source;
    const auto written = [&](const WrittenFile& out, ImageOutcome::Kind kind) {
        outcome.kind = kind;
        outcome.output = out.path;
        outcome.renamed = file_name_of(out.path) != work.desired_name;
        outcome.source_bytes = work.source_bytes;
        outcome.output_bytes = static_cast<std::int64_t>(out.bytes);
    };
    if (!work.failed) {
        try {
            // Earlier images of this run were written since the work was done; the action is
            // decided again as a run in strict order would, and in the rare case it changed
            // the work is done again.
            if (classify(run, source, index, settings).action != work.action) {
                work = prepare_work(run, source, index, settings);
            }
        } catch (...) {
            work = failed_work(current_error_text());
        }
    }
    if (!work.failed) {
        try {
            if (work.action == "skip") {
                outcome.kind = ImageOutcome::Kind::skipped;
                outcome.output = source;
                ++c.skipped;
                ++c.finished;
            } else if (work.action == "rename") {
                // Without shooting data kept, GPS position, EXIF thumbnail and XMP stay behind;
                // the image data and its colour profile are copied as they are.
                WrittenFile out =
                    settings.keep_metadata
                        ? copy_to_new_file(source, run.options.folder, work.desired_name)
                        : copy_to_new_file(source, run.options.folder, work.desired_name,
                                           webp_without_shooting_metadata);
                result.written.push_back(out.path);
                written(out, ImageOutcome::Kind::copied);
                ++c.copied;
                ++c.finished;
                c.source_bytes += work.source_bytes;
                c.output_bytes += static_cast<std::int64_t>(out.bytes);
            } else {
                WrittenFile out =
                    write_new_webp(run.options.folder, work.desired_name, work.bytes, work.shape);
                result.written.push_back(out.path);
                written(out, work.action == "process" ? ImageOutcome::Kind::processed
                                                      : ImageOutcome::Kind::converted);
                ++(work.action == "process" ? c.processed : c.converted);
                ++c.finished;
                c.source_bytes += work.source_bytes;
                c.output_bytes += static_cast<std::int64_t>(out.bytes);
            }
        } catch (...) {
            work = failed_work(current_error_text());
        }
    }
    if (work.failed) {
        ++c.failed;
        outcome = ImageOutcome{};
        outcome.source = source;
        outcome.error = work.error;
        if (on_failure) on_failure(source, work.error);
    }
    result.outcomes.push_back(std::move(outcome));
}

}  // namespace

BatchResult run_batch(std::vector<std::string> files, const BatchOptions& options,
                      const PrepSettingsProvider& settings_for, const BatchProgress& on_progress,
                      const BatchFailure& on_failure) {
    BatchResult result;
    result.folder = options.folder;
    const int total = static_cast<int>(files.size());
    const RunFrame run{options, output_base_name(options.base_name, total), total};
    // What an interrupted earlier run left in this folder goes now; nothing else ever removes it.
    remove_stale_temp_files(options.folder);
    // A folder that takes no file fails every image; found now, before any image is decoded.
    const std::string folder_problem = output_folder_problem(options.folder);
    for (int i = 1; i <= total; ++i) {
        const std::string& source = files[static_cast<std::size_t>(i - 1)];
        if (on_progress) on_progress(i - 1, total);
        PrepSettings settings;
        ImageWork work;
        if (!folder_problem.empty()) {
            work = failed_work(folder_problem);
        } else {
            try {
                if (settings_for) settings = settings_for(source);
            } catch (...) {
                work = failed_work(current_error_text());
            }
            if (!work.failed) work = prepare_work(run, source, i, settings);
        }
        commit_work(run, source, i, settings, std::move(work), result, on_failure);
        if (on_progress) on_progress(i, total);
    }
    return result;
}

struct ParallelBatch::State {
    std::vector<BatchImage> images;
    BatchOptions options;
    BatchProgress on_progress;
    BatchFailure on_failure;
    std::string base;
    std::string folder_problem;
    int total = 0;

    BatchDone on_done;
    BatchImageProgress on_image_progress;

    std::mutex mutex;
    std::condition_variable all_done;
    bool started = false;
    bool reporting_done = false;  // on_done is running; wait() returns after it
    bool stopping = false;
    // Read by the encoders' progress reports without the lock.
    std::atomic<bool> abandoning{false};
    bool queued_all = false;    // every image has been handed to the pool
    bool end_reported = false;  // the end was told (on_done), once
    int next_to_start = 0;
    int tasks_left = 0;
    std::vector<std::optional<ImageWork>> done;  // waiting for their turn to be written
    int next_to_commit = 0;
    bool committing = false;
    BatchResult result;

    RunFrame frame() const { return RunFrame{options, base, total}; }

    void run_one() {
        int index = 0;
        {
            std::lock_guard lock(mutex);
            if (stopping || next_to_start >= total) return;
            index = next_to_start++;
        }
        const BatchImage& image = images[static_cast<std::size_t>(index)];
        const EncodeProgress progress = [this, index](int percent) {
            if (abandoning.load()) return false;
            if (on_image_progress) on_image_progress(index, percent);
            return true;
        };
        ImageWork work =
            !folder_problem.empty() ? failed_work(folder_problem)
            : !image.settings_error.empty()
                ? failed_work(image.settings_error)
                : prepare_work(frame(), image.source, index + 1, image.settings, progress);
        hand_in(index, std::move(work));
    }

    void end_task() {
        std::unique_lock lock(mutex);
        if (--tasks_left > 0) {
            end_if_abandoned(lock);
            return;
        }
        if (!end_reported) {
            report_end(lock);
        } else {
            all_done.notify_all();
        }
    }

    void report_end(std::unique_lock<std::mutex>& lock) {
        end_reported = true;
        if (on_done) {
            // Reported outside the lock, and before wait() lets the owner go, so the callback
            // never outlives what it reports to.
            reporting_done = true;
            lock.unlock();
            on_done();
            lock.lock();
            reporting_done = false;
        }
        all_done.notify_all();
    }

    // An abandoned run is over once every image is queued and none is being written; the images
    // still in flight end later and are dropped unseen.
    void end_if_abandoned(std::unique_lock<std::mutex>& lock) {
        if (abandoning.load() && queued_all && !committing && !end_reported) report_end(lock);
    }

    bool done_locked() const { return !started || (end_reported && !reporting_done); }

    // Files the image's work and, unless another thread is at it, writes every image whose
    // turn has come. Writing happens outside the lock, so workers never wait on a disk.
    void hand_in(int index, ImageWork work) {
        std::unique_lock lock(mutex);
        done[static_cast<std::size_t>(index)] = std::move(work);
        if (committing || abandoning.load()) return;
        committing = true;
        while (next_to_commit < total && done[static_cast<std::size_t>(next_to_commit)] &&
               !abandoning.load()) {
            const int at = next_to_commit;
            ImageWork ready = std::move(*done[static_cast<std::size_t>(at)]);
            done[static_cast<std::size_t>(at)].reset();
            lock.unlock();
            const BatchImage& image = images[static_cast<std::size_t>(at)];
            commit_work(frame(), image.source, at + 1, image.settings, std::move(ready), result,
                        on_failure);
            if (on_progress) on_progress(at + 1, total);
            lock.lock();
            ++next_to_commit;
        }
        committing = false;
        end_if_abandoned(lock);
    }
};

ParallelBatch::ParallelBatch(std::vector<BatchImage> images, BatchOptions options,
                             BatchProgress on_progress, BatchFailure on_failure)
    : _state(std::make_shared<State>()) {
    _state->total = static_cast<int>(images.size());
    _state->images = std::move(images);
    _state->options = std::move(options);
    _state->on_progress = std::move(on_progress);
    _state->on_failure = std::move(on_failure);
    _state->base = output_base_name(_state->options.base_name, _state->total);
    _state->done.resize(_state->images.size());
    _state->result.folder = _state->options.folder;
}

ParallelBatch::~ParallelBatch() {
    stop();
    bool started = false;
    {
        std::lock_guard lock(_state->mutex);
        started = _state->started;
    }
    if (started) wait();
}

namespace {

// One image's turn on the pool. It ends its task when it goes, whether the pool ran it or
// dropped it unrun, so the count of tasks in flight always comes down to zero.
class ImageTicket {
  public:
    explicit ImageTicket(std::shared_ptr<ParallelBatch::State> state) : _state(std::move(state)) {}
    ~ImageTicket();
    ImageTicket(const ImageTicket&) = delete;
    ImageTicket& operator=(const ImageTicket&) = delete;
    void run();

  private:
    std::shared_ptr<ParallelBatch::State> _state;
};

}  // namespace

ImageTicket::~ImageTicket() {
    _state->end_task();
}

void ImageTicket::run() {
    _state->run_one();
}

void ParallelBatch::start(ThreadPool& pool, BatchDone on_done) {
    State& s = *_state;
    {
        std::lock_guard lock(s.mutex);
        if (s.started) return;
        s.started = true;
        // One extra task for the queueing itself, so that the run cannot end (and report so)
        // before every image has been queued.
        s.tasks_left = s.total + 1;
        s.on_done = std::move(on_done);
    }
    const ImageTicket queueing(_state);
    remove_stale_temp_files(s.options.folder);
    s.folder_problem = output_folder_problem(s.options.folder);
    if (s.on_progress) s.on_progress(0, s.total);
    for (int i = 0; i < s.total; ++i) {
        auto ticket = std::make_shared<ImageTicket>(_state);
        pool.submit([ticket = std::move(ticket)] { ticket->run(); });
    }
    std::lock_guard lock(s.mutex);
    s.queued_all = true;
}

void ParallelBatch::set_image_progress(BatchImageProgress on_image_progress) {
    std::lock_guard lock(_state->mutex);
    if (!_state->started) _state->on_image_progress = std::move(on_image_progress);
}

void ParallelBatch::stop() {
    std::lock_guard lock(_state->mutex);
    _state->stopping = true;
}

void ParallelBatch::abandon() {
    std::unique_lock lock(_state->mutex);
    _state->stopping = true;
    _state->abandoning = true;
    if (_state->started) _state->end_if_abandoned(lock);
}

bool ParallelBatch::finished() const {
    std::lock_guard lock(_state->mutex);
    return _state->started && _state->done_locked();
}

BatchResult ParallelBatch::wait() {
    std::unique_lock lock(_state->mutex);
    _state->all_done.wait(lock, [this] { return _state->done_locked(); });
    BatchResult result = _state->result;
    // Images started but never written (abandoned ones) were left out too.
    result.not_started = _state->total - _state->next_to_commit;
    return result;
}

BatchResult run_batch_parallel(std::vector<std::string> files, const BatchOptions& options,
                               const PrepSettingsProvider& settings_for, int workers,
                               const BatchProgress& on_progress, const BatchFailure& on_failure) {
    std::vector<BatchImage> images;
    images.reserve(files.size());
    for (std::string& source : files) {
        BatchImage image;
        try {
            if (settings_for) image.settings = settings_for(source);
        } catch (...) {
            image.settings_error = current_error_text();
        }
        image.source = std::move(source);
        images.push_back(std::move(image));
    }
    ThreadPool pool(workers > 0 ? workers : default_worker_count());
    ParallelBatch run(std::move(images), options, on_progress, on_failure);
    run.start(pool);
    return run.wait();
}

std::size_t encoded_size_in_memory(const std::string& source, const PrepSettings& settings,
                                   int quality, int method) {
    vips::VImage image = prepare_image_for_output(source, settings);
    return encode_webp(image, webp_save_params(source, quality, method, settings.keep_metadata))
        .size();
}

std::int64_t expected_output_bytes(const std::string& source, const PrepSettings& settings,
                                   int quality, int method) {
    if (webp_taken_as_is(source, output_changes_of(settings, quality))) {
        verify_source_decodes(source);
        if (settings.keep_metadata) return source_size(source);
        const SourceFile file(source);
        return static_cast<std::int64_t>(webp_without_shooting_metadata(file.read_all()).size());
    }
    return static_cast<std::int64_t>(encoded_size_in_memory(source, settings, quality, method));
}

}  // namespace pictorelle
