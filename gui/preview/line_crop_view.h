#pragma once

#include <QColor>
#include <QGraphicsView>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <array>
#include <functional>
#include <optional>

class QGraphicsLineItem;
class QGraphicsPixmapItem;
class QGraphicsRectItem;
class QLabel;

// The large preview: one image fitted into the view, an optional stamp overlay and stamp grid,
// and while trimming a crop editor whose four lines and four corners are dragged with the left
// button. Outside trimming, holding the left button (or the C key while the view has the focus) shows the picture before conversion in place of
// the output, and a double-click switches between the fitted view and one image pixel per device
// pixel, where dragging pans. Scene units are pixels of the shown image. The view knows nothing of files; whoever
// shows an image hands it over and reads the rectangle back.
class LineCropView : public QGraphicsView {
    Q_OBJECT

  public:
    // Receives every crop change made with the mouse, already rounded and clamped.
    using CropChanged = std::function<void(const QRect&)>;

    // What the mouse can grab: the four crop lines and the four corner handles.
    enum class Element { None, L, R, T, B, TL, TR, BL, BR };

    explicit LineCropView(CropChanged on_crop_changed, QWidget* parent = nullptr);

    // A null image returns to the empty view. Without `initial_crop` the whole image is the crop.
    // The first image, and any with `force_fit`, is fitted on the next turn of the event loop;
    // a later one takes the largest size inside the box its predecessor filled on screen.
    // Never reports through the callback. With a `logical_size` other than the image's, the
    // picture is a reduced stand-in for an image of that size: it is drawn stretched to it, and
    // the crop and the view work in that size's pixels.
    // The view keeps shared copies of the images, so they must own their pixels.
    void set_image(const QImage& image, const QImage& overlay = QImage(), bool force_fit = false,
                   const std::optional<QRect>& initial_crop = std::nullopt,
                   const QSize& logical_size = QSize());
    // Replaces only the stamp overlay (a null image removes it); the image, crop and zoom stay.
    void set_overlay(const QImage& overlay);
    // Clamped to the image; ignored while no image is shown.
    void set_crop(int x, int y, int w, int h, bool emit = true);
    // The crop edges rounded (halves to even) and clamped.
    QRect crop_rect() const;
    // The crop frame as drawn, rounded and clamped; equal to crop_rect() whenever it is reachable.
    QRect live_crop_rect() const;
    int image_width() const { return _image_width; }
    int image_height() const { return _image_height; }
    bool has_image() const { return _image_width > 0 && _image_height > 0; }

    void set_trim_enabled(bool on);
    bool trim_enabled() const { return _trimming; }
    void set_stamp_grid(bool enabled);
    bool stamp_grid_enabled() const { return _stamp_grid; }

    void refit_scene();
    void schedule_refit_scene();
    bool refit_pending() const { return _refit_pending; }
    void apply_shell_background();

    // The picture before conversion, at the shown image's size, shown while the left button is held
    // outside trimming; a null image (or one of another size) leaves nothing to compare. A new
    // image drops it.
    void set_compare_image(const QImage& source);
    bool can_compare() const;
    // Whether the picture before conversion is the one on screen now.
    bool showing_source() const { return _showing_source; }
    // The output as the encoder gives it back (at the chosen quality), for the shown image: shown
    // in place of the prepared picture until the next image, turn or stamp change. One of another
    // size, or a null image, shows the prepared picture.
    void set_encoded_image(const QImage& encoded);
    bool showing_encoded() const;
    // The compare key held down elsewhere in the window: shows the picture before conversion
    // while `on`, when there is one and no trimming is underway.
    void hold_compare(bool on) { _set_showing_source(on); }
    // Whether the image is shown at one image pixel per device pixel rather than fitted.
    bool actual_size() const { return _actual_size; }
    // One image pixel per device pixel, with `scene_pos` kept under the view's centre.
    void show_actual_size(const QPointF& scene_pos);
    // The corner label naming the picture on screen.
    QLabel* compare_label() const { return _compare_label; }

    // What is shown, as shared copies (changing one leaves the view alone); null images when
    // nothing is.
    QImage current_base_qimage() const;
    // The picture before conversion held for comparing; null when there is none.
    QImage current_source_qimage() const;
    QImage current_overlay_qimage() const;

    // The element under a scene point; lines win over nothing, corners over lines.
    Element hit_test(const QPointF& scene_pos) const;
    Element highlighted_element() const { return _highlighted; }
    Element active_element() const { return _active; }
    // Reach of a corner handle, in scene units at the current zoom: 11 screen pixels, at least 6.
    double handle_radius() const;

    // Shell colours; the theme writes them and then calls apply_shell_background().
    QColor normal_background{QStringLiteral("#ffffff")};
    QColor trimming_background{QStringLiteral("#d8dee6")};
    QColor border_color{QStringLiteral("#4c5868")};

    static constexpr int base_width = 6;
    static constexpr int hover_width = 8;
    static constexpr int hit_width = 14;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    void _build_items();
    void _update_crop_items();
    void _update_stamp_grid();
    void _set_crop_items_visible(bool visible);
    void _set_highlight(Element element);
    void _drag_to(Element element, const QPointF& p);
    void _report();
    void _preserve_display_size(const QRectF& previous_on_screen);
    QRectF _image_on_screen() const;
    void _set_showing_source(bool on);
    void _update_compare_label();
    void _update_picture_layers();

    CropChanged _on_crop_changed;

    QImage _base_image;
    QImage _overlay_image;
    int _image_width = 0;
    int _image_height = 0;
    double _left = 0;
    double _top = 0;
    double _right = 0;
    double _bottom = 0;
    Element _active = Element::None;
    Element _highlighted = Element::None;
    bool _trimming = false;
    bool _stamp_grid = false;
    bool _refit_pending = false;
    bool _showing_source = false;
    bool _actual_size = false;
    bool _panning = false;
    QPoint _press_pos;
    QPoint _last_pan_pos;
    QGraphicsPixmapItem* _source_item = nullptr;
    QGraphicsPixmapItem* _encoded_item = nullptr;
    QLabel* _compare_label = nullptr;

    QGraphicsPixmapItem* _pixmap_item = nullptr;
    QGraphicsPixmapItem* _overlay_item = nullptr;
    QGraphicsRectItem* _stamp_grid_frame = nullptr;
    std::array<QGraphicsLineItem*, 10> _stamp_grid_lines{};  // 5 vertical, then 5 horizontal
    std::array<QGraphicsRectItem*, 4> _shading{};            // top, bottom, left, right
    std::array<QGraphicsLineItem*, 10> _guide_lines{};       // 5 vertical, then 5 horizontal
    QGraphicsRectItem* _crop_frame = nullptr;
    std::array<QGraphicsLineItem*, 4> _crop_lines{};  // L, R, T, B
    std::array<QGraphicsLineItem*, 4> _crop_line_cores{};
    std::array<QGraphicsLineItem*, 8> _handle_arms{};  // two per corner: TL, TR, BL, BR
    std::array<QGraphicsLineItem*, 8> _handle_arm_cores{};
};
