// The output size estimate in the information box, debounced by the window's estimate timer and
// computed on the window's background pool.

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
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/text_lists.h"
#include "convert/interactive_work.h"
#include "core/convert/prep_settings.h"

void MainWindow::schedule_size_estimate() {
    _estimate_timer->start(150);
}

void MainWindow::schedule_size_estimate_delayed(int delay_ms) {
    _estimate_timer->start(std::max(150, delay_ms));
}

namespace {

// Puts a computed estimate into the label; the information box decides whether it shows.
void show_estimate_text(MainWindow& window, const QString& text) {
    if (window.lbl_quality_estimate == nullptr) {
        return;
    }
    const QString trimmed = text.trimmed();
    window.lbl_quality_estimate->setText(trimmed);
    window.lbl_quality_estimate->setVisible(!trimmed.isEmpty());
    window.update_result_box_visibility();
}

}  // namespace

void MainWindow::update_size_estimate() {
    if (files.isEmpty()) {
        set_quality_estimate_text(QString());
        return;
    }
    const int quality = spin_quality->value();
    std::vector<std::string> list = to_std_strings(files);
    // The samples are prepared with the settings of this moment, whatever the window does while
    // they are encoded; until then the previous estimate stays.
    std::map<std::string, pictorelle::PrepSettings> settings;
    for (const std::string& path : pictorelle::estimate_sample_paths(list)) {
        settings.emplace(path, prep_settings_for(QString::fromStdString(path)));
    }
    const pictorelle::EncodedSizeFn encoded_size = [settings = std::move(settings),
                                                    quality](const std::string& path) {
        lower_worker_priority();
        return std::optional<std::int64_t>(
            static_cast<std::int64_t>(pictorelle::encoded_size_in_memory(
                path, settings.at(path), quality, pictorelle::WEBP_METHOD_ESTIMATE)));
    };
    InteractiveWork& work = *_interactive_work;
    const InteractiveWork::Ticket ticket = work.begin(InteractiveKind::Estimate);
    pictorelle::start_size_estimate(
        work.pool(), std::move(list), encoded_size,
        [this, &work, ticket, quality](const std::optional<pictorelle::SizeEstimate>& estimate) {
            const QString text =
                QString::fromStdString(pictorelle::size_estimate_text(quality, estimate));
            work.finish(ticket, [this, text] { show_estimate_text(*this, text); });
        },
        [ticket] { return ticket.current(); });
}

QStringList MainWindow::estimate_sample_paths() const {
    QStringList out;
    for (const std::string& path : pictorelle::estimate_sample_paths(to_std_strings(files))) {
        out.append(QString::fromStdString(path));
    }
    return out;
}

void MainWindow::set_quality_estimate_text(const QString& text) {
    // A text set from outside replaces whatever an estimate still underway would say.
    if (_interactive_work) _interactive_work->cancel(InteractiveKind::Estimate);
    show_estimate_text(*this, text);
}
