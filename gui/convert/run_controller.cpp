#include "convert/run_controller.h"

#include <utility>

#include "core/common/thread_pool.h"

RunController::RunController(int workers, QObject* parent)
    : QObject(parent), _workers(workers > 0 ? workers : pictorelle::default_worker_count()) {}

RunController::~RunController() {
    // The workers report to this object; none may be left to do so once it is gone.
    if (_run) {
        _run->stop();
        _run->wait();
        _run.reset();
    }
    _pool.reset();
}

bool RunController::start(std::vector<pictorelle::BatchImage> images,
                          pictorelle::BatchOptions options) {
    if (_run) {
        return false;
    }
    if (!_pool) {
        _pool = std::make_unique<pictorelle::ThreadPool>(_workers);
    }
    const unsigned generation = ++_generation;
    _stop_requested = false;
    _within.clear();
    // The callbacks come from worker threads; each posts to this object's thread, where the
    // generation check drops what belongs to a run already ended.
    auto on_progress = [this, generation](int done, int total) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, done, total] {
                if (generation == _generation && _run) {
                    Q_EMIT progressed(done, total);
                    forget_images_before(done);
                }
            },
            Qt::QueuedConnection);
    };
    _run = std::make_unique<pictorelle::ParallelBatch>(std::move(images), std::move(options),
                                                       std::move(on_progress),
                                                       pictorelle::print_failure_line);
    _run->set_image_progress([this, generation](int index, int percent) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, index, percent] {
                if (generation == _generation && _run && !_stop_requested) {
                    note_image_progress(index, percent);
                }
            },
            Qt::QueuedConnection);
    });
    _run->start(*_pool, [this, generation] {
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == _generation && _run) {
                    end_run();
                }
            },
            Qt::QueuedConnection);
    });
    Q_EMIT started();
    return true;
}

void RunController::stop() {
    if (_run) {
        _stop_requested = true;
        _run->abandon();
    }
}

void RunController::finish_now() {
    if (_run) {
        _stop_requested = true;
        _run->stop();
        end_run();
    }
}

void RunController::note_image_progress(int index, int percent) {
    _within[index] = percent;
    double sum = 0.0;
    for (const auto& [image, done] : _within) sum += done;
    Q_EMIT progressed_within(sum / (100.0 * static_cast<double>(_within.size())));
}

void RunController::forget_images_before(int done) {
    // Image `done - 1` (0-based) and those before it are counted now.
    _within.erase(_within.begin(), _within.lower_bound(done));
    double sum = 0.0;
    for (const auto& [image, percent] : _within) sum += percent;
    Q_EMIT progressed_within(_within.empty() ? 0.0
                                             : sum / (100.0 * static_cast<double>(_within.size())));
}

void RunController::end_run() {
    // Only waits for the images in flight: after a stop, or not at all once the run reported
    // its end.
    const pictorelle::BatchResult result = _run->wait();
    _run.reset();
    ++_generation;
    Q_EMIT ended(result, _stop_requested);
}
