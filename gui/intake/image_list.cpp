// The image list: adding with validation and date order, check marks, removal.

#include "core/intake/image_list.h"

#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/text_lists.h"
#include "core/common/constants.h"
#include "core/intake/paths.h"
#include "intake/file_list_widget.h"

namespace {

// Empties the rows without a selection or check notification per row.
void clear_rows(QListWidget& list, bool& check_sync) {
    check_sync = true;
    const bool was_blocked = list.blockSignals(true);
    list.clear();
    list.blockSignals(was_blocked);
    check_sync = false;
}

}  // namespace

QGroupBox* MainWindow::_build_file_list_box() {
    auto* box = new QGroupBox(QStringLiteral("画像ファイルリスト"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);

    auto* button_row = new QHBoxLayout();
    button_row->setContentsMargins(0, 0, 0, 0);
    button_row->setSpacing(6);
    btn_check_all_files = new QPushButton(QStringLiteral("すべてを選択"), box);
    btn_paste_files = new QPushButton(QStringLiteral("貼り付け"), box);
    btn_paste_files->setToolTip(QStringLiteral(
        "Explorerでコピーした画像ファイルや画像データを画像ファイルリストへ追加します。"));
    button_row->addWidget(btn_check_all_files, 1);
    button_row->addWidget(btn_paste_files);
    layout->addLayout(button_row);

    lbl_list_drop_hint = new QLabel(
        QStringLiteral(
            "Explorerからここへ画像をドラッグ、または画像をコピーして「貼り付け」できます。"),
        box);
    lbl_list_drop_hint->setWordWrap(true);
    layout->addWidget(lbl_list_drop_hint);

    list_frame = new QWidget(box);
    auto* frame_layout = new QVBoxLayout(list_frame);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    frame_layout->setSpacing(0);
    listw = new FileDropListWidget(list_frame);
    list_delegate = new FileListItemDelegate([this] { return this; }, listw);
    listw->setItemDelegate(list_delegate);
    listw->setContextMenuPolicy(Qt::CustomContextMenu);
    frame_layout->addWidget(listw);
    layout->addWidget(list_frame, 1);

    btn_remove_checked_files =
        new QPushButton(QStringLiteral("チェックした画像ファイルを削除"), box);
    layout->addWidget(btn_remove_checked_files);

    connect(btn_check_all_files, &QPushButton::clicked, this, [this] { toggle_all_file_checks(); });
    connect(btn_paste_files, &QPushButton::clicked, this,
            [this] { paste_images_from_clipboard(); });
    connect(btn_remove_checked_files, &QPushButton::clicked, this,
            [this] { remove_checked_files(); });
    connect(listw, &QListWidget::currentRowChanged, this, [this](int row) { on_select(row); });
    connect(listw, &QListWidget::itemChanged, this, &MainWindow::on_file_item_changed);
    connect(listw, &QListWidget::customContextMenuRequested, this,
            &MainWindow::show_file_list_context_menu);
    return box;
}

void MainWindow::add_files(const QStringList& paths, std::optional<int> remember_slot) {
    const pictorelle::AddFilesOutcome outcome =
        pictorelle::plan_add_files(to_std_strings(files), to_std_strings(paths));

    // The refusals are reported before the list changes on screen.
    if (!outcome.unreadable_names.empty()) {
        _dialogs->warning(this, QString::fromUtf8(pictorelle::UNREADABLE_IMAGES_TITLE),
                          QString::fromStdString(
                              pictorelle::unreadable_images_message(outcome.unreadable_names)));
    }
    if (!outcome.large_notes.empty()) {
        _dialogs->warning(
            this, QString::fromUtf8(pictorelle::LARGE_IMAGES_TITLE),
            QString::fromStdString(pictorelle::large_images_message(outcome.large_notes)));
    }
    if (outcome.added == 0) {
        return;
    }

    files = to_qstring_list(outcome.files);
    if (outcome.last_added_dir) {
        remember_input_dir(QString::fromStdString(*outcome.last_added_dir),
                           remember_slot.value_or(0));
    }

    const int row = refresh_file_list(std::nullopt, false);
    on_select(row);
    for (QPushButton* button : {btn_rotate_ccw, btn_rotate_cw}) {
        if (button != nullptr) {
            button->setEnabled(true);
        }
    }
    reset_conversion_feedback();
    schedule_size_estimate_delayed(900);

    if (files.size() >= pictorelle::MAX_BATCH_WARNING_COUNT) {
        _dialogs->warning(this, QString::fromUtf8(pictorelle::MANY_IMAGES_TITLE),
                          QString::fromStdString(pictorelle::many_images_message(
                              static_cast<std::size_t>(files.size()))));
    }
}

int MainWindow::refresh_file_list(const std::optional<QString>& selected_key,
                                  bool emit_selection_signal) {
    std::optional<QString> wanted = selected_key;
    const int current = listw->currentRow();
    if (!wanted && current >= 0 && current < files.size()) {
        wanted = path_key_of(files.at(current));
    }

    QSet<QString> listed_keys;
    for (const QString& path : files) {
        listed_keys.insert(path_key_of(path));
    }
    checked_file_keys.intersect(listed_keys);

    _list_item_check_sync = true;
    const bool was_blocked = listw->blockSignals(true);
    listw->clear();
    int target = files.isEmpty() ? -1 : 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        listw->addItem(build_file_list_item(files.at(i)));
        if (wanted && path_key_of(files.at(i)) == *wanted) {
            target = static_cast<int>(i);
        }
    }
    if (!emit_selection_signal && target >= 0) {
        listw->setCurrentRow(target);
    }
    listw->blockSignals(was_blocked);
    _list_item_check_sync = false;
    update_file_list_action_buttons();

    if (emit_selection_signal && target >= 0) {
        listw->setCurrentRow(target);
    }
    return target;
}

QString MainWindow::list_item_label(const QString& path) const {
    QString label = QString::fromStdString(pictorelle::file_name_of(path.toStdString()));
    if (crops.contains(path_key_of(path))) {
        label += QStringLiteral("  [トリミング済み]");
    }
    return label;
}

QListWidgetItem* MainWindow::build_file_list_item(const QString& path) const {
    const QString key = path_key_of(path);
    auto* item = new QListWidgetItem(list_item_label(path));
    item->setData(Qt::UserRole, key);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable |
                   Qt::ItemIsEnabled);
    item->setCheckState(checked_file_keys.contains(key) ? Qt::Checked : Qt::Unchecked);
    return item;
}

void MainWindow::on_file_item_changed(QListWidgetItem* item) {
    if (_list_item_check_sync || item == nullptr) {
        return;
    }
    const QString key = item->data(Qt::UserRole).toString();
    if (key.isEmpty()) {
        return;
    }
    if (item->checkState() == Qt::Checked) {
        checked_file_keys.insert(key);
    } else {
        checked_file_keys.remove(key);
    }
    update_file_list_action_buttons();
}

int MainWindow::checked_file_count() const {
    int count = 0;
    for (const QString& path : files) {
        count += checked_file_keys.contains(path_key_of(path)) ? 1 : 0;
    }
    return count;
}

void MainWindow::toggle_all_file_checks() {
    if (files.isEmpty()) {
        return;
    }
    const bool check_all = checked_file_count() < files.size();
    checked_file_keys.clear();
    if (check_all) {
        for (const QString& path : files) {
            checked_file_keys.insert(path_key_of(path));
        }
    }
    _list_item_check_sync = true;
    for (int row = 0; row < listw->count(); ++row) {
        listw->item(row)->setCheckState(check_all ? Qt::Checked : Qt::Unchecked);
    }
    _list_item_check_sync = false;
    listw->viewport()->update();
    update_file_list_action_buttons();
}

void MainWindow::update_file_list_action_buttons() {
    if (btn_check_all_files == nullptr || btn_remove_checked_files == nullptr) {
        return;
    }
    const qsizetype count = files.size();
    const int checked = checked_file_count();
    btn_check_all_files->setEnabled(count > 0);
    btn_check_all_files->setText(count > 0 && checked == count ? QStringLiteral("すべてを解除")
                                                               : QStringLiteral("すべてを選択"));
    btn_remove_checked_files->setEnabled(checked > 0);
}

void MainWindow::remove_checked_files() {
    QStringList removed;
    QStringList kept;
    for (const QString& path : files) {
        (checked_file_keys.contains(path_key_of(path)) ? removed : kept).append(path);
    }
    if (removed.isEmpty()) {
        update_file_list_action_buttons();
        return;
    }
    const int current = listw->currentRow();
    std::optional<QString> current_key;
    if (current >= 0 && current < files.size()) {
        current_key = path_key_of(files.at(current));
    }

    files = kept;
    clear_file_state_for_paths(removed);
    clear_trim_preview_cache();
    trim_editing = false;
    set_trim_enabled(false);

    if (files.isEmpty()) {
        clear_rows(*listw, _list_item_check_sync);
        update_main_preview_placeholder();
        update_settings_live_preview_if_visible();
        update_trim_action_availability();
        set_quality_estimate_text(QString());
    } else {
        std::optional<QString> keep_key;
        if (current_key && std::any_of(files.cbegin(), files.cend(), [&](const QString& path) {
                return path_key_of(path) == *current_key;
            })) {
            keep_key = current_key;
        }
        // When the current image went, the row position stays: its successor becomes current.
        const int row = refresh_file_list(keep_key, false);
        on_select(row);
    }
    reset_conversion_feedback();
    update_file_list_action_buttons();
    schedule_size_estimate_delayed(500);
}

void MainWindow::clear_all() {
    clear_file_state_for_paths(files);
    files.clear();
    crops.clear();
    drafts.clear();
    rotations.clear();
    fixed_output_images.clear();
    checked_file_keys.clear();

    clear_trim_preview_cache();
    clear_settings_preview_cache();
    clear_rows(*listw, _list_item_check_sync);
    update_main_preview_placeholder();
    trim_editing = false;
    set_trim_enabled(false);
    update_trim_action_availability();
    reset_conversion_feedback();
    set_quality_estimate_text(QString());
    update_settings_live_preview();
    update_file_list_action_buttons();
}

void MainWindow::clear_file_state_for_paths(const QStringList& paths) {
    for (const QString& path : paths) {
        const QString key = path_key_of(path);
        // Only files this program wrote for pasted image data are ever deleted.
        if (temporary_pasted_files.remove(key) &&
            pictorelle::safe_path_is_file(path.toStdString())) {
            QFile::remove(path);
        }
        checked_file_keys.remove(key);
        crops.remove(key);
        drafts.remove(key);
        rotations.remove(key);
        fixed_output_images.remove(key);
    }
}
