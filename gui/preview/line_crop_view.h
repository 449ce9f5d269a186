#pragma once

#include <QGraphicsView>
#include <QRect>
#include <functional>

// The preview of the selected image, in which a crop rectangle is edited. For now it only holds
// the scene and the callback that later reports every change of the crop rectangle.
class LineCropView : public QGraphicsView {
    Q_OBJECT

  public:
    using CropChanged = std::function<void(const QRect&)>;

    explicit LineCropView(CropChanged on_crop_changed, QWidget* parent = nullptr);

  private:
    CropChanged _on_crop_changed;
};
