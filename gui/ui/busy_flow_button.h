#pragma once

#include <QColor>
#include <QPushButton>

class QPainter;
class QRect;
class QTimer;

// The four colours of the busy look. They are not palette entries: the band has to stay readable
// on top of whatever the style sheet paints as the button face, so each theme has its own set.
struct FlowColors {
    QColor overlay;
    QColor band_start;
    QColor band_peak;
    QColor text;
};

// Dark set for "dark" (and for an unset or empty name), the warm set for any other theme name.
FlowColors flow_colors_for_theme(const QString& theme_name);

// Paints the busy overlay, the band swept to `sweep` (0..1), its highlight, the outline and
// `text` over a button face that fills `button_rect`. A `shimmer` in 0..1 adds a soft light
// passing across the inset at that share of its width (negative: none). Kept apart from the
// widget so the geometry can be checked on a plain image.
void paint_flow_overlay(QPainter& painter, const QRect& button_rect, double sweep,
                        const FlowColors& colors, const QString& text, double shimmer = -1.0);

// The convert button: while a run is busy it carries a tinted overlay and a band that sweeps
// across once per finished image; between sweeps the band stands at how far the images under way
// are. Its colours follow the dynamic property "flowThemeName".
// The sweeps play on the event loop, one after another, so the window never waits for them.
// When the run has been quiet for a while (a large picture loading, an encoder phase that
// reports nothing), a soft light passes across the band again and again until the next report,
// so a long image never looks like a stalled run.
class BusyFlowButton : public QPushButton {
    Q_OBJECT

  public:
    static constexpr int SWEEP_FRAMES = 8;
    static constexpr int SWEEP_DURATION_MS = 140;
    static constexpr int SWEEP_MIN_FRAME_MS = 8;
    static constexpr int QUIET_BEFORE_SHIMMER_MS = 700;
    static constexpr int SHIMMER_PASS_MS = 1400;
    static constexpr int SHIMMER_FRAME_MS = 40;

    explicit BusyFlowButton(const QString& text, QWidget* parent = nullptr);
    explicit BusyFlowButton(QWidget* parent = nullptr);

    // Leaving the busy look also ends the sweeps still to play.
    void set_flow_active(bool active, int total = 0);
    void set_flow_progress(int current, int total);
    // Records the progress and, while busy, plays one sweep of about `duration_ms` in 8 frames
    // on the event loop; returns at once with the first frame painted. A sweep asked for while
    // another plays follows it, at the shortest frame time so the band keeps up with the run.
    void play_flow_sweep(int current, int total, int duration_ms = SWEEP_DURATION_MS);
    // How far the images under way are, 0..1: the band's width while no sweep plays.
    void set_flow_within(double fraction);

    bool flow_active() const { return _flow_active; }
    int flow_total() const { return _flow_total; }
    int flow_current() const { return _flow_current; }
    double sweep_progress() const { return _sweep_progress; }
    double flow_within() const { return _flow_within; }
    // The band's width as painted now, 0..1.
    double band_fraction() const { return sweep_running() ? _sweep_progress : _flow_within; }
    // A sweep is playing or waiting to play.
    bool sweep_running() const { return _sweep_frame > 0; }
    // The light passing while the run is quiet: its place 0..1, or negative while none passes.
    double shimmer() const { return _shimmer; }
    bool shimmer_running() const { return _shimmer >= 0.0; }

  Q_SIGNALS:
    // The last sweep asked for has ended (played out, or cut short by leaving the busy look).
    void sweeps_finished();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void start_sweep();
    void next_sweep_frame();
    void end_sweeps();
    // Something was reported: the light stops and the quiet time starts again.
    void note_report();
    void next_shimmer_frame();

    bool _flow_active = false;
    int _flow_total = 0;
    int _flow_current = 0;
    double _sweep_progress = 0.0;
    double _flow_within = 0.0;
    int _sweep_frame = 0;     // frame of the sweep now playing, 1..SWEEP_FRAMES; 0: none
    int _sweeps_waiting = 0;  // sweeps asked for behind the one playing
    int _sweep_frame_ms = 0;
    QTimer* _sweep_timer = nullptr;
    double _shimmer = -1.0;
    QTimer* _quiet_timer = nullptr;
    QTimer* _shimmer_timer = nullptr;
};
