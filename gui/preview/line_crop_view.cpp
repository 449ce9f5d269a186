#include "preview/line_crop_view.h"

#include <QGraphicsScene>
#include <utility>

LineCropView::LineCropView(CropChanged on_crop_changed, QWidget* parent)
    : QGraphicsView(parent), _on_crop_changed(std::move(on_crop_changed)) {
    setScene(new QGraphicsScene(this));
}
