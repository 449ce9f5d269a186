#pragma once

// The image list's widget (drops on it are taken by the window's event filter, like drops
// anywhere else) and the row painter with its own check box.

#include <QListWidget>
#include <QStyledItemDelegate>
#include <functional>

#include "ui/theme_palette.h"

// Item data the row painter reads: the short text of the last run's outcome for the row (none:
// no mark) and whether the image failed.
inline constexpr int OUTCOME_TEXT_ROLE = Qt::UserRole + 1;
inline constexpr int OUTCOME_FAILED_ROLE = Qt::UserRole + 2;
// Set on a row whose output is expected to be larger than its source (its mark is a warning).
inline constexpr int OUTCOME_GROWS_ROLE = Qt::UserRole + 4;

class FileDropListWidget : public QListWidget {
    Q_OBJECT

  public:
    explicit FileDropListWidget(QWidget* parent = nullptr);
};

class FileListItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

  public:
    // Whether the row of a path key is checked (the list's own set, not the item's state).
    using CheckedQuery = std::function<bool(const QString& key)>;
    // The theme the rows are painted in.
    using ThemeQuery = std::function<QString()>;

    FileListItemDelegate(CheckedQuery checked, ThemeQuery theme, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Whether the row counts as checked: the list's set decides for rows with a key.
    bool _is_checked(const QModelIndex& index) const;
    // The 18 x 18 check box square of a row.
    static QRect _indicator_rect(const QStyleOptionViewItem& option);
    const ThemePalette& _palette() const;
    // Where a row's outcome mark is painted: its right end, or an empty rect without a mark.
    QRect _outcome_rect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

  private:
    CheckedQuery _checked;
    ThemeQuery _theme;
};
