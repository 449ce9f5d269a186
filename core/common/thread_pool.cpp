/*
 * Runs work on several threads in two independent ways. parallel_for starts its own short-lived
 * threads and shares out indices through an atomic counter. ThreadPool keeps its threads and feeds
 * them from a queue; one mutex guards the queue, the running count and the stop flag, while
 * `_wake` rouses workers and `_idle` rouses waiters.
 */
#include "core/common/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace pictorelle {

int default_worker_count() {
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body, int workers) {
    if (count == 0) return;
    const std::size_t threads = std::min<std::size_t>(
        count, static_cast<std::size_t>(workers > 0 ? workers : default_worker_count()));
    std::atomic<std::size_t> next{0};
    // Each fetch of `next` yields a different index, so no call is repeated and faster threads
    // take more. With count 3 and 8 workers, two helpers and the caller run.
    const auto run = [&] {
        for (std::size_t i = next++; i < count; i = next++) body(i);
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run);
    run();
    for (std::thread& helper : helpers) helper.join();
}

ThreadPool::ThreadPool(int workers) {
    const int count = std::max(1, workers);
    _threads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) _threads.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
        _queue.clear();
    }
    _wake.notify_all();
    for (std::thread& thread : _threads) thread.join();
}

void ThreadPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(_mutex);
        _queue.push_back(std::move(task));
    }
    _wake.notify_one();
}

std::size_t ThreadPool::drop_pending() {
    std::size_t dropped = 0;
    {
        std::lock_guard lock(_mutex);
        dropped = _queue.size();
        _queue.clear();
    }
    // Emptying the queue may be what wait_idle is waiting for.
    _idle.notify_all();
    return dropped;
}

void ThreadPool::wait_idle() {
    std::unique_lock lock(_mutex);
    _idle.wait(lock, [this] { return _queue.empty() && _running == 0; });
}

void ThreadPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
            // Stopping is tested before the queue, so the destructor never waits for unstarted
            // tasks.
            if (_stopping) return;
            task = std::move(_queue.front());
            _queue.pop_front();
            // Raised under the same lock as the pop; otherwise wait_idle could see an empty queue
            // and nothing running while a task is in hand.
            ++_running;
        }
        try {
            task();
        } catch (...) {
            // Tasks report their own failures; one that escapes must not end the process.
        }
        task = nullptr;  // whatever the task holds goes before the pool counts it as done
        {
            std::lock_guard lock(_mutex);
            --_running;
        }
        _idle.notify_all();
    }
}

}  // namespace pictorelle
