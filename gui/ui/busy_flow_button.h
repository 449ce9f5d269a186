#pragma once

#include <QColor>
#include <QPushButton>

class QPainter;
class QRect;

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
// `text` over a button face that fills `button_rect`. Kept apart from the widget so the geometry
// can be checked on a plain image.
void paint_flow_overlay(QPainter& painter, const QRect& button_rect, double sweep,
                        const FlowColors& colors, const QString& text);

// The convert button: while a run is busy it carries a tinted overlay and a band that sweeps
// across once per finished image. Its colours follow the dynamic property "flowThemeName".
class BusyFlowButton : public QPushButton {
    Q_OBJECT

  public:
    static constexpr int SWEEP_FRAMES = 8;
    static constexpr int SWEEP_DURATION_MS = 140;
    static constexpr int SWEEP_MIN_FRAME_MS = 8;

    explicit BusyFlowButton(const QString& text, QWidget* parent = nullptr);
    explicit BusyFlowButton(QWidget* parent = nullptr);

    void set_flow_active(bool active, int total = 0);
    void set_flow_progress(int current, int total);
    // Records the progress, then, while busy, blocks for about `duration_ms` playing one sweep;
    // pending events run between its frames.
    void play_flow_sweep(int current, int total, int duration_ms = SWEEP_DURATION_MS);

    bool flow_active() const { return _flow_active; }
    int flow_total() const { return _flow_total; }
    int flow_current() const { return _flow_current; }
    double sweep_progress() const { return _sweep_progress; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool _flow_active = false;
    int _flow_total = 0;
    int _flow_current = 0;
    double _sweep_progress = 0.0;
};
