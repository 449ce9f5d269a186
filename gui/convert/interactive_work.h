#pragma once

// The window's background work for what the user looks at while choosing: the size estimate and
// the three previews. It runs on a pool of its own, apart from the conversion's, and its results
// come back to the GUI thread through queued calls. Each kind of request counts generations: a
// result is shown only while its request is still the newest of its kind, so a burst of requests
// (an arrow key held through the list) ends with the last one's picture and nothing older.

#include <QObject>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace pictorelle {
class ThreadPool;
}

// Called first thing in each task of the interactive pool: the calling worker yields the processor
// to the GUI thread whenever both want it (once per thread; nothing where the system refuses).
void lower_worker_priority();

// Prefetch readies the previews of the shown image's neighbours; it is queued only once the
// shown image's own picture is there, so it never delays what the user waits for. EstimateRefine
// encodes further images after the estimate's samples, one at a time, while nothing else waits.
// EncodedPreview encodes the shown picture at the chosen quality and decodes it again, so the
// preview shows what the file will hold.
enum class InteractiveKind {
    Estimate,
    MainPreview,
    TrimPreview,
    SettingsPreview,
    Prefetch,
    EstimateRefine,
    EncodedPreview
};
inline constexpr std::size_t INTERACTIVE_KIND_COUNT = 7;

class InteractiveWork : public QObject {
  public:
    // One request. Workers may ask it, from any thread, whether it is still the newest of its
    // kind, to skip work nobody will see.
    class Ticket {
      public:
        bool current() const { return _generation == _counter->load(std::memory_order_acquire); }
        InteractiveKind kind() const { return _kind; }

      private:
        friend class InteractiveWork;
        InteractiveKind _kind = InteractiveKind::Estimate;
        std::uint64_t _generation = 0;
        std::shared_ptr<const std::atomic<std::uint64_t>> _counter;
    };

    // Runs on the GUI thread with the worker's result.
    using Delivery = std::function<void()>;
    // Runs on a worker with its request's ticket; gives what is to happen on the GUI thread.
    using Job = std::function<Delivery(const Ticket&)>;

    // `workers` threads (at least one).
    explicit InteractiveWork(int workers, QObject* parent = nullptr);
    // Drops the queued work and waits for the running tasks; results still underway are lost.
    ~InteractiveWork() override;

    // A new request of `kind`: every earlier one of that kind is stale from now on.
    Ticket begin(InteractiveKind kind);
    // From any thread, exactly once per ticket: `delivery` runs on the GUI thread if the ticket is
    // still current when its turn comes (and this object still exists); otherwise it is dropped.
    void finish(const Ticket& ticket, Delivery delivery);
    // begin(kind), then `job` on a worker and finish() with what it gives. A job that throws
    // delivers nothing.
    void start(InteractiveKind kind, Job job);
    // From any thread: `delivery` runs on the GUI thread (while this object exists), whether or
    // not any request is current; for requests made of several tasks that end in finish().
    void post(Delivery delivery);
    // Makes every request of `kind` stale, so that what they would show is never shown.
    void cancel(InteractiveKind kind);

    // Whether the newest request of `kind` has not been delivered (or cancelled) yet.
    bool pending(InteractiveKind kind) const;
    // Requests of any kind whose result has neither arrived nor been dropped yet.
    int in_flight() const { return _in_flight; }

    // For requests that fan out into several tasks (the estimate's samples).
    pictorelle::ThreadPool& pool() { return *_pool; }

  private:
    static std::size_t index(InteractiveKind kind) { return static_cast<std::size_t>(kind); }

    std::array<std::shared_ptr<std::atomic<std::uint64_t>>, INTERACTIVE_KIND_COUNT> _generations;
    std::array<bool, INTERACTIVE_KIND_COUNT> _pending{};
    int _in_flight = 0;
    std::unique_ptr<pictorelle::ThreadPool> _pool;
};
