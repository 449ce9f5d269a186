#include "intake/file_list_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {

constexpr int CHECK_BOX_SIZE = 18;
constexpr int CHECK_BOX_LEFT = 8;
constexpr int TEXT_LEFT = 35;  // square's right edge + 10
constexpr int MIN_ROW_HEIGHT = 28;
constexpr int OUTCOME_RIGHT = 8;   // gap between the mark and the row's right edge
constexpr int OUTCOME_GAP = 10;    // gap between the name and the mark

}  // namespace

FileDropListWidget::FileDropListWidget(QWidget* parent) : QListWidget(parent) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setDefaultDropAction(Qt::CopyAction);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows are as wide as the viewport and a long name is cut with "…"; the list never scrolls
    // sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTextElideMode(Qt::ElideRight);
}

FileListItemDelegate::FileListItemDelegate(CheckedQuery checked, ThemeQuery theme, QObject* parent)
    : QStyledItemDelegate(parent), _checked(std::move(checked)), _theme(std::move(theme)) {}

bool FileListItemDelegate::_is_checked(const QModelIndex& index) const {
    const QString key = index.data(Qt::UserRole).toString();
    if (!key.isEmpty() && _checked) {
        return _checked(key);
    }
    const QVariant state = index.data(Qt::CheckStateRole);
    return state.isValid() && state.toInt() == Qt::Checked;
}

QRect FileListItemDelegate::_indicator_rect(const QStyleOptionViewItem& option) {
    const QRect row = option.rect;
    const int top = row.top() + std::max(0, (row.height() - CHECK_BOX_SIZE) / 2);
    return QRect(row.left() + CHECK_BOX_LEFT, top, CHECK_BOX_SIZE, CHECK_BOX_SIZE);
}

const ThemePalette& FileListItemDelegate::_palette() const {
    return theme_palette(_theme ? _theme() : DEFAULT_THEME_NAME);
}

QRect FileListItemDelegate::_outcome_rect(const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    const QString mark = index.data(OUTCOME_TEXT_ROLE).toString();
    if (mark.isEmpty()) return {};
    // The mark never takes more than half of the row; the name gets the rest.
    const int room = std::max(0, option.rect.width() - TEXT_LEFT - OUTCOME_RIGHT) / 2;
    QFont font = option.font;
    font.setBold(index.data(OUTCOME_FAILED_ROLE).toBool());
    // A little slack: a glyph from a fallback font may measure a pixel wider when elided.
    const int width = std::min(room, QFontMetrics(font).horizontalAdvance(mark) + 4);
    return QRect(option.rect.right() - OUTCOME_RIGHT - width + 1, option.rect.top(), width,
                 option.rect.height());
}

void FileListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const ThemePalette& palette = _palette();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);

    const bool selected = option.state.testFlag(QStyle::State_Selected);
    QColor text_color = palette.value(QStringLiteral("text"));
    if (selected) {
        painter->fillRect(option.rect, palette.value(QStringLiteral("list_selected_bg")));
        text_color = palette.value(QStringLiteral("list_selected_text"));
    }

    const bool checked = _is_checked(index);
    const QColor checked_color = palette.value(QStringLiteral("checked_bg"));
    const QRect box = _indicator_rect(option);
    painter->setBrush(QColor(QStringLiteral("#ffffff")));
    painter->setPen(checked ? QPen(checked_color, 2)
                            : QPen(palette.value(QStringLiteral("field_border")), 1));
    painter->drawRoundedRect(box, 4, 4);

    if (checked) {
        const int l = box.left();
        const int t = box.top();
        QPainterPath tick;
        tick.moveTo(l + 4, t + 8);
        tick.lineTo(l + 8, t + 12);
        tick.lineTo(l + 13, t + 5);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(checked_color, 2.2));
        painter->drawPath(tick);
    }

    const QRect outcome_rect = _outcome_rect(option, index);
    int text_width = std::max(0, option.rect.width() - 40);
    if (!outcome_rect.isEmpty()) {
        text_width = std::max(0, outcome_rect.left() - OUTCOME_GAP - option.rect.left() - TEXT_LEFT);
    }
    const QRect text_rect(option.rect.left() + TEXT_LEFT, option.rect.top(), text_width,
                          option.rect.height());
    const QString text = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                       Qt::ElideRight, text_rect.width());
    painter->setPen(text_color);
    painter->setFont(option.font);
    painter->drawText(text_rect, Qt::AlignVCenter | Qt::AlignLeft, text);

    if (!outcome_rect.isEmpty()) {
        // A failed image in the theme's warning colour; other outcomes stay quiet.
        const bool failed = index.data(OUTCOME_FAILED_ROLE).toBool();
        const bool warned = failed || index.data(OUTCOME_GROWS_ROLE).toBool();
        QColor mark_color = warned ? palette.value(QStringLiteral("warning_text"))
                                   : palette.value(QStringLiteral("subtle_text"));
        if (selected) mark_color = text_color;
        QFont font = option.font;
        font.setBold(failed);
        painter->setFont(font);
        painter->setPen(mark_color);
        const QString mark = QFontMetrics(font).elidedText(
            index.data(OUTCOME_TEXT_ROLE).toString(), Qt::ElideLeft, outcome_rect.width());
        painter->drawText(outcome_rect, Qt::AlignVCenter | Qt::AlignRight, mark);
    }
    painter->restore();
}

QSize FileListItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), MIN_ROW_HEIGHT));
    // Asking for no width of its own lets the list lay every row out as wide as its viewport
    // (a top-to-bottom list stretches its rows to the wider of content and viewport).
    size.setWidth(TEXT_LEFT);
    return size;
}

bool FileListItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                       const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    const bool checkable = index.flags().testFlag(Qt::ItemIsUserCheckable);
    const QEvent::Type type = event->type();
    const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                       type == QEvent::MouseButtonDblClick;
    if (checkable && mouse) {
        const auto* mouse_event = static_cast<QMouseEvent*>(event);
        if (type == QEvent::MouseButtonRelease && mouse_event->button() == Qt::LeftButton &&
            _indicator_rect(option).contains(mouse_event->position().toPoint())) {
            const Qt::CheckState next = _is_checked(index) ? Qt::Unchecked : Qt::Checked;
            model->setData(index, next, Qt::CheckStateRole);
            return true;
        }
        // The standard handling would toggle on its own (unpainted) indicator area; only our
        // square toggles, so clicks elsewhere just select the row.
        return false;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
