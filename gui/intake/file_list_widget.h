#pragma once

// The image list's widget: a list that takes dropped files as a copy, and the row painter with
// its own check box.

#include <QListWidget>
#include <QStyledItemDelegate>
#include <functional>

#include "ui/theme_palette.h"

class MainWindow;

class FileDropListWidget : public QListWidget {
    Q_OBJECT

  public:
    using DropCallback = std::function<void(const QStringList&)>;

    explicit FileDropListWidget(DropCallback on_drop = {}, QWidget* parent = nullptr);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    DropCallback _on_drop;
};

class FileListItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

  public:
    using WindowGetter = std::function<const MainWindow*()>;

    explicit FileListItemDelegate(WindowGetter window, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Whether the row counts as checked: the window's set decides for rows with a key.
    bool _is_checked(const QModelIndex& index) const;
    // The 18 x 18 check box square of a row.
    static QRect _indicator_rect(const QStyleOptionViewItem& option);
    const ThemePalette& _palette() const;

  private:
    WindowGetter _window;
};
