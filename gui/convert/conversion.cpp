// The batch run as the window starts it: title and folder checks, the busy state around core's
// run loop, and the settings each image is prepared with.

// libvips (through GLib) goes ahead of the Qt headers.
// clang-format off
#include "core/convert/batch.h"
#include "core/convert/encode.h"
#include "core/stamp/render.h"
// clang-format on

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/text_lists.h"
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

}  // namespace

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
    // Events run between images and may change the list; the run keeps to what it started with.
    std::vector<std::string> sources = to_std_strings(files);
    const int total = static_cast<int>(sources.size());

    set_convert_busy(true, total);
    reset_conversion_feedback();
    std::optional<pictorelle::BatchResult> result;
    try {
        result = pictorelle::run_batch(
            std::move(sources), options,
            [this](const std::string& source) { return prep_settings_for(qstr(source)); },
            [this](int done, int count) { update_convert_progress(done, count); },
            pictorelle::print_failure_line);
    } catch (...) {
        // Whatever escaped the loop, the button, its overlay and the cursor must come back.
    }
    set_convert_busy(false);

    QStringList lines;
    if (result) {
        for (const std::string& line : pictorelle::result_summary_lines(result->counters)) {
            lines.append(qstr(line));
        }
    } else {
        lines.append(QStringLiteral("処理できませんでした。"));
    }
    show_conversion_feedback(lines);
}
