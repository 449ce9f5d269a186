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

void MainWindow::clear_settings_preview_cache() {}

void MainWindow::update_settings_live_preview() {}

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

PreviewSource MainWindow::build_settings_preview_source_image() const {
    // A blank canvas of the theme's preview colour, as large as an image the conversion writes.
    constexpr int CANVAS_SIZE = 1600;
    const int side = resize_long_edge > 0 ? std::min(CANVAS_SIZE, resize_long_edge) : CANVAS_SIZE;
    const QColor colour = theme_color(theme_name, QStringLiteral("preview_bg"));
    const std::vector<double> pixel{static_cast<double>(colour.red()),
                                    static_cast<double>(colour.green()),
                                    static_cast<double>(colour.blue())};
    vips::VImage canvas =
        vips::VImage::black(side, side, vips::VImage::option()->set("bands", 3))
            .new_from_image(pixel)
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    return PreviewSource{canvas, std::nullopt};
}
