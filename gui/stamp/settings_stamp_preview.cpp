/*
 * Draws an image with a 6 x 6 grid over it and turns left-button presses, moves and releases into
 * normalized stamp positions. The setters store what they are given and request a repaint.
 * Painting records the image rectangle it used, and hit testing and coordinate conversion read
 * that record, so the pointer maps to what is on screen. A press picks a target and a grab offset,
 * moves and the release reuse both, and the release clears them. Dragging does not change the
 * positions stored here: the owner has to pass them back through set_stamp_state before the next
 * press can find the stamp in its new place.
 */
#include "stamp/settings_stamp_preview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/theme_palette.h"

namespace {

// The comparison is written so that a NaN fails it. std::clamp would hand a NaN through, since
// both of its comparisons would be false.
double clamp01(double v) {
    return v > 0.0 ? std::min(v, 1.0) : 0.0;  // a NaN becomes 0
}

QPointF clamped(const QPointF& p) {
    return {clamp01(p.x()), clamp01(p.y())};
}

// Centres of the first and the last grid cell, where the stamps sit before anything is known.
const QPointF FIRST_CELL_CENTRE(1.0 / 12, 1.0 / 12);
// A cell is 1/6 wide, so the sixth one runs from 10/12 to 12/12 and its centre is 11/12.
const QPointF LAST_CELL_CENTRE(11.0 / 12, 11.0 / 12);

}  // namespace

SettingsStampPreview::SettingsStampPreview(PositionCallback on_position_changed, QWidget* parent)
    : QWidget(parent),
      _on_position_changed(std::move(on_position_changed)),
      _text_position(LAST_CELL_CENTRE),
      _logo_position(FIRST_CELL_CENTRE) {
    setMinimumSize(560, 520);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCursor(Qt::PointingHandCursor);
    // Without tracking, move events arrive only while a button is held, which is all a drag needs.
    setMouseTracking(false);
}

void SettingsStampPreview::set_theme(const QString& theme_name) {
    // An unknown name falls back here, so paintEvent looks up its palette with a known theme.
    _theme_name = THEMES.contains(theme_name) ? theme_name : DEFAULT_THEME_NAME;
    update();
}

void SettingsStampPreview::set_stamp_state(bool text_enabled, bool logo_enabled,
                                           const QPointF& text_position,
                                           const QPointF& logo_position) {
    _text_enabled = text_enabled;
    _logo_enabled = logo_enabled;
    _text_position = clamped(text_position);
    _logo_position = clamped(logo_position);
    update();
}

void SettingsStampPreview::set_images(const QImage& base, const QImage& overlay) {
    // copy() is deep, so later writes to the caller's pixels cannot change what is painted.
    _base_image = base.copy();
    _overlay_image = overlay.isNull() ? QImage() : overlay.copy();
    update();
}

// Fits the base image, or a 4:3 placeholder, into the inset content area and centres it. At 560 x
// 520 the content is 540 x 500; for 4:3 the scale is min(135, 166.7) = 135, which gives 540 x 405
// at (10, 57.5).
QRectF SettingsStampPreview::_target_rect() const {
    const QRectF content =
        QRectF(rect()).adjusted(CONTENT_INSET, CONTENT_INSET, -CONTENT_INSET, -CONTENT_INSET);
    if (content.width() <= 0 || content.height() <= 0) {
        return {};
    }
    double source_w = 4;
    double source_h = 3;
    if (!_base_image.isNull()) {
        source_w = std::max(1, _base_image.width());
        source_h = std::max(1, _base_image.height());
    }
    const double scale = std::min(content.width() / source_w, content.height() / source_h);
    const double w = source_w * scale;
    const double h = source_h * scale;
    return {content.x() + (content.width() - w) / 2.0, content.y() + (content.height() - h) / 2.0,
            w, h};
}

// Between a resize or a new base image and the next paint this is still the old area, which
// matches what the user sees and clicks.
QRectF SettingsStampPreview::image_area() const {
    return _image_rect.isNull() ? _target_rect() : _image_rect;
}

QPointF SettingsStampPreview::_target_center_point(const QPointF& position) const {
    const QRectF area = image_area();
    if (area.isNull()) {
        return {};
    }
    return {area.x() + area.width() * position.x(), area.y() + area.height() * position.y()};
}

// Points outside the area are pulled to its edge, so a drag that leaves the image keeps reporting.
// With an area starting at x = 10 and 540 wide, x = 280 gives 0.5 and x = 700 gives 1.0. Only a
// null area gives no result.
std::optional<QPointF> SettingsStampPreview::_normalized_from_point(const QPointF& point) const {
    const QRectF area = image_area();
    if (area.isNull()) {
        return std::nullopt;
    }
    const double x = std::clamp(point.x(), area.left(), area.right());
    const double y = std::clamp(point.y(), area.top(), area.bottom());
    const double nx = area.width() > 0 ? (x - area.left()) / area.width() : 0.0;
    const double ny = area.height() > 0 ? (y - area.top()) / area.height() : 0.0;
    return QPointF(clamp01(nx), clamp01(ny));
}

std::optional<SettingsStampPreview::Pick> SettingsStampPreview::_pick_target(
    const QPointF& point) const {
    const QRectF area = image_area();
    // The edge counts as inside, which QRectF::contains does not promise for the far edges.
    if (area.isNull() || point.x() < area.left() || point.x() > area.right() ||
        point.y() < area.top() || point.y() > area.bottom()) {
        return std::nullopt;
    }
    struct Candidate {
        QString name;
        QPointF centre;
        double grab_width;
    };
    QList<Candidate> candidates;
    if (_text_enabled) {
        candidates.append(
            {QStringLiteral("text"), _target_center_point(_text_position), TEXT_GRAB_WIDTH});
    }
    if (_logo_enabled) {
        candidates.append(
            {QStringLiteral("logo"), _target_center_point(_logo_position), LOGO_GRAB_WIDTH});
    }
    if (candidates.isEmpty()) {
        return std::nullopt;
    }
    // Grab areas are tried before distances, text first, so text wins where the two overlap. Their
    // size is in widget pixels and does not follow the image scale: a text centre at (200, 100) is
    // grabbed from x 169 to 231 and y 85 to 115.
    for (const Candidate& c : candidates) {
        const QRectF grab(c.centre.x() - c.grab_width / 2.0, c.centre.y() - GRAB_HEIGHT / 2.0,
                          c.grab_width, GRAB_HEIGHT);
        if (point.x() >= grab.left() && point.x() <= grab.right() && point.y() >= grab.top() &&
            point.y() <= grab.bottom()) {
            return Pick{c.name, true};
        }
    }
    if (candidates.size() == 1) {
        return Pick{candidates.front().name, false};
    }
    const auto distance = [&point](const QPointF& c) {
        const QPointF d = point - c;
        return d.x() * d.x() + d.y() * d.y();
    };
    // Squared distances are enough for a comparison. The strict test leaves a tie with the text
    // stamp at index 0.
    const bool logo_nearer = distance(candidates[1].centre) < distance(candidates[0].centre);
    return Pick{candidates[logo_nearer ? 1 : 0].name, false};
}

void SettingsStampPreview::send(const QString& action, const QPointF& point) {
    const std::optional<QPointF> position = _normalized_from_point(point);
    if (position && _on_position_changed) {
        _on_position_changed(action, _drag_target, position->x(), position->y());
    }
}

void SettingsStampPreview::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPointF point = event->position();
        const std::optional<Pick> pick = _pick_target(point);
        // Without a callback no target is set, so the moves and the release that follow stay
        // silent too.
        if (pick && _on_position_changed) {
            _drag_target = pick->target;
            const QPointF& centre =
                pick->target == QLatin1String("logo") ? _logo_position : _text_position;
            // A grabbed stamp keeps its distance to the pointer: taken 5 pixels right of its
            // centre, it does not jump by 5. A press outside the grab area has no offset, so the
            // stamp's centre goes to the pointer.
            _drag_offset = pick->grabbed ? point - _target_center_point(centre) : QPointF(0, 0);
            send(QStringLiteral("press"), point - _drag_offset);
        }
    }
    QWidget::mousePressEvent(event);
}

void SettingsStampPreview::mouseMoveEvent(QMouseEvent* event) {
    // Move events carry no single triggering button, so the held buttons are tested. The target
    // check skips drags whose press picked nothing.
    if ((event->buttons() & Qt::LeftButton) && !_drag_target.isEmpty()) {
        send(QStringLiteral("move"), event->position() - _drag_offset);
    }
    QWidget::mouseMoveEvent(event);
}

void SettingsStampPreview::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (!_drag_target.isEmpty()) {
            // This has to precede the clearing below, because send reads _drag_target.
            send(QStringLiteral("release"), event->position() - _drag_offset);
        }
        _drag_target.clear();
        _drag_offset = QPointF(0, 0);
    }
    QWidget::mouseReleaseEvent(event);
}

void SettingsStampPreview::paintEvent(QPaintEvent*) {
    const ThemePalette& palette = theme_palette(_theme_name);
    const auto colour = [&palette](const char* key) { return palette.value(QLatin1String(key)); };

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);

    painter.setPen(QPen(colour("preview_border"), 1));
    painter.setBrush(colour("preview_bg"));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

    // Stored before the null check, so a widget without room also drops the area of an earlier
    // paint.
    _image_rect = _target_rect();
    if (_image_rect.isNull()) {
        return;
    }
    const QRectF& area = _image_rect;
    painter.setPen(QPen(colour("group_border"), 1));
    painter.setBrush(colour("panel_bg"));
    painter.drawRoundedRect(area, 8, 8);

    if (!_base_image.isNull()) {
        const QSize box(static_cast<int>(area.width()), static_cast<int>(area.height()));
        const QImage scaled =
            _base_image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Truncating the box and keeping the aspect ratio can leave the scaled image slightly
        // smaller than the area, so it is centred again.
        const QPoint at(static_cast<int>(area.x() + (area.width() - scaled.width()) / 2.0),
                        static_cast<int>(area.y() + (area.height() - scaled.height()) / 2.0));
        painter.drawImage(at, scaled);
        if (!_overlay_image.isNull()) {
            // Drawn at the same point and fitted to the same size as the base, so the stamps line
            // up when both images share their proportions.
            painter.drawImage(at, _overlay_image.scaled(scaled.size(), Qt::KeepAspectRatio,
                                                        Qt::SmoothTransformation));
        }
    } else {
        painter.setPen(colour("subtle_text"));
        painter.drawText(area, Qt::AlignCenter,
                         QStringLiteral("画像を選択すると、ここで位置とスタンプを確認できます。"));
    }

    QPen grid(colour("group_border"), 1);
    grid.setCosmetic(true);
    painter.setPen(grid);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area.adjusted(0.5, 0.5, -0.5, -0.5));
    // Only the five inner lines are drawn here; the outline comes from drawRect. An area 540 wide
    // starting at x = 10 gets lines at 100, 190, 280, 370 and 460.
    for (int i = 1; i <= 5; ++i) {
        const double x = area.left() + area.width() * i / 6.0;
        const double y = area.top() + area.height() * i / 6.0;
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }
}
