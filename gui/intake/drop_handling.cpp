// Dropped files (the window's event filter hands them over) and the image list's context menu.

#include <QAction>
#include <QMenu>

#include "app/main_window.h"
#include "core/intake/paths.h"
#include "intake/file_list_widget.h"

void MainWindow::handle_dropped_image_files(const QStringList& paths) {
    if (paths.isEmpty()) {
        return;
    }
    const int slot = current_input_slot();
    // The folder of the first path is recorded even when nothing of the drop can be added.
    try {
        remember_input_dir(
            QString::fromStdString(pictorelle::parent_dir_of(paths.first().toStdString())), slot);
    } catch (...) {
    }
    add_files(paths, slot);
}

QMenu* MainWindow::build_file_list_context_menu() {
    auto* menu = new QMenu(this);
    const bool has_files = !files.isEmpty();

    QAction* paste = menu->addAction(QStringLiteral("貼り付け"));
    connect(paste, &QAction::triggered, this, [this] { paste_images_from_clipboard(); });

    // Stays "すべてを選択" even when it will uncheck everything.
    QAction* check_all = menu->addAction(QStringLiteral("すべてを選択"));
    check_all->setEnabled(has_files);
    connect(check_all, &QAction::triggered, this, [this] { toggle_all_file_checks(); });

    QAction* remove = menu->addAction(QStringLiteral("チェックした画像ファイルを削除"));
    remove->setEnabled(checked_file_count() > 0);
    connect(remove, &QAction::triggered, this, [this] { remove_checked_files(); });

    QAction* clear = menu->addAction(QStringLiteral("リストをクリア"));
    clear->setEnabled(has_files);
    connect(clear, &QAction::triggered, this, [this] { clear_all(); });
    return menu;
}

void MainWindow::show_file_list_context_menu(const QPoint& pos) {
    QMenu* menu = build_file_list_context_menu();
    menu->exec(listw->viewport()->mapToGlobal(pos));
    menu->deleteLater();
}
