// Operations whose subsystems are not in the program yet. Each one is the neutral version of
// the real operation: it does nothing, or answers the neutral result. A subsystem that lands
// moves its operation out of this file into its own source file.

// libvips (through GLib) goes ahead of the Qt headers.
// clang-format off
#include "core/convert/prepare.h"
#include "preview/main_preview.h"
// clang-format on

#include <QTimer>
#include <algorithm>

#include "app/main_window.h"
#include "app/text_lists.h"
#include "ui/theme_palette.h"

void MainWindow::clear_settings_preview_cache() {}

void MainWindow::update_settings_live_preview() {}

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
