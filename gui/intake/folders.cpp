// The two remembered input folders and the output folder.

#include "core/intake/folders.h"

#include <QLabel>
#include <QPushButton>

#include "app/main_window.h"

namespace {

QString qstr(const std::string& text) {
    return QString::fromStdString(text);
}

const QString CHOOSE_OUTPUT_TITLE = QStringLiteral("出力先フォルダを選択");

}  // namespace

QString MainWindow::input_dir(int slot) const {
    return qstr(folders.input_dirs[pictorelle::clamp_input_slot(slot)]);
}

int MainWindow::current_input_slot() const {
    return pictorelle::clamp_input_slot(folders.active_input_slot);
}

void MainWindow::remember_input_dir(const QString& path, int slot) {
    pictorelle::record_input_dir(folders, path.toStdString(), slot, known_folders);
    update_input_dir_labels();
    save_settings();
}

QString MainWindow::resolved_output_dir_from_settings() const {
    return qstr(pictorelle::resolved_output_dir(folders, known_folders));
}

QString MainWindow::effective_output_dir() const {
    return qstr(pictorelle::effective_output_dir(folders, known_folders));
}

void MainWindow::set_output_dir(const QString& path) {
    pictorelle::set_custom_output_dir(folders, path.toStdString(), known_folders);
    save_settings();
}

void MainWindow::choose_output_dir() {
    const QString chosen =
        _dialogs->choose_directory(this, CHOOSE_OUTPUT_TITLE, effective_output_dir());
    if (chosen.isEmpty()) {
        return;
    }
    set_output_dir(chosen);
}

void MainWindow::open_output_dir() {
    const QString folder = effective_output_dir();
    if (!pictorelle::safe_mkdir(folder.toStdString())) {
        return;
    }
    _dialogs->open_folder(folder);
}

QString MainWindow::nas_target_dir(int slot) const {
    return qstr(pictorelle::nas_target_dir(folders, slot, known_folders));
}

void MainWindow::open_nas_folder(int slot) {
    folders.active_input_slot = pictorelle::clamp_input_slot(slot);
    const QString target = nas_target_dir(slot);
    if (pictorelle::safe_path_exists(target.toStdString())) {
        _dialogs->open_folder(target);
    }
}

void MainWindow::update_input_dir_labels() {
    const std::pair<QLabel*, int> labels[] = {{lbl_input_dir_1, 0}, {lbl_input_dir_2, 1}};
    for (const auto& [label, slot] : labels) {
        if (label == nullptr) {
            continue;
        }
        label->setText(qstr(pictorelle::input_dir_label(folders, slot)));
        label->setToolTip(folders.input_dir_user_set[slot] ? input_dir(slot) : QString());
    }
    _request_action_box_height_sync();
}

void MainWindow::update_output_dir_label() {
    folders.output_dir = pictorelle::effective_output_dir(folders, known_folders);
}
