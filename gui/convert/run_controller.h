#pragma once

// The bridge between a conversion run on worker threads and the window: it owns the pool and the
// run, and hands the run's reports to the GUI thread as signals. No window types here, so it can
// be driven on its own.

#include <QObject>
#include <map>
#include <memory>
#include <vector>

#include "core/convert/batch.h"

namespace pictorelle {
class ThreadPool;
}

class RunController : public QObject {
    Q_OBJECT

  public:
    // `workers` threads convert (0: one per processor); they start with the first run.
    explicit RunController(int workers = 0, QObject* parent = nullptr);
    // Stops a run still going and waits for its images in flight: they are written whole.
    ~RunController() override;

    // Starts converting `images`, each with the settings it carries; false while a run goes.
    bool start(std::vector<pictorelle::BatchImage> images, pictorelle::BatchOptions options);
    // A run was started and its end has not been reported yet.
    bool running() const { return _run != nullptr; }
    // Images not started by now are never started; those in flight are abandoned at their
    // encoder's next report and nothing of them is written; an image being written is written
    // whole. The end is reported as soon as no image is being written.
    void stop();
    // A stop was asked for during the current or the last run.
    bool stop_requested() const { return _stop_requested; }
    // Stops, waits for the images in flight and reports the end at once (for closing the window).
    void finish_now();

  Q_SIGNALS:
    // A run has started.
    void started();
    // `done` images of `total` are finished (written, skipped or failed); 0 at the start.
    void progressed(int done, int total);
    // How far the images under way are within themselves, 0..1: the mean of their encoders'
    // progress. Falls back when an image is finished and the next one starts.
    void progressed_within(double fraction);
    // The run is over; `stopped` when a stop came before its end.
    void ended(const pictorelle::BatchResult& result, bool stopped);

  private:
    void end_run();
    void note_image_progress(int index, int percent);
    void forget_images_before(int done);

    int _workers = 0;
    std::unique_ptr<pictorelle::ThreadPool> _pool;
    std::unique_ptr<pictorelle::ParallelBatch> _run;
    // Reports of a run that has been ended already are dropped when they arrive.
    unsigned _generation = 0;
    bool _stop_requested = false;
    // Encoder progress (percent) of the images under way, by index.
    std::map<int, int> _within;
};
