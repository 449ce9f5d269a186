// Operations whose subsystems are not in the program yet. Each one is the neutral version of
// the real operation: it does nothing, or answers the neutral result. A subsystem that lands
// moves its operation out of this file into its own source file.

// libvips (through GLib) goes ahead of the Qt headers.
// clang-format off
#include "core/convert/prepare.h"
#include "preview/main_preview.h"
// clang-format on

#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>

#include "app/main_window.h"
#include "app/text_lists.h"
#include "ui/theme_palette.h"

void MainWindow::remember_input_dir(const QString&, int) {}

int MainWindow::current_input_slot() const {
    return std::clamp(active_input_slot, 0, 1);
}

void MainWindow::paste_images_from_clipboard() {}

void MainWindow::choose_output_dir() {}

void MainWindow::open_nas_folder(int) {}

void MainWindow::open_output_dir() {}

QString MainWindow::effective_output_dir() const {
    if (!output_dir.isEmpty()) {
        return output_dir;
    }
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return downloads.isEmpty() ? QDir::homePath() + QStringLiteral("/Downloads") : downloads;
}
