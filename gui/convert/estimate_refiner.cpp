/*
 * Turns a rough size estimate into a better one by encoding further images one by one and emitting
 * a new figure after each. start() plans the list on a worker and posts the plan back; step() then
 * picks the next unmeasured image, submits its encode, and is called again by the posted result
 * until the plan's order is used up. Workers touch no shared progress: they carry copies and a
 * weak pointer that is locked only in the posted calls. A run is bounded by one ticket, begun in
 * start() and finished once, either at the end of the order or in stop().
 */
#include "convert/estimate_refiner.h"

#include <QTimer>
#include <optional>
#include <utility>
#include <vector>

#include "convert/interactive_work.h"
#include "core/common/thread_pool.h"
#include "core/convert/batch.h"
#include "core/convert/encode.h"
#include "core/convert/estimate.h"
#include "core/convert/prep_settings.h"
#include "core/intake/image_probe.h"

namespace {

// How long to wait before looking again while something else has the pool.
constexpr int HOLD_RETRY_MS = 200;

}  // namespace

// Progress of one run. start() makes a fresh one each time, so a late result finds its own state
// expired or ended and cannot reach the newer run.
struct EstimateRefiner::State {
    InteractiveWork::Ticket ticket;
    int quality = 0;
    QHash<QString, qint64> seed;
    // Empty until the planning task has posted back; step() does nothing before that.
    std::optional<pictorelle::EstimatePlan> plan;
    // Parallel to the plan's files, not to its order: entries are reached as results[order[next]].
    std::vector<pictorelle::SampleResult> results;
    std::size_t next = 0;  // position in the plan's order
    bool encoding = false;
    bool ended = false;
};

EstimateRefiner::EstimateRefiner(InteractiveWork& work, SettingsFor settings_for, Hold hold,
                                 QObject* parent)
    : QObject(parent),
      _work(work),
      _settings_for(std::move(settings_for)),
      _hold(std::move(hold)) {
    _retry = new QTimer(this);
    _retry->setSingleShot(true);
    connect(_retry, &QTimer::timeout, this, [this] { step(); });
}

EstimateRefiner::~EstimateRefiner() = default;

// Also true while the plan is being made and while step() waits on the hold.
bool EstimateRefiner::running() const {
    return _state != nullptr && !_state->ended;
}

void EstimateRefiner::stop() {
    _retry->stop();
    if (!running()) return;
    _work.cancel(InteractiveKind::EstimateRefine);
    // The cancel has already made the ticket stale, so this delivers nothing; it is still needed
    // to take the request off the in-flight count.
    _work.finish(_state->ticket, {});
    _state->ended = true;
}

void EstimateRefiner::start(const QStringList& files, int quality,
                            const QHash<QString, qint64>& measured) {
    stop();
    auto state = std::make_shared<State>();
    state->ticket = _work.begin(InteractiveKind::EstimateRefine);
    state->quality = quality;
    state->seed = measured;
    _state = state;
    std::vector<std::string> list;
    list.reserve(static_cast<std::size_t>(files.size()));
    for (const QString& file : files) list.push_back(file.toStdString());
    const std::weak_ptr<State> weak = state;
    const InteractiveWork::Ticket ticket = state->ticket;
    InteractiveWork& work = _work;
    // Sizing and sniffing a long list touches every file: not on the GUI thread.
    _work.pool().submit([this, &work, weak, ticket, list = std::move(list)]() mutable {
        lower_worker_priority();
        if (!ticket.current()) return;
        auto plan = std::make_shared<pictorelle::EstimatePlan>(
            pictorelle::plan_refined_estimate(std::move(list)));
        // Posted rather than finished: the ticket has to stay open for the encodes that follow.
        work.post([this, weak, plan] {
            const std::shared_ptr<State> state = weak.lock();
            if (state == nullptr || state->ended) return;
            state->results.assign(plan->files.size(), {});
            for (std::size_t i = 0; i < plan->files.size(); ++i) {
                // A WebP may be copied rather than encoded; its sample size says nothing then.
                const auto seed = state->seed.constFind(QString::fromStdString(plan->files[i]));
                if (seed == state->seed.constEnd() ||
                    plan->sources[i].kind == static_cast<int>(pictorelle::ImageFormat::Webp)) {
                    continue;
                }
                state->results[i] = {pictorelle::SampleResult::State::measured, *seed};
            }
            state->plan = std::move(*plan);
            step();
        });
    });
}

void EstimateRefiner::step() {
    const std::shared_ptr<State> state = _state;
    if (state == nullptr || state->ended || !state->plan || state->encoding) return;
    // Another begin or cancel of this kind can make the ticket stale without touching this state;
    // stop() then closes the request.
    if (!state->ticket.current()) {
        stop();
        return;
    }
    const pictorelle::EstimatePlan& plan = *state->plan;
    // Passes over seeded and already tried images. With order {4, 0, 2} and image 4 seeded, next
    // goes from 0 to 1 and image 0 is encoded.
    while (state->next < plan.order.size() &&
           state->results[plan.order[state->next]].state !=
               pictorelle::SampleResult::State::pending) {
        ++state->next;
    }
    if (state->next >= plan.order.size()) {
        // If the seed covers the whole order, no encode ever reports, and this is the only figure
        // emitted.
        report(*state);
        _work.finish(state->ticket, {});
        state->ended = true;
        return;
    }
    if (_hold && _hold()) {
        _retry->start(HOLD_RETRY_MS);
        return;
    }
    const std::size_t index = plan.order[state->next];
    const std::string path = plan.files[index];
    std::optional<pictorelle::PrepSettings> settings;
    try {
        settings = _settings_for(QString::fromStdString(path));
    } catch (...) {
        // Without settings the worker returns a failed result, so the run moves on to the next
        // image.
        settings.reset();
    }
    // Keeps encodes to one at a time: until the result clears it, any other call of step() returns
    // early.
    state->encoding = true;
    const std::weak_ptr<State> weak = state;
    const InteractiveWork::Ticket ticket = state->ticket;
    const int quality = state->quality;
    InteractiveWork& work = _work;
    _work.pool().submit([this, &work, weak, ticket, index, path, quality,
                         settings = std::move(settings)] {
        lower_worker_priority();
        // A stale refinement was ended by whoever made it stale.
        if (!ticket.current()) return;
        pictorelle::SampleResult result{pictorelle::SampleResult::State::failed, 0};
        if (settings) {
            try {
                result.bytes = pictorelle::expected_output_bytes(path, *settings, quality,
                                                                 pictorelle::WEBP_METHOD_ESTIMATE);
                result.state = pictorelle::SampleResult::State::measured;
            } catch (...) {
                // The run will fail this image too; it adds nothing to the output.
            }
        }
        work.post([this, weak, index, result] {
            const std::shared_ptr<State> state = weak.lock();
            if (state == nullptr || state->ended) return;
            // Must come before step(), which would otherwise return at once and end the chain.
            state->encoding = false;
            state->results[index] = result;
            report(*state);
            step();
        });
    });
}

void EstimateRefiner::report(const State& state) {
    const std::optional<pictorelle::RefinedEstimate> figure =
        pictorelle::refine_size_estimate(*state.plan, state.results);
    QString text;
    if (figure) {
        text = QString::fromStdString(pictorelle::format_refined_estimate(state.quality, *figure));
    } else {
        // Nothing measured yet says nothing; a list of which nothing can be written says so.
        bool all_in = true;
        // Only images in the order count: with order {0, 2}, a pending image 1 does not hold back
        // the text.
        for (std::size_t i : state.plan->order) {
            all_in = all_in && state.results[i].state != pictorelle::SampleResult::State::pending;
        }
        if (!all_in) return;
        text = QString::fromUtf8(pictorelle::SIZE_ESTIMATE_UNAVAILABLE_TEXT);
    }
    QHash<QString, qint64> bytes;
    for (std::size_t i = 0; i < state.results.size(); ++i) {
        if (state.results[i].state == pictorelle::SampleResult::State::measured) {
            bytes.insert(QString::fromStdString(state.plan->files[i]), state.results[i].bytes);
        }
    }
    Q_EMIT refined(text, bytes);
}
