#pragma once

// The size estimate that converges. The first estimate encodes three samples; afterwards this
// encodes further images on the background pool, one at a time and only while nothing else is
// waiting there, and after each one gives a new figure scaled stratum by stratum. Every image of a
// list of up to sixty is encoded; a longer list gets a sample spread over formats and file sizes.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class InteractiveWork;
class QTimer;

namespace pictorelle {
struct PrepSettings;
}

class EstimateRefiner : public QObject {
    Q_OBJECT

  public:
    // Everything the preparation of an image reads, asked for just before it is encoded.
    using SettingsFor = std::function<pictorelle::PrepSettings(const QString& path)>;
    // Whether the refinement has to wait now: a run going, a picture the user waits for.
    using Hold = std::function<bool()>;

    EstimateRefiner(InteractiveWork& work, SettingsFor settings_for, Hold hold,
                    QObject* parent = nullptr);
    ~EstimateRefiner() override;

    // Starts over for `files` at `quality`. `measured` holds output sizes already known at these
    // settings (the first estimate's samples), by path; they are not encoded again.
    void start(const QStringList& files, int quality, const QHash<QString, qint64>& measured);
    // Drops the refinement underway: nothing of it is shown any more.
    void stop();
    bool running() const;

  Q_SIGNALS:
    // A new figure: the estimate's text, and the expected output of every image measured so far.
    void refined(const QString& text, const QHash<QString, qint64>& bytes_by_path);

  private:
    struct State;
    void step();
    void report(const State& state);

    InteractiveWork& _work;
    SettingsFor _settings_for;
    Hold _hold;
    QTimer* _retry = nullptr;
    std::shared_ptr<State> _state;
};
