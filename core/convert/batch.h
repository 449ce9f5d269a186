#pragma once

// The batch run loop, shared by the program and the headless driver. No image library types.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/format.h"
#include "core/convert/naming.h"
#include "core/convert/prep_settings.h"

namespace pictorelle {

struct BatchOptions {
    std::string base_name;  // the sanitised title, not empty
    std::string folder;     // an existing output folder
    int quality = WEBP_QUALITY_DEFAULT;
    int method = 6;
};

// What the run did with one image.
struct ImageOutcome {
    enum class Kind { converted, processed, copied, skipped, failed };
    std::string source;
    Kind kind = Kind::failed;
    std::string output;               // the file written (or the source itself when skipped)
    bool renamed = false;             // written under a numbered name: the wanted one was taken
    std::int64_t source_bytes = 0;    // written images only
    std::int64_t output_bytes = 0;
    std::string error;                // failed images: the text of the failure line
};

struct BatchResult {
    RunCounters counters;
    std::vector<std::string> written;  // paths of the files written, in run order
    int not_started = 0;               // images a stop left out, abandoned ones among them
    std::vector<ImageOutcome> outcomes;  // one per image finished or failed, in run order
    std::string folder;                  // the output folder of the run
};

// Per-image settings, asked for when the run reaches the image, so changes made during a run
// apply to the images that follow.
using PrepSettingsProvider = std::function<PrepSettings(const std::string& source)>;
using BatchProgress = std::function<void(int done, int total)>;
using BatchFailure = std::function<void(const std::string& source, const std::string& error)>;
using BatchDone = std::function<void()>;
// How far the encoder is with the image at `index` (0-based in run order): 0..100.
using BatchImageProgress = std::function<void(int index, int percent)>;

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

class ThreadPool;

// One image of a parallel run with the settings it converts with, taken when the run starts.
struct BatchImage {
    std::string source;
    PrepSettings settings;
    std::string settings_error;  // not empty: the settings could not be taken; the image fails
};

// A run whose images are prepared and encoded on the workers of a pool, each image one task,
// while everything that touches the output folder happens image by image in list order: names,
// counters, written paths and failure reports are exactly those of run_batch over the same
// images. Callbacks come from worker threads, one at a time, in image order; `on_progress`
// gets (finished, total) once at the start and after each image.
class ParallelBatch {
  public:
    ParallelBatch(std::vector<BatchImage> images, BatchOptions options,
                  BatchProgress on_progress = {}, BatchFailure on_failure = print_failure_line);
    // Stops (as `stop`) and waits for the images in flight.
    ~ParallelBatch();
    ParallelBatch(const ParallelBatch&) = delete;
    ParallelBatch& operator=(const ParallelBatch&) = delete;

    // Queues the run on `pool`; only once. `on_done` is called once, from whichever thread ends
    // the run's last task, when no image is in flight any more and wait() would not block; it
    // must not call back into the run. Tasks the pool drops unrun count as images not started,
    // so a pool that goes first never leaves the run waiting.
    void start(ThreadPool& pool, BatchDone on_done = {});
    // Reports from inside the images' encoding; set before start(). Called from several worker
    // threads at once, and not after abandon().
    void set_image_progress(BatchImageProgress on_image_progress);
    // Images not started by now are never started; the ones in flight finish and are written.
    // Safe from any thread, also from a callback.
    void stop();
    // As stop(), and the images in flight are abandoned: none of them is written, however far it
    // got (an image being written when this comes is written whole). The run ends as soon as no
    // image is being written, without waiting for them: their encoder lets go at its next
    // progress report, or, packing an alpha plane, when that is done, unseen by the run.
    // Safe from any thread, also from a callback.
    void abandon();
    // Blocks until every started image is done; then the result. Not from a callback.
    BatchResult wait();
    // True once wait() would not block.
    bool finished() const;

    struct State;

  private:
    std::shared_ptr<State> _state;
};

// run_batch on a pool of `workers` threads (0: one per processor): the settings of every image
// are asked for in list order before any image is converted, then ParallelBatch runs them.
BatchResult run_batch_parallel(std::vector<std::string> files, const BatchOptions& options,
                               const PrepSettingsProvider& settings_for, int workers = 0,
                               const BatchProgress& on_progress = {},
                               const BatchFailure& on_failure = print_failure_line);

// What, of one image's settings and the run's quality, decides whether a WebP is taken as it is.
OutputChanges output_changes_of(const PrepSettings& settings, int quality);

// Output size of one image exactly as the run would encode it, only in memory.
std::size_t encoded_size_in_memory(const std::string& source, const PrepSettings& settings,
                                   int quality, int method = 4);

// What one image adds to a run's output, only in memory: the encoded size, or for a WebP the run
// copies as it is, the size of that copy. Throws when the run would fail the image.
std::int64_t expected_output_bytes(const std::string& source, const PrepSettings& settings,
                                   int quality, int method = 4);

}  // namespace pictorelle
