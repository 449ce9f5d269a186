// Operations whose subsystems are not in the program yet. Each one is the neutral version of
// the real operation: it does nothing, or answers the neutral result. A subsystem that lands
// moves its operation out of this file into its own source file.

#include <QDir>
#include <QPushButton>
#include <QRect>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>

#include "app/main_window.h"

void MainWindow::flush_settings() {}

void MainWindow::save_settings() {}

void MainWindow::request_preview_refresh(bool main_preview, bool settings_preview, int delay_ms) {
    _pending_main_preview_refresh = _pending_main_preview_refresh || main_preview;
    _pending_settings_preview_refresh = _pending_settings_preview_refresh || settings_preview;
    _preview_refresh_timer->start(std::max(0, delay_ms));
}

void MainWindow::_run_pending_preview_refresh() {
    _pending_main_preview_refresh = false;
    _pending_settings_preview_refresh = false;
}

void MainWindow::queue_stamp_settings_change(int delay_ms, bool request_estimate) {
    if (request_estimate) {
        _pending_stamp_settings_estimate = true;
    }
    _stamp_settings_timer->start(std::max(0, delay_ms));
}

void MainWindow::_apply_pending_stamp_settings_change() {
    _pending_stamp_settings_estimate = false;
}

void MainWindow::schedule_trim_preview_cache_for_path(const std::optional<QString>& path) {
    if (!path) {
        clear_trim_preview_cache();
        return;
    }
    _pending_trim_preview_cache_path = path;
    _trim_preview_cache_timer->start(0);
}

void MainWindow::_prime_trim_preview_cache_from_pending() {
    _pending_trim_preview_cache_path.reset();
}

void MainWindow::clear_trim_preview_cache() {}

void MainWindow::clear_settings_preview_cache() {}

void MainWindow::on_select(int, bool) {}

void MainWindow::refresh_preview_from_current_selection() {}

void MainWindow::update_main_preview_placeholder() {}

void MainWindow::update_settings_live_preview() {}

void MainWindow::update_trim_action_availability() {}

void MainWindow::set_trim_enabled(bool) {}

void MainWindow::remember_input_dir(const QString&, int) {}

int MainWindow::current_input_slot() const {
    return std::clamp(active_input_slot, 0, 1);
}

void MainWindow::paste_images_from_clipboard() {}

void MainWindow::on_crop_changed(const QRect&) {}

void MainWindow::on_spin_crop_changed() {}

void MainWindow::rotate_selected(int) {}

void MainWindow::on_trim_button_clicked() {}

void MainWindow::reset_crop() {}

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

std::shared_ptr<vips::VImage> MainWindow::build_trim_preview_stamp_overlay(const vips::VImage&,
                                                                           const CropRect&) const {
    return nullptr;
}
