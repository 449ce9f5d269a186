#pragma once

// The settings page's live stamp preview: the image as the conversion frames it, the stamps on
// it and the 6 x 6 placement grid. A press places the nearer stamp, a drag moves it; the owner
// hears every step through one callback and commits on release.

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class SettingsStampPreview : public QWidget {
    Q_OBJECT

  public:
    // (action "press" / "move" / "release", target "text" / "logo", x, y in 0..1)
    using PositionCallback = std::function<void(const QString&, const QString&, double, double)>;

    static constexpr double TEXT_GRAB_WIDTH = 62.0;
    static constexpr double LOGO_GRAB_WIDTH = 64.0;
    static constexpr double GRAB_HEIGHT = 30.0;
    static constexpr int CONTENT_INSET = 10;

    explicit SettingsStampPreview(PositionCallback on_position_changed, QWidget* parent = nullptr);

    void set_theme(const QString& theme_name);
    void set_stamp_state(bool text_enabled, bool logo_enabled, const QPointF& text_position,
                         const QPointF& logo_position);
    void set_images(const QImage& base, const QImage& overlay = QImage());

    // The image area for the current size and base image; null when the widget has no room.
    QRectF _target_rect() const;
    QPointF _target_center_point(const QPointF& position) const;
    std::optional<QPointF> _normalized_from_point(const QPointF& point) const;
    // The stamp a press at `point` takes, and whether it was grabbed by its grab area.
    struct Pick {
        QString target;
        bool grabbed = false;
    };
    std::optional<Pick> _pick_target(const QPointF& point) const;

    QString _theme_name = QStringLiteral("dark");
    QImage _base_image;
    QImage _overlay_image;
    QRectF _image_rect;
    PositionCallback _on_position_changed;
    QString _drag_target;  // empty while idle
    QPointF _drag_offset;
    bool _text_enabled = false;
    bool _logo_enabled = false;
    QPointF _text_position;
    QPointF _logo_position;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    // The stored area of the last paint, or the computed one before the first paint.
    QRectF image_area() const;
    void send(const QString& action, const QPointF& point);
};
