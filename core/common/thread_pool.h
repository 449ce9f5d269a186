#pragma once

// A fixed set of worker threads running queued tasks in the order they were queued. Plain
// standard C++, so any core code (runs, previews, estimates) can share one.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pictorelle {

// One worker per processor the system reports, at least one.
int default_worker_count();

// Calls `body(i)` for every i in [0, count) on up to `workers` threads (0: one per processor),
// the calling thread being one of them; returns when all calls are done. `body` must not throw.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body, int workers = 0);

class ThreadPool {
  public:
    // Starts `workers` threads (at least one).
    explicit ThreadPool(int workers = default_worker_count());
    // Drops the tasks not yet started and waits for the running ones.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int worker_count() const { return static_cast<int>(_threads.size()); }

    // Queues `task`. A task must not throw; one that does is ended there and the worker goes on.
    void submit(std::function<void()> task);

    // Removes the queued tasks that no worker has taken yet; returns how many.
    std::size_t drop_pending();

    // Blocks until the queue is empty and no task is running. Not from inside a task.
    void wait_idle();

  private:
    void work();

    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    std::deque<std::function<void()>> _queue;
    int _running = 0;
    bool _stopping = false;
    std::vector<std::thread> _threads;
};

}  // namespace pictorelle
