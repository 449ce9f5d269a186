// The output size estimate in the information box, debounced by the window's estimate timer.

// libvips (through GLib) goes ahead of the Qt headers.
// clang-format off
#include "core/convert/batch.h"
#include "core/convert/encode.h"
#include "core/convert/estimate.h"
// clang-format on

#include <QLabel>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/text_lists.h"
#include "core/convert/prep_settings.h"

void MainWindow::schedule_size_estimate() {
    _estimate_timer->start(150);
}

void MainWindow::schedule_size_estimate_delayed(int delay_ms) {
    _estimate_timer->start(std::max(150, delay_ms));
}

void MainWindow::update_size_estimate() {
    if (files.isEmpty()) {
        set_quality_estimate_text(QString());
        return;
    }
    const int quality = spin_quality->value();
    // Each sample is prepared and encoded exactly as the run would, only faster and in memory.
    const pictorelle::EncodedSizeFn encoded_size =
        [this, quality](const std::string& path) -> std::optional<std::int64_t> {
        return static_cast<std::int64_t>(pictorelle::encoded_size_in_memory(
            path, prep_settings_for(QString::fromStdString(path)), quality,
            pictorelle::WEBP_METHOD_ESTIMATE));
    };
    set_quality_estimate_text(QString::fromStdString(
        pictorelle::size_estimate_text(to_std_strings(files), quality, encoded_size)));
}

QStringList MainWindow::estimate_sample_paths() const {
    QStringList out;
    for (const std::string& path : pictorelle::estimate_sample_paths(to_std_strings(files))) {
        out.append(QString::fromStdString(path));
    }
    return out;
}

void MainWindow::set_quality_estimate_text(const QString& text) {
    if (lbl_quality_estimate == nullptr) {
        return;
    }
    const QString trimmed = text.trimmed();
    lbl_quality_estimate->setText(trimmed);
    lbl_quality_estimate->setVisible(!trimmed.isEmpty());
    update_result_box_visibility();
}
