/*
 * Shows one picture in a graphics scene with a draggable crop rectangle, and compares it with its
 * source while a button or key is held. Scene units are image pixels, so the crop edges, hit tests
 * and overlay share one coordinate system at any zoom. The four edges are the state behind the
 * crop: dragging or set_crop changes them, _update_crop_items redraws from them, and _report
 * passes the rounded result to the callback. The trimming flag decides whether the mouse edits the
 * crop or compares and pans; the actual-size flag decides whether resizing refits the picture.
 */
#include "preview/line_crop_view.h"

#include <QApplication>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPen>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QTransform>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/preview/crop_geometry.h"

namespace {

// Stacking order, bottom to top: the three pictures, the stamp grid, the shading, guides and
// frame, the crop lines, the corner arms, and last the overlay, which therefore covers the crop
// lines too.
constexpr double Z_IMAGE = 0;
constexpr double Z_ENCODED = 0.5;
constexpr double Z_SOURCE = 1;
constexpr double Z_STAMP_GRID = 8200;
constexpr double Z_SHADING = 9000;
constexpr double Z_GUIDE = 9940;
constexpr double Z_FRAME = 9950;
constexpr double Z_LINE = 10000;
constexpr double Z_LINE_CORE = 10010;
constexpr double Z_ARM = 10050;
constexpr double Z_ARM_CORE = 10060;
constexpr double Z_OVERLAY = 11000;

const QColor STAMP_GRID_COLOR(200, 209, 220, 150);
const QColor SHADING_COLOR(0, 0, 0, 90);
const QColor GUIDE_COLOR(140, 140, 140, 190);
const QColor LINE_COLOR(255, 255, 255, 128);
const QColor LINE_CORE_COLOR(18, 20, 24, 220);
const QColor ARM_COLOR(255, 255, 255, 245);
const QColor ARM_CORE_COLOR(18, 20, 24, 228);

// Widths stay in screen pixels whatever the zoom, so nothing needs redoing when it changes.
QPen cosmetic_pen(const QColor& color, int width) {
    QPen pen(color, width, Qt::SolidLine);
    pen.setCosmetic(true);
    return pen;
}

// Adds an item that takes no mouse input, since the view does its own hit testing. The scene owns
// the item from here on; the returned pointer is just for later changes.
template <typename Item>
Item* add_item(QGraphicsScene* scene, Item* item, double z) {
    item->setZValue(z);
    item->setAcceptedMouseButtons(Qt::NoButton);
    item->setAcceptHoverEvents(false);
    scene->addItem(item);
    return item;
}

QGraphicsLineItem* add_line(QGraphicsScene* scene, const QPen& pen, double z) {
    auto* item = add_item(scene, new QGraphicsLineItem(), z);
    item->setPen(pen);
    return item;
}

double round_half_even(double value) {
    return std::nearbyint(value);
}

QString hex_colour(const QColor& color) {
    return color.name(QColor::HexRgb).toLower();
}

using Element = LineCropView::Element;

// The order of both arrays is relied on elsewhere: CORNERS matches the corner boxes and distances
// in hit_test and the pairs of handle arms, LINES matches the indices of _crop_lines.
constexpr std::array<Element, 4> CORNERS = {Element::TL, Element::TR, Element::BL, Element::BR};
constexpr std::array<Element, 4> LINES = {Element::L, Element::R, Element::T, Element::B};

// Gives -1 for a corner or None, which equals no array index, so _set_highlight then leaves every
// line in its plain state.
int line_index(Element e) {
    for (int i = 0; i < 4; ++i) {
        if (LINES[i] == e) return i;
    }
    return -1;
}

int corner_index(Element e) {
    for (int i = 0; i < 4; ++i) {
        if (CORNERS[i] == e) return i;
    }
    return -1;
}

}  // namespace

LineCropView::LineCropView(CropChanged on_crop_changed, QWidget* parent)
    : QGraphicsView(parent), _on_crop_changed(std::move(on_crop_changed)) {
    // A view does not own the scene it is given; the parent argument is what ties the scene's
    // lifetime to this view.
    setScene(new QGraphicsScene(this));
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setCacheMode(QGraphicsView::CacheNone);
    setAlignment(Qt::AlignCenter);
    setContentsMargins(0, 0, 0, 0);
    setViewportMargins(0, 0, 0, 0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setDragMode(QGraphicsView::NoDrag);
    setTransformationAnchor(QGraphicsView::AnchorViewCenter);
    setResizeAnchor(QGraphicsView::AnchorViewCenter);
    // Has to come before the visibility calls below, which go through the item pointers it fills
    // in.
    _build_items();
    // A child widget of the viewport rather than a scene item, so zooming does not scale it. It
    // lets mouse events through, so a press on the label still reaches the picture.
    _compare_label = new QLabel(viewport());
    _compare_label->setObjectName(QStringLiteral("preview_compare_label"));
    _compare_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    _compare_label->setStyleSheet(QStringLiteral(
        "background-color: rgba(24, 28, 34, 170); color: #ffffff; border: none;"
        " border-radius: 4px; padding: 2px 7px;"));
    _compare_label->hide();
    _set_crop_items_visible(false);
    _stamp_grid_frame->setVisible(false);
    for (auto* line : _stamp_grid_lines) line->setVisible(false);
    apply_shell_background();
}

// Makes every scene item once. Afterwards the other methods change just pixmaps, geometry, pens
// and visibility, so the pointers stay valid as long as the scene lives.
void LineCropView::_build_items() {
    QGraphicsScene* s = scene();
    _pixmap_item = add_item(s, new QGraphicsPixmapItem(), Z_IMAGE);
    _pixmap_item->setTransformationMode(Qt::SmoothTransformation);
    _encoded_item = add_item(s, new QGraphicsPixmapItem(), Z_ENCODED);
    _encoded_item->setTransformationMode(Qt::SmoothTransformation);
    _encoded_item->setVisible(false);
    _source_item = add_item(s, new QGraphicsPixmapItem(), Z_SOURCE);
    _source_item->setTransformationMode(Qt::SmoothTransformation);
    _source_item->setVisible(false);

    const QPen grid_pen = cosmetic_pen(STAMP_GRID_COLOR, 1);
    _stamp_grid_frame = add_item(s, new QGraphicsRectItem(), Z_STAMP_GRID);
    _stamp_grid_frame->setPen(grid_pen);
    _stamp_grid_frame->setBrush(Qt::NoBrush);
    for (auto*& line : _stamp_grid_lines) line = add_line(s, grid_pen, Z_STAMP_GRID);

    for (auto*& shade : _shading) {
        shade = add_item(s, new QGraphicsRectItem(), Z_SHADING);
        shade->setPen(Qt::NoPen);
        shade->setBrush(SHADING_COLOR);
    }
    for (auto*& line : _guide_lines) line = add_line(s, cosmetic_pen(GUIDE_COLOR, 1), Z_GUIDE);

    _crop_frame = add_item(s, new QGraphicsRectItem(), Z_FRAME);
    _crop_frame->setPen(cosmetic_pen(LINE_COLOR, 2));
    _crop_frame->setBrush(Qt::NoBrush);

    // Each crop line is a wider translucent light line with a thin dark core on top, so it stays
    // visible on both bright and dark pictures; the handle arms below are built the same way.
    for (int i = 0; i < 4; ++i) {
        _crop_lines[i] = add_line(s, cosmetic_pen(LINE_COLOR, base_width), Z_LINE);
        _crop_line_cores[i] = add_line(s, cosmetic_pen(LINE_CORE_COLOR, 1), Z_LINE_CORE);
    }
    for (int i = 0; i < 8; ++i) {
        _handle_arms[i] = add_line(s, cosmetic_pen(ARM_COLOR, 3), Z_ARM);
        _handle_arm_cores[i] = add_line(s, cosmetic_pen(ARM_CORE_COLOR, 1), Z_ARM_CORE);
    }

    _overlay_item = add_item(s, new QGraphicsPixmapItem(), Z_OVERLAY);
    _overlay_item->setTransformationMode(Qt::SmoothTransformation);
}

// ---- showing images ----

QRectF LineCropView::_image_on_screen() const {
    if (!has_image()) return QRectF();
    // The viewport transform includes scrolling as well as zoom, so this is the place and size in
    // widget coordinates, possibly reaching beyond the visible area.
    return viewportTransform().mapRect(QRectF(0, 0, _image_width, _image_height));
}

void LineCropView::set_image(const QImage& image, const QImage& overlay, bool force_fit,
                             const std::optional<QRect>& initial_crop, const QSize& logical_size) {
    // Both values describe the outgoing image and must be taken before the size fields change,
    // because _image_on_screen computes from them.
    const bool had_image = has_image();
    const QRectF previous_on_screen = _image_on_screen();
    // The picture before conversion and the encoded one belong to the image they came with.
    _source_item->setPixmap(QPixmap());
    _encoded_item->setPixmap(QPixmap());
    _set_showing_source(false);

    // A null image empties the view: pixmaps, kept images, sizes and edges are reset and the
    // decorations hidden. The crop callback is not called.
    if (image.isNull()) {
        _pixmap_item->setPixmap(QPixmap());
        _overlay_item->setPixmap(QPixmap());
        _base_image = QImage();
        _overlay_image = QImage();
        _image_width = 0;
        _image_height = 0;
        scene()->setSceneRect(QRectF());
        _left = _top = _right = _bottom = 0;
        _set_crop_items_visible(false);
        _stamp_grid_frame->setVisible(false);
        for (auto* line : _stamp_grid_lines) line->setVisible(false);
        viewport()->update();
        return;
    }

    // Shared, not copied: a picture in the screen's own form (as the preview work makes them)
    // goes to the pixmap as it is, so a full-size photo costs the window nothing here.
    _base_image = image;
    _pixmap_item->setPixmap(QPixmap::fromImage(image));
    if (!overlay.isNull()) {
        _overlay_image = overlay;
        _overlay_item->setPixmap(QPixmap::fromImage(overlay));
    } else {
        _overlay_image = QImage();
        _overlay_item->setPixmap(QPixmap());
    }
    // A stamp layer may cover only the part of the picture that holds the stamps.
    _overlay_item->setPos(overlay.offset());

    const QPixmap shown = _pixmap_item->pixmap();
    const bool stand_in = logical_size.isValid() && !logical_size.isEmpty() &&
                          logical_size != shown.size();
    _image_width = stand_in ? logical_size.width() : shown.width();
    _image_height = stand_in ? logical_size.height() : shown.height();
    _pixmap_item->setTransform(
        stand_in ? QTransform::fromScale(static_cast<double>(_image_width) / shown.width(),
                                         static_cast<double>(_image_height) / shown.height())
                 : QTransform());
    scene()->setSceneRect(QRectF(0, 0, _image_width, _image_height));

    // Without an initial crop the whole picture is selected. The edges are set without a report,
    // so loading an image does not come back to the owner as a user's change.
    const QRect crop = initial_crop.value_or(QRect(0, 0, _image_width, _image_height));
    set_crop(crop.x(), crop.y(), crop.width(), crop.height(), false);

    // A first image, or a forced fit, is fitted once the event loop runs again; a replacement
    // keeps about the size the previous one had on screen.
    if (force_fit || !had_image) {
        schedule_refit_scene();
    } else if (!previous_on_screen.isNull()) {
        _preserve_display_size(previous_on_screen);
    }

    _set_crop_items_visible(_trimming);
    // The grid depends on the image size, so it is recomputed even while hidden and is right when
    // it is switched on.
    _update_stamp_grid();
    const bool grid = _stamp_grid;
    _stamp_grid_frame->setVisible(grid);
    for (auto* line : _stamp_grid_lines) line->setVisible(grid);
    _update_compare_label();
}

// ---- compare and zoom ----

void LineCropView::set_compare_image(const QImage& source) {
    const bool fits = !source.isNull() && has_image() && source.width() == _image_width &&
                      source.height() == _image_height;
    // Made a pixmap once here, so that holding the button only swaps what is visible.
    _source_item->setPixmap(fits ? QPixmap::fromImage(source) : QPixmap());
    _source_item->setPos(0, 0);
    if (!fits) _set_showing_source(false);
    _update_compare_label();
}

bool LineCropView::can_compare() const {
    return has_image() && !_source_item->pixmap().isNull();
}

void LineCropView::set_encoded_image(const QImage& encoded) {
    const bool fits = !encoded.isNull() && has_image() && encoded.width() == _image_width &&
                      encoded.height() == _image_height;
    _encoded_item->setPixmap(fits ? QPixmap::fromImage(encoded) : QPixmap());
    _encoded_item->setPos(0, 0);
    // Takes effect at once when neither comparing nor trimming; otherwise the pixmap waits, and
    // the layer update at the end of that state brings it up.
    _update_picture_layers();
}

bool LineCropView::showing_encoded() const {
    // For a scene item this is its own visibility flag, so the answer does not depend on whether
    // the window is shown.
    return _encoded_item->isVisible();
}

void LineCropView::_set_showing_source(bool on) {
    // A request to show the source is granted just when there is one to show and trimming is off;
    // switching off works in any state. Callers can therefore ask without checking first.
    on = on && can_compare() && !_trimming;
    _showing_source = on;
    _update_picture_layers();
    _update_compare_label();
}

// One picture at a time: the source while comparing, else the encoded output when it has come
// (its stamp is in its pixels), else the prepared picture with its overlay.
void LineCropView::_update_picture_layers() {
    const bool encoded = !_showing_source && !_trimming && !_encoded_item->pixmap().isNull();
    _source_item->setVisible(_showing_source);
    _encoded_item->setVisible(encoded);
    _overlay_item->setVisible(!_showing_source && !encoded);
    viewport()->update();
}

void LineCropView::_update_compare_label() {
    if (_compare_label == nullptr) return;
    // The label is visible whenever a comparison is possible, not just during one, and its text
    // tells which side is on screen.
    const bool visible = can_compare() && !_trimming;
    _compare_label->setText(_showing_source ? QStringLiteral("元画像") : QStringLiteral("変換後"));
    // The two texts differ in width, so the label is resized after each change.
    _compare_label->adjustSize();
    _compare_label->move(10, 10);
    _compare_label->setVisible(visible);
}

void LineCropView::show_actual_size(const QPointF& scene_pos) {
    if (!has_image()) return;
    resetTransform();
    // Scene units are image pixels; a device pixel is 1/dpr of a logical one.
    const double dpr = std::max(0.01, viewport()->devicePixelRatioF());
    // With a device pixel ratio of 1.5 the scale is about 0.667, so one image pixel covers exactly
    // one device pixel.
    scale(1.0 / dpr, 1.0 / dpr);
    centerOn(scene_pos);
    // From here resizing no longer refits, and a drag pans, until refit_scene clears the flag.
    _actual_size = true;
    viewport()->update();
}

QImage LineCropView::current_base_qimage() const {
    return _base_image;
}

QImage LineCropView::current_source_qimage() const {
    // Converted back from the pixmap on each call, so the cost grows with the picture, and its
    // pixel format may differ from the one handed in.
    return _source_item->pixmap().isNull() ? QImage() : _source_item->pixmap().toImage();
}

QImage LineCropView::current_overlay_qimage() const {
    return _overlay_image;
}

// ---- the crop rectangle ----

void LineCropView::set_crop(int x, int y, int w, int h, bool emit) {
    if (!has_image()) return;
    // Clamped before it is stored, so what is drawn and what is reported start from the same valid
    // rectangle. Edges are kept instead of a width and height, which lets a drag move one side
    // while the other stays.
    const pictorelle::Rect r = pictorelle::clamp_rect(x, y, w, h, _image_width, _image_height);
    _left = r.x;
    _top = r.y;
    _right = r.x + r.w;
    _bottom = r.y + r.h;
    _update_crop_items();
    if (emit) _report();
}

QRect LineCropView::crop_rect() const {
    // The edges can hold fractions after a drag. Position and size are rounded separately: edges
    // 10.4 and 20.6 give x 10 and width 10 (from 10.2) before clamping, so the right side lands on
    // 20, not 21.
    const pictorelle::Rect r = pictorelle::clamp_rect(
        round_half_even(_left), round_half_even(_top), round_half_even(_right - _left),
        round_half_even(_bottom - _top), _image_width, _image_height);
    return QRect(r.x, r.y, r.w, r.h);
}

QRect LineCropView::live_crop_rect() const {
    // Reads the rectangle back from the drawn frame, as _update_crop_items last set it, rather
    // than from the edges.
    const QRectF f = _crop_frame->rect();
    const pictorelle::Rect r = pictorelle::clamp_rect(
        round_half_even(f.x()), round_half_even(f.y()), round_half_even(f.width()),
        round_half_even(f.height()), _image_width, _image_height);
    return QRect(r.x, r.y, r.w, r.h);
}

void LineCropView::_report() {
    if (_on_crop_changed) _on_crop_changed(crop_rect());
}

// Redraws the lines, frame, guides, shading and handles from the four edges. It must follow any
// change to them while an image is shown, or the picture and the reported crop drift apart.
void LineCropView::_update_crop_items() {
    const double W = _image_width;
    const double H = _image_height;
    const double l = _left, t = _top, r = _right, b = _bottom;

    _crop_lines[0]->setLine(l, 0, l, H);
    _crop_lines[1]->setLine(r, 0, r, H);
    _crop_lines[2]->setLine(0, t, W, t);
    _crop_lines[3]->setLine(0, b, W, b);
    for (int i = 0; i < 4; ++i) _crop_line_cores[i]->setLine(_crop_lines[i]->line());

    _crop_frame->setRect(l, t, std::max(0.0, r - l), std::max(0.0, b - t));

    // Guides at each sixth of the whole image, not of the crop. For a width of 600 the verticals
    // stand at 100 to 500 in slots 0 to 4; the horizontals take slots 5 to 9.
    for (int k = 1; k <= 5; ++k) {
        const double x = W * k / 6.0;
        const double y = H * k / 6.0;
        _guide_lines[k - 1]->setLine(x, 0, x, H);
        _guide_lines[k + 4]->setLine(0, y, W, y);
    }

    // Top and bottom span the full width, left and right just the height between them. The four do
    // not overlap, so the translucent shade is not doubled in the corners.
    _shading[0]->setRect(0, 0, W, t);
    _shading[1]->setRect(0, b, W, std::max(0.0, H - b));
    _shading[2]->setRect(0, t, l, std::max(0.0, b - t));
    _shading[3]->setRect(r, t, std::max(0.0, W - r), std::max(0.0, b - t));

    const double radius = handle_radius();
    // Arm length in scene units, shortened for small crops. At scale 1 the radius is 11, which
    // allows 19.8; a crop 40 wide and taller than that limits it to 0.35 * 40 = 14. It does not go
    // below 8.
    const double a = std::min({std::max(10.0, 1.8 * radius), std::max(8.0, 0.35 * (r - l)),
                               std::max(8.0, 0.35 * (b - t))});
    // Two arms a corner, the horizontal one first, in the order of CORNERS; _set_highlight finds
    // the corner of arm i as i / 2.
    const std::array<QLineF, 8> arms = {
        QLineF(l, t, l + a, t), QLineF(l, t, l, t + a),  // TL
        QLineF(r - a, t, r, t), QLineF(r, t, r, t + a),  // TR
        QLineF(l, b, l + a, b), QLineF(l, b - a, l, b),  // BL
        QLineF(r - a, b, r, b), QLineF(r, b - a, r, b),  // BR
    };
    for (int i = 0; i < 8; ++i) {
        _handle_arms[i]->setLine(arms[i]);
        _handle_arm_cores[i]->setLine(arms[i]);
    }
    viewport()->update();
}

void LineCropView::_set_crop_items_visible(bool visible) {
    visible = visible && has_image();
    for (auto* item : _shading) item->setVisible(visible);
    for (auto* item : _guide_lines) item->setVisible(visible);
    _crop_frame->setVisible(visible);
    for (auto* item : _crop_lines) item->setVisible(visible);
    for (auto* item : _crop_line_cores) item->setVisible(visible);
    for (auto* item : _handle_arms) item->setVisible(visible);
    for (auto* item : _handle_arm_cores) item->setVisible(visible);
}

void LineCropView::set_trim_enabled(bool on) {
    // Set first, because the calls below read the flag to choose layers, label and background.
    _trimming = on;
    if (on) {
        _panning = false;
        _set_showing_source(false);
        // Trimming starts from the fitted picture, so that all its edges can be reached. Leaving
        // trimming does not bring the actual size back.
        if (_actual_size) refit_scene();
    }
    _update_picture_layers();
    _update_compare_label();
    apply_shell_background();
    _set_crop_items_visible(on);
    viewport()->update();
}

void LineCropView::set_overlay(const QImage& overlay) {
    if (!has_image()) return;
    // The encoded picture carries the stamp that was; a new one leaves it out of date.
    _encoded_item->setPixmap(QPixmap());
    // Runs after the encoded pixmap is cleared, so the prepared picture and its overlay become the
    // visible layers again unless the source is being shown.
    _update_picture_layers();
    _overlay_image = overlay;
    _overlay_item->setPixmap(overlay.isNull() ? QPixmap() : QPixmap::fromImage(overlay));
    _overlay_item->setPos(overlay.offset());
}

void LineCropView::set_stamp_grid(bool enabled) {
    _stamp_grid = enabled;
    _update_stamp_grid();
    const bool visible = enabled && has_image();
    _stamp_grid_frame->setVisible(visible);
    for (auto* line : _stamp_grid_lines) line->setVisible(visible);
    viewport()->update();
}

void LineCropView::_update_stamp_grid() {
    // One image pixel in from each side, so the grid's outline lies on the picture rather than on
    // its border.
    const QRectF inset = QRectF(0, 0, _image_width, _image_height).adjusted(1, 1, -1, -1);
    _stamp_grid_frame->setRect(inset);
    const double cell_w = inset.width() / pictorelle::STAMP_GRID_COLUMNS;
    const double cell_h = inset.height() / pictorelle::STAMP_GRID_ROWS;
    // Inner lines only, as the frame draws the outer ones. Verticals fill the array from index 0
    // and horizontals from index 5, so more than 6 columns would run into the horizontals' slots.
    for (int k = 1; k < pictorelle::STAMP_GRID_COLUMNS; ++k) {
        const double x = inset.left() + k * cell_w;
        _stamp_grid_lines[k - 1]->setLine(x, inset.top(), x, inset.bottom());
    }
    for (int k = 1; k < pictorelle::STAMP_GRID_ROWS; ++k) {
        const double y = inset.top() + k * cell_h;
        _stamp_grid_lines[k + 4]->setLine(inset.left(), y, inset.right(), y);
    }
}

// ---- fitting ----

void LineCropView::refit_scene() {
    if (!has_image()) return;
    // Fitting ends the actual-size state, so later resizes fit the picture again.
    _actual_size = false;
    resetTransform();
    const QRectF scene_rect(0, 0, _image_width, _image_height);
    const double s = std::clamp(pictorelle::PREVIEW_IMAGE_SCALE, 0.1, 1.0);
    QRectF target = scene_rect;
    if (std::abs(s - 1.0) > 1e-6 * std::max(1.0, std::abs(s))) {
        // Fits a rectangle larger than the picture to leave a margin. With a scale of 0.8 and a
        // width of 1000, 250 is added, and the picture takes 1000 / 1250 = 0.8 of the fitted
        // width. At a scale of 1 this step is skipped.
        const double grow_w = _image_width * (1.0 / s - 1.0);
        const double grow_h = _image_height * (1.0 / s - 1.0);
        target = scene_rect.adjusted(-grow_w / 2, -grow_h / 2, grow_w / 2, grow_h / 2);
    }
    fitInView(target.isNull() ? scene_rect : target, Qt::KeepAspectRatio);
    centerOn(scene_rect.center());
    viewport()->update();
}

void LineCropView::schedule_refit_scene() {
    // Several requests before the event loop runs again collapse into one fit.
    if (_refit_pending) return;
    _refit_pending = true;
    // Runs once control returns to the event loop, so it uses the viewport size of that moment.
    // With this view as context object, the call is dropped if the view is destroyed first.
    QTimer::singleShot(0, this, [this] {
        _refit_pending = false;
        refit_scene();
    });
}

void LineCropView::_preserve_display_size(const QRectF& previous_on_screen) {
    if (previous_on_screen.isNull() || !has_image()) return;
    // Back to scale 1 first, so that the size measured next is the new image's unscaled size and
    // the ratio is the whole scale needed.
    resetTransform();
    const QRectF current = _image_on_screen();
    if (current.isNull() || current.width() <= 0 || current.height() <= 0) return;
    if (previous_on_screen.width() <= 0 || previous_on_screen.height() <= 0) return;
    // The smaller ratio keeps the new picture within the old size. If the old one showed at
    // 500x400 and the new one measures 2000x1000, the ratios are 0.25 and 0.4, and the new one
    // shows at 500x250.
    const double ratio = std::min(previous_on_screen.width() / current.width(),
                                  previous_on_screen.height() / current.height());
    if (ratio <= 0) return;
    scale(ratio, ratio);
    // The new picture is centred; a panned position of the previous one is not carried over.
    centerOn(QPointF(_image_width / 2.0, _image_height / 2.0));
    viewport()->update();
}

void LineCropView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    // A pending fit will use the new size anyway, and at actual size the zoom must survive a
    // resize.
    if (has_image() && !_refit_pending && !_actual_size) refit_scene();
}

void LineCropView::wheelEvent(QWheelEvent* event) {
    // Taken and ignored: the base class would scroll the picture, and an unaccepted event would go
    // on to scroll a parent widget.
    event->accept();
}

// ---- hit testing ----

double LineCropView::handle_radius() const {
    const QTransform t = transform();
    const double m11 = t.m11() == 0 ? 1.0 : std::abs(t.m11());
    const double m22 = t.m22() == 0 ? 1.0 : std::abs(t.m22());
    const double s = std::max(0.01, std::min(m11, m22));
    // Scene units that make up 11 screen pixels, with a floor of 6. At scale 0.25 this gives 44
    // units, still 11 pixels; at scale 2 the floor gives 6 units, which are 12 pixels.
    return std::max(6.0, 11.0 / s);
}

// Takes a scene position and tries corners before lines, since near a corner both lines are within
// reach and would otherwise win. None means that nothing is close enough.
LineCropView::Element LineCropView::hit_test(const QPointF& p) const {
    const QTransform t = transform();
    const double m11 = t.m11() == 0 ? 1.0 : std::abs(t.m11());
    const double m22 = t.m22() == 0 ? 1.0 : std::abs(t.m22());
    const double r = handle_radius();
    // The reach along each axis in scene units. It grows as the picture is shrunk, to stay the
    // same on screen, and does not fall below hit_width when the picture is enlarged.
    const double hx = std::max<double>(hit_width, hit_width / m11);
    const double hy = std::max<double>(hit_width, hit_width / m22);

    const double l = _left, tp = _top, rt = _right, b = _bottom;
    // Each corner box reaches r outward and 1.4 r inward from its corner.
    const std::array<QRectF, 4> boxes = {
        QRectF(QPointF(l - r, tp - r), QPointF(l + 1.4 * r, tp + 1.4 * r)),
        QRectF(QPointF(rt - 1.4 * r, tp - r), QPointF(rt + r, tp + 1.4 * r)),
        QRectF(QPointF(l - r, b - 1.4 * r), QPointF(l + 1.4 * r, b + r)),
        QRectF(QPointF(rt - 1.4 * r, b - 1.4 * r), QPointF(rt + r, b + r)),
    };
    // The first box that holds the point wins, so where boxes overlap on a small crop the order of
    // CORNERS decides. With r = 11 and the left edge at 100, the top-left box runs from 89 to
    // 115.4 across.
    for (int i = 0; i < 4; ++i) {
        const QRectF& box = boxes[i];
        if (p.x() >= box.left() && p.x() <= box.right() && p.y() >= box.top() &&
            p.y() <= box.bottom()) {
            return CORNERS[i];
        }
    }

    const double dl = std::abs(p.x() - l);
    const double dr = std::abs(p.x() - rt);
    const double dt = std::abs(p.y() - tp);
    const double db = std::abs(p.y() - b);

    const std::array<std::pair<double, double>, 4> corner_distances = {
        std::pair{dl, dt}, std::pair{dr, dt}, std::pair{dl, db}, std::pair{dr, db}};
    Element best = Element::None;
    double best_sum = 0;
    // A second chance for corners outside the boxes: both distances must be within reach, and the
    // smallest sum wins. The check for None lets the first candidate in, as best_sum starts at 0.
    for (int i = 0; i < 4; ++i) {
        const auto [dx, dy] = corner_distances[i];
        if (dx <= hx && dy <= hy && (best == Element::None || dx + dy < best_sum)) {
            best = CORNERS[i];
            best_sum = dx + dy;
        }
    }
    if (best != Element::None) return best;

    const std::array<std::pair<double, double>, 4> line_distances = {
        std::pair{dl, hx}, std::pair{dr, hx}, std::pair{dt, hy}, std::pair{db, hy}};
    double best_distance = 0;
    // Distance to a line ignores the other axis, because the lines run across the whole image;
    // they can be grabbed beyond the crop's corners. On a tie the earlier entry of LINES is kept.
    for (int i = 0; i < 4; ++i) {
        const auto [d, limit] = line_distances[i];
        if (d <= limit && (best == Element::None || d < best_distance)) {
            best = LINES[i];
            best_distance = d;
        }
    }
    return best;
}

// ---- highlight and dragging ----

void LineCropView::_set_highlight(Element element) {
    _highlighted = element;
    // At most one of the two indices is valid. A corner thickens just its two arms, a line just
    // itself, and None returns everything to the base widths.
    const int line = line_index(element);
    for (int i = 0; i < 4; ++i) {
        const bool on = i == line;
        _crop_lines[i]->setPen(cosmetic_pen(LINE_COLOR, on ? hover_width : base_width));
        _crop_line_cores[i]->setPen(cosmetic_pen(LINE_CORE_COLOR, on ? 2 : 1));
    }
    const int corner = corner_index(element);
    for (int i = 0; i < 8; ++i) {
        const bool on = i / 2 == corner;
        _handle_arms[i]->setPen(cosmetic_pen(ARM_COLOR, on ? 4 : 3));
        _handle_arm_cores[i]->setPen(cosmetic_pen(ARM_CORE_COLOR, on ? 2 : 1));
    }
    viewport()->update();
}

void LineCropView::_drag_to(Element element, const QPointF& p) {
    const double W = _image_width;
    const double H = _image_height;
    const double min_size = pictorelle::CROP_MIN_SIZE;
    const bool moves_left =
        element == Element::L || element == Element::TL || element == Element::BL;
    const bool moves_right =
        element == Element::R || element == Element::TR || element == Element::BR;
    const bool moves_top =
        element == Element::T || element == Element::TL || element == Element::TR;
    const bool moves_bottom =
        element == Element::B || element == Element::BL || element == Element::BR;
    // Each edge is held at least min_size from the opposite one, then inside the image. With a
    // minimum of 10 and the right edge at 300, a pointer at 295 puts the left edge at 290. The
    // opposite edge does not move.
    if (moves_left) _left = std::max(0.0, std::min(p.x(), _right - min_size));
    if (moves_right) _right = std::min(W, std::max(p.x(), _left + min_size));
    if (moves_top) _top = std::max(0.0, std::min(p.y(), _bottom - min_size));
    if (moves_bottom) _bottom = std::min(H, std::max(p.y(), _top + min_size));
}

void LineCropView::mousePressEvent(QMouseEvent* event) {
    // Outside trimming a left press shows the source at once. Whether it is a hold or the start of
    // a pan is decided later in mouseMoveEvent, from the position kept here.
    if (!_trimming && has_image() && event->button() == Qt::LeftButton) {
        _press_pos = event->position().toPoint();
        _last_pan_pos = _press_pos;
        _panning = false;
        _set_showing_source(true);
        if (_actual_size) viewport()->setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    if (!_trimming || !has_image()) {
        QGraphicsView::mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // The element grabbed here stays the dragged one until the release. No edge moves yet; the
        // first move sets it to the pointer's position, without keeping the offset of the press.
        _active = hit_test(mapToScene(event->position().toPoint()));
        event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void LineCropView::mouseMoveEvent(QMouseEvent* event) {
    if (!has_image()) {
        QGraphicsView::mouseMoveEvent(event);
        return;
    }
    if (!_trimming) {
        const bool held = (event->buttons() & Qt::LeftButton) != 0;
        if (held && _actual_size) {
            const QPoint pos = event->position().toPoint();
            // Small movements of a held button stay a comparison until they reach the platform's
            // drag distance from the press.
            if (!_panning &&
                (pos - _press_pos).manhattanLength() >= QApplication::startDragDistance()) {
                // A drag pans the output; only a still hold compares.
                _panning = true;
                _set_showing_source(false);
            }
            if (_panning) {
                const QPoint delta = pos - _last_pan_pos;
                // The scroll bars are hidden but still hold the view's position. Moving the
                // pointer 12 pixels right lowers the value by 12, so the picture follows the
                // pointer.
                horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
                verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
                _last_pan_pos = pos;
            }
        }
        viewport()->setCursor(!_actual_size ? Qt::ArrowCursor
                              : held        ? Qt::ClosedHandCursor
                                            : Qt::OpenHandCursor);
        QGraphicsView::mouseMoveEvent(event);
        return;
    }
    const QPointF p = mapToScene(event->position().toPoint());
    // During a drag no hit test is made, so crossing another line does not switch elements. The
    // callback runs on each such move, not just at the end.
    if (_active != Element::None && (event->buttons() & Qt::LeftButton)) {
        _drag_to(_active, p);
        _update_crop_items();
        _report();
        event->accept();
        return;
    }
    const Element hit = hit_test(p);
    _set_highlight(hit);
    switch (hit) {
        case Element::L:
        case Element::R:
            viewport()->setCursor(Qt::SizeHorCursor);
            break;
        case Element::T:
        case Element::B:
            viewport()->setCursor(Qt::SizeVerCursor);
            break;
        case Element::TL:
        case Element::BR:
            viewport()->setCursor(Qt::SizeFDiagCursor);
            break;
        case Element::TR:
        case Element::BL:
            viewport()->setCursor(Qt::SizeBDiagCursor);
            break;
        case Element::None:
            viewport()->setCursor(Qt::ArrowCursor);
            break;
    }
    event->accept();
}

void LineCropView::mouseReleaseEvent(QMouseEvent* event) {
    if (_trimming && _active != Element::None && event->button() == Qt::LeftButton && has_image()) {
        // The release position is applied as a last step, so the final report matches where the
        // button was let go. It is sent even if the pointer did not move in between.
        _drag_to(_active, mapToScene(event->position().toPoint()));
        _update_crop_items();
        _report();
    }
    // The release of any button ends the drag, while comparing and panning end with the left one.
    _active = Element::None;
    _set_highlight(Element::None);
    if (event->button() == Qt::LeftButton) {
        _panning = false;
        _set_showing_source(false);
    }
    viewport()->setCursor(_actual_size && !_trimming && has_image() ? Qt::OpenHandCursor
                                                                    : Qt::ArrowCursor);
    QGraphicsView::mouseReleaseEvent(event);
}

namespace {

bool is_compare_key(const QKeyEvent* event) {
    // The keypad flag is masked out; with Ctrl, Shift or another modifier the key is not taken, so
    // a shortcut such as Ctrl+C goes to the base class.
    return event->key() == Qt::Key_C && (event->modifiers() & ~Qt::KeypadModifier) == 0;
}

}  // namespace

void LineCropView::keyPressEvent(QKeyEvent* event) {
    if (is_compare_key(event) && !_trimming && has_image()) {
        // Held down, the key repeats; only its first press counts.
        if (!event->isAutoRepeat()) _set_showing_source(true);
        event->accept();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

void LineCropView::keyReleaseEvent(QKeyEvent* event) {
    if (is_compare_key(event) && !_trimming) {
        // Key repeat can deliver releases too, marked as repeats; acting on them would make the
        // picture flicker between source and output.
        if (!event->isAutoRepeat()) _set_showing_source(false);
        event->accept();
        return;
    }
    QGraphicsView::keyReleaseEvent(event);
}

bool LineCropView::viewportEvent(QEvent* event) {
    // The drawing area takes the focus too; its keys are the view's.
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        // A key the view did not accept is reported as unhandled, so that Qt goes on delivering
        // it.
        return event->isAccepted();
    }
    if (event->type() == QEvent::KeyRelease) {
        keyReleaseEvent(static_cast<QKeyEvent*>(event));
        return event->isAccepted();
    }
    return QGraphicsView::viewportEvent(event);
}

void LineCropView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (_trimming || !has_image() || event->button() != Qt::LeftButton) {
        QGraphicsView::mouseDoubleClickEvent(event);
        return;
    }
    // Toggles between the fitted view and actual size. Qt sends this event in place of the second
    // press, so mousePressEvent does not run for that click and the source is not shown by it.
    if (_actual_size) {
        refit_scene();
        viewport()->setCursor(Qt::ArrowCursor);
    } else {
        // The position is mapped before show_actual_size resets the transform, so the point under
        // the pointer becomes the centre, as far as the scroll range allows.
        show_actual_size(mapToScene(event->position().toPoint()));
        viewport()->setCursor(Qt::OpenHandCursor);
    }
    event->accept();
}

// ---- shell ----

void LineCropView::apply_shell_background() {
    const QColor shell = _trimming ? trimming_background : normal_background;
    // The style sheet takes colours as "#rrggbb", without alpha. The view carries the rounded
    // border and the viewport none, or the frame would be drawn twice.
    setStyleSheet(QStringLiteral("background-color:%1; border:2px solid %2; border-radius:8px;")
                      .arg(hex_colour(shell), hex_colour(border_color)));
    viewport()->setStyleSheet(
        QStringLiteral("background-color:%1; border:none;").arg(hex_colour(shell)));
    // The scene area is painted by these brushes, so they are given the same colour as the style
    // sheets around it.
    scene()->setBackgroundBrush(shell);
    setBackgroundBrush(shell);
}
