/*
 * Draws a push button's busy look and drives it from three timers. Progress calls store counts and
 * fractions; a finished step starts a sweep whose frames advance on one timer, while a second
 * timer measures silence and hands over to a third that moves a soft light. Reports, sweep frames
 * and changes of the busy state go through note_report, which stops the light and restarts the
 * silence clock. Painting reads the stored state through band_fraction and _shimmer, so a state
 * change must be followed by update or repaint to be seen.
 */
#include "ui/busy_flow_button.h"

#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QVariant>
#include <algorithm>

namespace {

constexpr double CORNER_RADIUS = 8.0;
constexpr int INSET = 4;

}  // namespace

FlowColors flow_colors_for_theme(const QString& theme_name) {
    if (theme_name.isEmpty() || theme_name == QStringLiteral("dark")) {
        // The fourth number is the alpha: at 42 of 255 the overlay only tints the button face,
        // while the text at 255 is fully opaque.
        return {QColor(68, 118, 214, 42), QColor(71, 125, 227, 132), QColor(120, 200, 255, 210),
                QColor(222, 241, 255, 255)};
    }
    return {QColor(255, 147, 108, 36), QColor(255, 145, 104, 126), QColor(255, 134, 92, 210),
            QColor(83, 48, 34, 255)};
}

void paint_flow_overlay(QPainter& painter, const QRect& button_rect, double sweep,
                        const FlowColors& colors, const QString& text, double shimmer) {
    const QRectF inset = QRectF(button_rect).adjusted(INSET, INSET, -INSET, -INSET);
    // With 4 pixels taken from each side, a button 8 pixels wide or less leaves nothing to paint.
    if (inset.isEmpty()) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The clip cuts off whatever reaches past the inset, which the passing light relies on at both
    // ends of its way.
    painter.setClipRect(inset);

    // Without this the fills below would be stroked with the pen the caller left set.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.overlay);
    painter.drawRoundedRect(inset, CORNER_RADIUS, CORNER_RADIUS);

    sweep = std::clamp(sweep, 0.0, 1.0);
    if (sweep > 0.0) {
        const double band_width = inset.width() * sweep;
        const QRectF band(inset.left(), inset.top(), band_width, inset.height());
        QColor softened_peak = colors.band_peak;
        // The band is held back before its front: a peak alpha of 210 becomes 151 at three
        // quarters of the width, then rises to the full 210 at the edge.
        softened_peak.setAlpha(static_cast<int>(colors.band_peak.alpha() * 0.72));
        QLinearGradient band_gradient(band.left(), 0.0, band.right(), 0.0);
        band_gradient.setColorAt(0.0, colors.band_start);
        band_gradient.setColorAt(0.75, softened_peak);
        band_gradient.setColorAt(1.0, colors.band_peak);
        painter.setBrush(band_gradient);
        painter.drawRoundedRect(band, CORNER_RADIUS, CORNER_RADIUS);

        // A short glint riding the band's front edge, so a step forward reads as motion even
        // when the band is already wide.
        const double front = band.right();
        // The glint reaches 7% of the inset to each side of the front, but at least 20 pixels. On
        // an inset 400 wide that is 28; while the band is only 10 wide the second limit lowers it
        // to 20.
        const double half_width =
            std::min(std::max(20.0, inset.width() * 0.07), std::max(20.0, band_width));
        // Both ends are held inside the inset, so at full sweep the right half is dropped and the
        // gradient is squeezed into the left half, its brightest point moving off the front.
        const double glint_left = std::max(inset.left(), front - half_width);
        const double glint_right = std::min(inset.right(), front + half_width);
        if (glint_right > glint_left) {
            const QRectF glint(glint_left, inset.top(), glint_right - glint_left, inset.height());
            QLinearGradient glint_gradient(glint.left(), 0.0, glint.right(), 0.0);
            glint_gradient.setColorAt(0.0, QColor(255, 255, 255, 0));
            glint_gradient.setColorAt(0.5, QColor(255, 255, 255, 170));
            glint_gradient.setColorAt(1.0, QColor(255, 255, 255, 0));
            painter.setBrush(glint_gradient);
            painter.drawRoundedRect(glint, CORNER_RADIUS, CORNER_RADIUS);
        }
    }

    // Zero counts as a running light, so only a negative value skips it. At 0 the centre lies on
    // the left edge and half of the light is clipped away.
    if (shimmer >= 0.0) {
        // Softer and wider than the glint, so it reads as "still working", not as a step.
        const double centre = inset.left() + inset.width() * std::min(shimmer, 1.0);
        const double half_width = std::max(24.0, inset.width() * 0.09);
        const QRectF light(centre - half_width, inset.top(), 2.0 * half_width, inset.height());
        QLinearGradient light_gradient(light.left(), 0.0, light.right(), 0.0);
        light_gradient.setColorAt(0.0, QColor(255, 255, 255, 0));
        light_gradient.setColorAt(0.5, QColor(255, 255, 255, 96));
        light_gradient.setColorAt(1.0, QColor(255, 255, 255, 0));
        painter.setBrush(light_gradient);
        painter.drawRect(light);
    }

    QColor outline = colors.band_peak;
    outline.setAlpha(120);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(outline, 2.0));
    painter.drawRoundedRect(inset, CORNER_RADIUS, CORNER_RADIUS);

    // The run disables the button, and the style's disabled text would vanish under the
    // overlay; the count is drawn again in a colour meant for it.
    painter.setPen(colors.text);
    painter.drawText(inset, Qt::AlignCenter, text);
    painter.restore();
}

BusyFlowButton::BusyFlowButton(const QString& text, QWidget* parent) : BusyFlowButton(parent) {
    setText(text);
}

BusyFlowButton::BusyFlowButton(QWidget* parent)
    : QPushButton(parent),
      _sweep_timer(new QTimer(this)),
      _quiet_timer(new QTimer(this)),
      _shimmer_timer(new QTimer(this)) {
    // Frames are as short as 8 ms, where a coarser timer would make the motion uneven.
    _sweep_timer->setTimerType(Qt::PreciseTimer);
    connect(_sweep_timer, &QTimer::timeout, this, &BusyFlowButton::next_sweep_frame);
    _quiet_timer->setSingleShot(true);
    _quiet_timer->setInterval(QUIET_BEFORE_SHIMMER_MS);
    connect(_quiet_timer, &QTimer::timeout, this, [this] {
        // The busy look may have ended by the time this fires, and the light must not start on an
        // idle button.
        if (!_flow_active) return;
        _shimmer = 0.0;
        _shimmer_timer->start(SHIMMER_FRAME_MS);
        update();
    });
    connect(_shimmer_timer, &QTimer::timeout, this, &BusyFlowButton::next_shimmer_frame);
}

// A repeated call with the same state and total changes nothing, so counts and running sweeps
// survive it. A new total while busy starts over from zero. The progress is cleared before
// end_sweeps runs, which therefore skips its immediate repaint and leaves the drawing to update.
void BusyFlowButton::set_flow_active(bool active, int total) {
    total = std::max(0, total);
    if (active == _flow_active && total == _flow_total) {
        return;
    }
    _flow_active = active;
    _flow_total = total;
    _flow_current = 0;
    _sweep_progress = 0.0;
    _flow_within = 0.0;
    update();
    end_sweeps();
    note_report();
}

void BusyFlowButton::set_flow_progress(int current, int total) {
    total = std::max(0, total);
    // A total of 0 sets no upper limit: 12 of 10 is stored as 10, but 12 of 0 stays 12.
    current = total > 0 ? std::clamp(current, 0, total) : std::max(0, current);
    // Compared before the fields are overwritten; an unchanged report does not count as news and
    // lets the silence run on.
    if (current != _flow_current || total != _flow_total) note_report();
    _flow_total = total;
    _flow_current = current;
    update();
}

void BusyFlowButton::play_flow_sweep(int current, int total, int duration_ms) {
    // The counts are recorded even when the button is not busy and no sweep will play.
    set_flow_progress(current, total);
    if (!_flow_active) {
        return;
    }
    // Integer division: 140 ms over 8 frames gives 17 ms each, and durations below 72 ms end up at
    // the minimum of 8.
    _sweep_frame_ms = std::max(SWEEP_MIN_FRAME_MS, duration_ms / SWEEP_FRAMES);
    if (sweep_running()) {
        ++_sweeps_waiting;
        // The sweep now playing is hurried too, so that the waiting one gets its turn sooner.
        _sweep_timer->setInterval(SWEEP_MIN_FRAME_MS);
        return;
    }
    start_sweep();
}

void BusyFlowButton::set_flow_within(double fraction) {
    fraction = _flow_active ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    if (fraction == _flow_within) {
        return;
    }
    _flow_within = fraction;
    note_report();
    // During a sweep the band shows the sweep instead, and the new fraction appears when
    // end_sweeps repaints.
    if (!sweep_running()) {
        update();
    }
}

void BusyFlowButton::start_sweep() {
    // A frame above 0 is what marks a sweep as running, so it has to be set before the repaint, or
    // band_fraction would return the resting width.
    _sweep_frame = 1;
    _sweep_progress = 1.0 / SWEEP_FRAMES;
    _sweep_timer->start(_sweeps_waiting > 0 ? SWEEP_MIN_FRAME_MS : _sweep_frame_ms);
    repaint();
}

void BusyFlowButton::next_sweep_frame() {
    note_report();  // a sweep is motion enough
    if (_sweep_frame < SWEEP_FRAMES) {
        ++_sweep_frame;
        _sweep_progress = static_cast<double>(_sweep_frame) / SWEEP_FRAMES;
        repaint();
        return;
    }
    // The band has stood at full width for one frame; it comes to rest, or the next one starts.
    if (_sweeps_waiting > 0) {
        // Lowered before start_sweep looks at it: with one sweep waiting the count is 0 by then,
        // and that sweep plays at _sweep_frame_ms instead of the minimum.
        --_sweeps_waiting;
        start_sweep();
        return;
    }
    end_sweeps();
}

void BusyFlowButton::end_sweeps() {
    // Read before the frame is reset, since afterwards nothing tells whether a sweep was cut off.
    // The signal goes out last, so its receivers find the sweep state already cleared.
    const bool was_running = sweep_running();
    _sweep_timer->stop();
    _sweep_frame = 0;
    _sweeps_waiting = 0;
    if (_sweep_progress != 0.0) {
        _sweep_progress = 0.0;
        repaint();
    }
    if (was_running) {
        Q_EMIT sweeps_finished();
    }
}

void BusyFlowButton::note_report() {
    _shimmer_timer->stop();
    if (_shimmer >= 0.0) {
        _shimmer = -1.0;
        update();
    }
    if (_flow_active) {
        _quiet_timer->start();
    } else {
        _quiet_timer->stop();
    }
}

void BusyFlowButton::next_shimmer_frame() {
    if (!_flow_active) {
        note_report();
        return;
    }
    // One tick moves the light by 40/1400, about 0.029 of the width, so a pass takes about 35
    // ticks before it starts again at the left.
    _shimmer += static_cast<double>(SHIMMER_FRAME_MS) / SHIMMER_PASS_MS;
    if (_shimmer > 1.0) _shimmer = 0.0;
    update();
}

void BusyFlowButton::paintEvent(QPaintEvent* event) {
    // The style paints the normal button first; the overlay is translucent and needs that face
    // beneath it.
    QPushButton::paintEvent(event);
    if (!_flow_active) {
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    paint_flow_overlay(painter, rect(), band_fraction(),
                       flow_colors_for_theme(property("flowThemeName").toString()), text(),
                       _shimmer);
}
