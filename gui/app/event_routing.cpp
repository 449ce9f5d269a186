// Keyboard shortcuts, arrow keys and the application-wide event filter: tooltips, hover
// outlines, the lower panel's layout follow-up, the paste key and drops anywhere in the program.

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
#include <QTimer>

#include "app/main_window.h"
#include "core/intake/paths.h"
#include "intake/drop_paths.h"
#include "intake/file_list_widget.h"
#include "preview/line_crop_view.h"
#include "ui/busy_flow_button.h"

void MainWindow::_setup_shortcuts() {
    const auto make = [this](const char* keys, void (MainWindow::*slot)()) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
        connect(shortcut, &QShortcut::activated, this, slot);
        return shortcut;
    };
    shortcut_confirm_crop = make("Return", &MainWindow::handle_enter_shortcut);
    shortcut_confirm_crop_num = make("Enter", &MainWindow::handle_enter_shortcut);
    shortcut_convert = make("Ctrl+Return", &MainWindow::handle_convert_shortcut);
    shortcut_convert_num = make("Ctrl+Enter", &MainWindow::handle_convert_shortcut);
}

bool MainWindow::_focus_is_text_editable() const {
    QWidget* focus = QApplication::focusWidget();
    return qobject_cast<QLineEdit*>(focus) != nullptr ||
           qobject_cast<QSpinBox*>(focus) != nullptr || qobject_cast<QComboBox*>(focus) != nullptr;
}

bool MainWindow::_focus_is_file_list_context() const {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || listw == nullptr) {
        return false;
    }
    return focus == listw || focus == listw->viewport() || listw->isAncestorOf(focus);
}

void MainWindow::handle_enter_shortcut() {
    if (_focus_is_text_editable()) {
        return;
    }
    if (trim_editing && btn_confirm_crop != nullptr && btn_confirm_crop->isEnabled()) {
        confirm_crop();
    }
}

void MainWindow::handle_convert_shortcut() {
    if (_focus_is_text_editable()) {
        return;
    }
    if (btn_convert != nullptr && btn_convert->isEnabled()) {
        convert_all();
    }
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (_focus_is_text_editable() || listw == nullptr) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    const int row = listw->currentRow();
    const int last = static_cast<int>(files.size()) - 1;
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
            _set_main_hover_outline(button, false);
        } else if (type == QEvent::Enter || type == QEvent::HoverEnter) {
            _set_main_hover_outline(button, true);
        } else if (type == QEvent::Leave || type == QEvent::HoverLeave) {
            _set_main_hover_outline(button, false);
        }
    }

    if (watched == preview_lower_panel && preview_lower_panel != nullptr &&
        (type == QEvent::Show || type == QEvent::Resize)) {
        _request_action_box_height_sync();
        if (preview != nullptr && preview->has_image()) {
            QPointer<LineCropView> view(preview);
            QTimer::singleShot(0, this, [view] {
                if (view != nullptr) {
                    view->refit_scene();
                }
            });
        }
    }

    if (type == QEvent::KeyPress && listw != nullptr &&
        (watched == listw || watched == listw->viewport()) &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste) &&
        _focus_is_file_list_context()) {
        paste_images_from_clipboard();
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
                handle_dropped_image_files(image_paths_from_drop(drop->mimeData()));
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
                return true;
            }
        }
    }

    return QMainWindow::eventFilter(watched, event);
}
