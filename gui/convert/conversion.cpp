// The batch run as the window starts it: title and folder checks, the snapshot of the list and of
// each image's settings, the busy state while the run works on other threads, its end, and the
// stop question.

// libvips (through GLib) goes ahead of the Qt headers.
// clang-format off
#include "core/convert/batch.h"
#include "core/convert/encode.h"
#include "core/stamp/render.h"
// clang-format on

#include <QKeySequence>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QString>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "app/text_lists.h"
#include "convert/run_controller.h"
#include "core/convert/naming.h"
#include "core/convert/prep_settings.h"
#include "core/convert/safe_write.h"
#include "core/intake/paths.h"
#include "ui/busy_flow_button.h"
#include "ui/stable_hover_line_edit.h"
#include "ui/theme_style.h"

namespace {

const QString NO_TITLE_TITLE = QStringLiteral("出力ファイル名が未入力です");
const QString NO_TITLE_TEXT = QStringLiteral("変換前に出力ファイル名を入力してください。");
const QString OUTPUT_ERROR_TITLE = QStringLiteral("出力先エラー");
const QString OUTPUT_ERROR_TEXT =
    QStringLiteral("出力先フォルダを作成または利用できません。設定を確認してください。");

QString qstr(const std::string& text) {
    return QString::fromStdString(text);
}

QStringList summary_lines(const pictorelle::BatchResult& result, bool stopped) {
    QStringList lines;
    for (const std::string& line : pictorelle::result_summary_lines(result.counters)) {
        lines.append(qstr(line));
    }
    if (stopped) {
        lines.append(QStringLiteral("中止: 未処理 %1枚").arg(result.not_started));
    }
    return lines;
}

// The end of a run as the user sees it. The band finishes the sweeps of the last images first,
// so every finished image keeps its one sweep.
void show_run_end(MainWindow& window, const QStringList& lines) {
    const auto present = [&window, lines] {
        window.set_convert_busy(false);
        window.show_conversion_feedback(lines);
    };
    if (window.btn_convert->sweep_running()) {
        QObject::connect(window.btn_convert, &BusyFlowButton::sweeps_finished, &window, present,
                         Qt::SingleShotConnection);
    } else {
        present();
    }
}

// Escape while a run goes asks whether to stop it; the run may end while the question is open.
void ask_to_stop_run(MainWindow& window, RunController& run) {
    if (!run.running() || run.stop_requested()) {
        return;
    }
    if (window.dialogs().confirm_cancel_run(&window) && run.running()) {
        run.stop();
    }
}

}  // namespace

RunController& MainWindow::conversion_run() {
    if (_run_controller != nullptr) {
        return *_run_controller;
    }
    _run_controller = new RunController(0, this);
    RunController* run = _run_controller;
    connect(run, &RunController::progressed, this,
            [this](int done, int total) { update_convert_progress(done, total); });
    connect(run, &RunController::ended, this,
            [this](const pictorelle::BatchResult& result, bool stopped) {
                // Nothing is left to stop: a stop question still open goes without an answer.
                for (QMessageBox* box : findChildren<QMessageBox*>(CANCEL_RUN_BOX_NAME)) {
                    box->reject();
                }
                show_run_end(*this, summary_lines(result, stopped));
            });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setEnabled(false);
    connect(escape, &QShortcut::activated, this, [this, run] { ask_to_stop_run(*this, *run); });
    // The key is the run's only while one goes; otherwise it stays with whatever has the focus.
    connect(run, &RunController::started, escape, [escape] { escape->setEnabled(true); });
    connect(run, &RunController::ended, escape, [escape] { escape->setEnabled(false); });
    return *run;
}

void MainWindow::stop_conversion_for_exit() {
    if (!_convert_busy) {
        return;
    }
    // The band stops at once; an end already reported but waiting for its sweeps shows now.
    btn_convert->set_flow_active(false);
    if (_run_controller != nullptr && _run_controller->running()) {
        _run_controller->finish_now();
    }
}

std::optional<QString> MainWindow::build_base_name() const {
    if (edit_title == nullptr) {
        return std::nullopt;
    }
    const std::string base = pictorelle::sanitize_title(edit_title->text().toStdString());
    if (base.empty()) {
        return std::nullopt;
    }
    return qstr(base);
}

bool MainWindow::has_valid_title() const {
    return build_base_name().has_value();
}

void MainWindow::on_title_changed() {
    if (edit_title == nullptr || btn_convert == nullptr) {
        return;
    }
    const bool valid = has_valid_title();
    const TitleStyles styles = title_styles(theme_name, _title_hovered);
    const QString& style = valid ? styles.normal : styles.required;
    if (edit_title->styleSheet() != style) {
        edit_title->setStyleSheet(style);
    }
    btn_convert->setEnabled(valid && !_convert_busy);
}

bool MainWindow::has_effective_stamp_changes() const {
    return pictorelle::stamp_would_draw(stamp);
}

pictorelle::PrepSettings MainWindow::prep_settings_for(const QString& path) const {
    const QString key = path_key_of(path);
    pictorelle::PrepSettings settings;
    settings.rotation = rotations.value(key, 0);
    if (const auto crop = crops.constFind(key); crop != crops.cend()) {
        settings.crop = pictorelle::Rect{crop->x, crop->y, crop->w, crop->h};
    }
    settings.resize_long_edge = resize_long_edge;
    settings.keep_metadata = keep_metadata_enabled;
    settings.stamp_effective = has_effective_stamp_changes();
    if (const auto frozen = fixed_output_images.constFind(key);
        frozen != fixed_output_images.cend()) {
        settings.frozen_output = *frozen;
    }
    // A copy of the stamp state: the preparation may run after the state has moved on.
    settings.stamp = pictorelle::stamp_hook_for(stamp);
    return settings;
}

void MainWindow::convert_all() {
    if (_convert_busy || files.isEmpty()) {
        return;
    }
    const std::optional<QString> base = build_base_name();
    if (!base) {
        edit_title->setFocus();
        _dialogs->warning(this, NO_TITLE_TITLE, NO_TITLE_TEXT);
        return;
    }
    const QString folder = effective_output_dir();
    // A folder that exists but takes no file (read-only, no permission) is as unusable as a
    // missing one, and is told now rather than once per image after each decode.
    if (!pictorelle::safe_mkdir(folder.toStdString()) ||
        !pictorelle::output_folder_problem(folder.toStdString()).empty()) {
        _dialogs->warning(this, OUTPUT_ERROR_TITLE, OUTPUT_ERROR_TEXT);
        return;
    }

    pictorelle::BatchOptions options;
    options.base_name = base->toStdString();
    options.folder = folder.toStdString();
    options.quality = spin_quality->value();
    options.method = pictorelle::WEBP_METHOD_FILE;
    // The run converts what the list and the settings are now; edits made while it works wait
    // for the next run.
    std::vector<pictorelle::BatchImage> images;
    images.reserve(static_cast<std::size_t>(files.size()));
    for (const QString& path : files) {
        pictorelle::BatchImage image;
        image.source = path.toStdString();
        try {
            image.settings = prep_settings_for(path);
        } catch (const std::exception& e) {
            image.settings_error = e.what();
        }
        images.push_back(std::move(image));
    }
    const int total = static_cast<int>(images.size());

    RunController& run = conversion_run();
    set_convert_busy(true, total);
    reset_conversion_feedback();
    if (!run.start(std::move(images), std::move(options))) {
        // Only a run whose end is still on its way gets here; the button must not stay busy.
        set_convert_busy(false);
    }
}
