// Keyboard shortcuts, arrow keys and the application-wide event filter: tooltips, hover
// outlines, the lower panel's layout follow-up, the paste key and drops anywhere in the program.

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>

#include "app/main_window.h"
#include "convert/conversion.h"
#include "core/intake/paths.h"
#include "intake/drop_paths.h"
#include "intake/file_list_widget.h"
#include "intake/image_list.h"
#include "intake/paste.h"
#include "preview/line_crop_view.h"
#include "preview/previews.h"
#include "preview/trimming.h"
#include "settings/settings_page.h"
#include "ui/busy_flow_button.h"
#include "ui/focus_ring.h"
#include "ui/theme.h"

void MainWindow::_setup_shortcuts() {
    const auto make = [this](const char* keys, void (MainWindow::*slot)()) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
        connect(shortcut, &QShortcut::activated, this, slot);
    };
    make("Return", &MainWindow::handle_enter_shortcut);
    make("Enter", &MainWindow::handle_enter_shortcut);
    make("Ctrl+Return", &MainWindow::handle_convert_shortcut);
    make("Ctrl+Enter", &MainWindow::handle_convert_shortcut);
}

bool MainWindow::_focus_is_text_editable() const {
    QWidget* focus = QApplication::focusWidget();
    return qobject_cast<QLineEdit*>(focus) != nullptr ||
           qobject_cast<QAbstractSpinBox*>(focus) != nullptr ||
           qobject_cast<QComboBox*>(focus) != nullptr;
}

// ---- keyboard order and focus mark ----

void MainWindow::_setup_keyboard() {
    new FocusRing(this);

    // Each page in reading order: the preview column top to bottom (the output row, then the
    // flow boxes ① ② ③ left to right), then the right column from the page buttons at its top
    // down to the crop fields. The settings page follows with its own order, and the chain
    // returns to the preview; widgets of the hidden page are skipped.
    static const char* const MAIN_PAGE_ORDER[] = {
        "preview",          "btn_choose_output",   "spin_quality",
        "edit_title",       "btn_open_input_1",    "btn_open_input_2",
        "btn_rotate_ccw",   "btn_rotate_cw",       "btn_confirm_crop",
        "btn_reset_crop",   "btn_convert",         "btn_stop_run",
        "btn_open_saved_files", "btn_page_main",   "btn_page_sub",
        "btn_check_all_files", "btn_paste_files",  "listw",
        "btn_remove_checked_files", "spin_x",      "spin_y",
        "spin_w",           "spin_h",
    };
    QList<QWidget*> order;
    for (const char* name : MAIN_PAGE_ORDER) {
        if (auto* widget = findChild<QWidget*>(QLatin1String(name))) order.append(widget);
    }
    if (_settings_page != nullptr) order.append(_settings_page->focus_order());
    for (qsizetype i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
    }
    if (order.size() > 1) QWidget::setTabOrder(order.last(), order.first());
}

// Up and Down step the image list wherever the focus is in the window, except in text fields,
// number fields and combo boxes (which use them themselves) and in the list, which steps on its
// own. Open popups and menus are windows of their own and keep their keys. The preview has no
// arrow keys of its own, while trimming neither, so it steps the list too.
bool MainWindow::_step_list_by_key(QObject* watched, QKeyEvent* key) {
    if (key->key() != Qt::Key_Up && key->key() != Qt::Key_Down) return false;
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    QWidget* focus = QApplication::focusWidget();
    QListWidget* listw = _images != nullptr ? _images->view() : nullptr;
    // Acts once, when the key reaches the focused widget, not again on its way up.
    if (focus == nullptr || watched != focus || listw == nullptr || focus->window() != this ||
        QApplication::activePopupWidget() != nullptr || _focus_is_text_editable() ||
        _focus_is_file_list_context()) {
        return false;
    }
    const int row = listw->currentRow();
    if (key->key() == Qt::Key_Up) {
        if (row > 0) listw->setCurrentRow(row - 1);
    } else if (row < _images->count() - 1) {
        listw->setCurrentRow(row < 0 ? 0 : row + 1);
    }
    key->accept();
    return true;
}

// Escape during a run asks whether to stop it, wherever the focus is in the window: no button,
// field or list keeps the key for itself then. Open popups, menus and message boxes are windows
// of their own and keep their Escape.
bool MainWindow::_stop_run_by_key(QObject* watched, QKeyEvent* key) {
    if (key->key() != Qt::Key_Escape || _conversion == nullptr || !_conversion->busy()) {
        return false;
    }
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    QWidget* focus = QApplication::focusWidget();
    // Acts once, when the key reaches the focused widget (or the window, when nothing in it has
    // the focus), not again on its way up.
    QWidget* target = focus != nullptr ? focus : this;
    if (watched != target || target->window() != this ||
        QApplication::activePopupWidget() != nullptr ||
        QApplication::activeModalWidget() != nullptr) {
        return false;
    }
    key->accept();
    _conversion->ask_to_stop_run();
    return true;
}

// Holding C shows the source in the preview wherever the focus is on the main page, the image
// list included (its type-ahead search gives up the letter C for it), except in text and number
// fields, which take the letter as input. The preview itself handles its own key.
bool MainWindow::_compare_by_key(QObject* watched, QKeyEvent* key) {
    if (key->key() != Qt::Key_C || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return false;
    }
    LineCropView* preview = _previews != nullptr ? _previews->main_view() : nullptr;
    QWidget* focus = QApplication::focusWidget();
    if (preview == nullptr || focus == nullptr || watched != focus || focus->window() != this ||
        focus == preview || focus == preview->viewport() ||
        (_page_stack != nullptr && _page_stack->currentIndex() != 0) ||
        QApplication::activePopupWidget() != nullptr ||
        QApplication::activeModalWidget() != nullptr || _focus_is_text_editable()) {
        return false;
    }
    if (!key->isAutoRepeat()) preview->hold_compare(key->type() == QEvent::KeyPress);
    key->accept();
    return true;
}

bool MainWindow::_focus_is_file_list_context() const {
    QWidget* focus = QApplication::focusWidget();
    const QListWidget* listw = _images->view();
    if (focus == nullptr || listw == nullptr) {
        return false;
    }
    return focus == listw || focus == listw->viewport() || listw->isAncestorOf(focus);
}

void MainWindow::handle_enter_shortcut() {
    if (_focus_is_text_editable()) {
        return;
    }
    if (_trimming->can_confirm()) {
        _trimming->confirm_crop();
    }
}

void MainWindow::handle_convert_shortcut() {
    if (_focus_is_text_editable()) {
        return;
    }
    if (_conversion->can_convert()) {
        // The run shows its progress on the main page; the settings page has nothing of it.
        set_active_page(QStringLiteral("main"));
        _conversion->convert_all();
    }
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    QListWidget* listw = _images->view();
    if (_focus_is_text_editable() || listw == nullptr) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    const int row = listw->currentRow();
    const int last = _images->count() - 1;
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            if (row > 0) {
                listw->setCurrentRow(row - 1);
                event->accept();
                return;
            }
            break;
        case Qt::Key_Right:
        case Qt::Key_Down:
            if (row < last) {
                listw->setCurrentRow(row < 0 ? 0 : row + 1);
                event->accept();
                return;
            }
            break;
        default:
            break;
    }
    QMainWindow::keyPressEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();

    // Tooltips, and hiding the popup on leave, hide, press and focus-out.
    if (_route_tooltip_event(watched, event)) {
        return true;
    }

    if (auto* button = qobject_cast<QPushButton*>(watched);
        button != nullptr && button->property("mainHoverOutline").toBool()) {
        if (!button->isEnabled()) {
            _theme->set_hover_outline(button, false);
        } else if (type == QEvent::Enter || type == QEvent::HoverEnter) {
            _theme->set_hover_outline(button, true);
        } else if (type == QEvent::Leave || type == QEvent::HoverLeave) {
            _theme->set_hover_outline(button, false);
        }
    }

    if (watched == _preview_lower_panel && _preview_lower_panel != nullptr &&
        (type == QEvent::Show || type == QEvent::Resize)) {
        _request_action_box_height_sync();
        LineCropView* preview = _previews->main_view();
        if (preview != nullptr && preview->has_image()) {
            QPointer<LineCropView> view(preview);
            QTimer::singleShot(0, this, [view] {
                if (view != nullptr) {
                    view->refit_scene();
                }
            });
        }
    }

    if (type == QEvent::KeyPress && _step_list_by_key(watched, static_cast<QKeyEvent*>(event))) {
        return true;
    }
    if (type == QEvent::KeyPress && _stop_run_by_key(watched, static_cast<QKeyEvent*>(event))) {
        return true;
    }
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) &&
        _compare_by_key(watched, static_cast<QKeyEvent*>(event))) {
        return true;
    }
    // A compare key released in another window never comes back here.
    if (type == QEvent::WindowDeactivate && watched == this && _previews != nullptr &&
        _previews->main_view() != nullptr) {
        _previews->main_view()->hold_compare(false);
    }

    const QListWidget* listw = _images != nullptr ? _images->view() : nullptr;
    if (type == QEvent::KeyPress && listw != nullptr &&
        (watched == listw || watched == listw->viewport()) &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste) &&
        _focus_is_file_list_context()) {
        _paste->paste_images_from_clipboard();
        event->accept();
        return true;
    }

    if (type == QEvent::DragEnter || type == QEvent::DragMove) {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        switch (classify_path_drag(drag)) {
            case PathDrag::NotPaths:
                break;
            case PathDrag::Refused:
                // Consumed too, so no text field takes it as a move of its own.
                drag->ignore();
                return true;
            case PathDrag::Copy:
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
                return true;
        }
    }

    if (type == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        switch (classify_path_drag(drop)) {
            case PathDrag::NotPaths:
                break;
            case PathDrag::Refused:
                drop->setDropAction(Qt::IgnoreAction);
                drop->ignore();
                return true;
            case PathDrag::Copy: {
                // The drop is finished first and the files taken after: a warning box opened
                // inside the drop would hold the file manager's drag until it is closed.
                const QStringList paths = image_paths_from_drop(drop->mimeData());
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
                QMetaObject::invokeMethod(
                    _images.get(),
                    [images = _images.get(), paths] { images->handle_dropped_image_files(paths); },
                    Qt::QueuedConnection);
                return true;
            }
        }
    }

    return QMainWindow::eventFilter(watched, event);
}
