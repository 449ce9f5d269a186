#include "convert/interactive_work.h"

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "core/common/thread_pool.h"
#include "core/intake/image_loader.h"

void lower_worker_priority() {
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
    // On Linux a thread has a nice value of its own.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#endif
}

InteractiveWork::InteractiveWork(int workers, QObject* parent)
    : QObject(parent) {
    // The library must be set up before any worker calls it; set up from two threads at once it
    // breaks.
    pictorelle::ensure_vips_started();
    _pool = std::make_unique<pictorelle::ThreadPool>(workers);
    for (auto& generation : _generations) {
        generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    }
}

InteractiveWork::~InteractiveWork() {
    // No worker may still be posting to this object once it is gone; the calls already posted
    // are discarded with it.
    _pool.reset();
}

InteractiveWork::Ticket InteractiveWork::begin(InteractiveKind kind) {
    Ticket ticket;
    ticket._kind = kind;
    ticket._counter = _generations[index(kind)];
    ticket._generation = _generations[index(kind)]->fetch_add(1, std::memory_order_acq_rel) + 1;
    _pending[index(kind)] = true;
    ++_in_flight;
    return ticket;
}

void InteractiveWork::finish(const Ticket& ticket, Delivery delivery) {
    QMetaObject::invokeMethod(
        this,
        [this, ticket, delivery = std::move(delivery)] {
            --_in_flight;
            // Checked here, on the GUI thread, where every newer request is begun: nothing can
            // make the ticket stale between this test and the delivery.
            if (!ticket.current()) return;
            _pending[index(ticket.kind())] = false;
            if (delivery) delivery();
        },
        Qt::QueuedConnection);
}

void InteractiveWork::post(Delivery delivery) {
    QMetaObject::invokeMethod(this, std::move(delivery), Qt::QueuedConnection);
}

void InteractiveWork::start(InteractiveKind kind, Job job) {
    const Ticket ticket = begin(kind);
    _pool->submit([this, ticket, job = std::move(job)] {
        lower_worker_priority();
        Delivery delivery;
        if (ticket.current()) {
            try {
                delivery = job(ticket);
            } catch (...) {
                delivery = nullptr;
            }
        }
        finish(ticket, std::move(delivery));
    });
}

void InteractiveWork::cancel(InteractiveKind kind) {
    _generations[index(kind)]->fetch_add(1, std::memory_order_acq_rel);
    _pending[index(kind)] = false;
}

bool InteractiveWork::pending(InteractiveKind kind) const {
    return _pending[index(kind)];
}
