// The image list: adding with validation and date order, check marks, removal, and the edits kept
// for each image.

#include "intake/image_list.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include <vips/vips8>

#include "app/dialog_seam.h"
#include "app/text_lists.h"
#include "convert/interactive_work.h"
#include "core/common/constants.h"
#include "core/common/format.h"
#include "core/common/thread_pool.h"
#include "core/convert/batch.h"
#include "core/convert/prepare.h"
#include "core/intake/image_list.h"
#include "core/intake/paths.h"
#include "core/intake/source_facts.h"
#include "intake/file_list_widget.h"
#include "intake/folders.h"
#include "platform/folders.h"
#include "ui/theme.h"
#include "ui/theme_style.h"

// Qt calls directly connected slots in the order they were connected. These connections are made
// first, so later listeners to the three signals find the old marks already gone.
ImageList::ImageList(Dialogs& dialogs, Folders& folders, const Theme& theme, QObject* parent)
    : QObject(parent),
      _dialogs(dialogs),
      _folders(folders),
      _theme(theme),
      // One worker plans one add at a time; the header reads inside fan out on threads of their
      // own.
      _intake_pool(std::make_unique<pictorelle::ThreadPool>(1)) {
    // A run's marks describe the list it ran on.
    connect(this, &ImageList::files_added, this, [this] { clear_run_outcomes(); });
    connect(this, &ImageList::files_removed, this, [this] { clear_run_outcomes(); });
    connect(this, &ImageList::cleared, this, [this] { clear_run_outcomes(); });
}

// Defined here, where ThreadPool is a complete type, as a unique_ptr needs that to delete its
// object.
ImageList::~ImageList() = default;

// ---- widgets ----

QGroupBox* ImageList::build_file_list_box(QWidget* parent) {
    // Until this has run, _listw and the buttons are null. The list's other methods check for
    // that, so files and edits can be kept without any widgets.
    _box = new QGroupBox(QStringLiteral("画像ファイルリスト"), parent);
    _box->setObjectName(QStringLiteral("file_list_box"));
    auto* layout = new QVBoxLayout(_box);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);

    auto* button_row = new QHBoxLayout();
    button_row->setContentsMargins(0, 0, 0, 0);
    button_row->setSpacing(6);
    _btn_check_all_files = new QPushButton(QStringLiteral("すべてを選択"), _box);
    _btn_check_all_files->setObjectName(QStringLiteral("btn_check_all_files"));
    _btn_paste_files = new QPushButton(QStringLiteral("貼り付け"), _box);
    _btn_paste_files->setObjectName(QStringLiteral("btn_paste_files"));
    _btn_paste_files->setToolTip(
        QStringLiteral("%1でコピーした画像ファイルや画像データを画像ファイルリストへ追加します。")
            .arg(file_manager_name()));
    _btn_check_all_files->setAccessibleName(QStringLiteral("すべての画像を選択"));
    _btn_paste_files->setAccessibleName(QStringLiteral("画像ファイルリストへ貼り付け"));
    button_row->addWidget(_btn_check_all_files, 1);
    button_row->addWidget(_btn_paste_files);
    layout->addLayout(button_row);

    _lbl_list_drop_hint = new QLabel(
        QStringLiteral("%1からここへ画像をドラッグ、または画像をコピーして「貼り付け」できます。")
            .arg(file_manager_name()),
        _box);
    _lbl_list_drop_hint->setObjectName(QStringLiteral("lbl_list_drop_hint"));
    _lbl_list_drop_hint->setWordWrap(true);
    layout->addWidget(_lbl_list_drop_hint);

    _list_frame = new QWidget(_box);
    _list_frame->setObjectName(QStringLiteral("listFrame"));
    auto* frame_layout = new QVBoxLayout(_list_frame);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    frame_layout->setSpacing(0);
    _listw = new FileDropListWidget(_list_frame);
    _listw->setObjectName(QStringLiteral("listw"));
    // Both queries are asked while painting, so the boxes follow _checked and the colours follow
    // the current theme without a copy to keep up to date. The list is made the parent because
    // setItemDelegate does not take ownership.
    _list_delegate =
        new FileListItemDelegate([this](const QString& key) { return _checked.contains(key); },
                                 [this] { return _theme.name(); }, _listw);
    _listw->setItemDelegate(_list_delegate);
    _listw->setContextMenuPolicy(Qt::CustomContextMenu);
    _listw->setAccessibleName(QStringLiteral("画像ファイルリスト"));
    _listw->setAccessibleDescription(
        QStringLiteral("選んだ画像がプレビューに表示されます。上下の矢印キーで移動できます。"));
    frame_layout->addWidget(_listw);
    layout->addWidget(_list_frame, 1);

    _btn_remove_checked_files =
        new QPushButton(QStringLiteral("チェックした画像ファイルを削除"), _box);
    _btn_remove_checked_files->setObjectName(QStringLiteral("btn_remove_checked_files"));
    _btn_remove_checked_files->setAccessibleName(_btn_remove_checked_files->text());
    layout->addWidget(_btn_remove_checked_files);
    for (QPushButton* button :
         {_btn_check_all_files, _btn_paste_files, _btn_remove_checked_files}) {
        _theme.make_outlined(button);
    }

    connect(_btn_check_all_files, &QPushButton::clicked, this,
            [this] { toggle_all_file_checks(); });
    connect(_btn_paste_files, &QPushButton::clicked, this, [this] { Q_EMIT paste_requested(); });
    connect(_btn_remove_checked_files, &QPushButton::clicked, this,
            [this] { remove_checked_files(); });
    // Blocking the signals of _listw silences this forwarding and the itemChanged handler below
    // together, which the silent rebuilds rely on.
    connect(_listw, &QListWidget::currentRowChanged, this,
            [this](int row) { Q_EMIT selection_changed(row); });
    connect(_listw, &QListWidget::itemChanged, this, &ImageList::on_file_item_changed);
    connect(_listw, &QListWidget::customContextMenuRequested, this,
            &ImageList::show_file_list_context_menu);
    // Gives the buttons their state for whatever the list holds already, normally nothing.
    update_file_list_action_buttons();
    return _box;
}

void ImageList::apply_theme() {
    const auto restyle = [](QWidget* widget, const QString& sheet) {
        if (widget != nullptr && widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
    };
    if (_list_frame != nullptr) {
        restyle(_list_frame, QStringLiteral("QWidget#%1 { background-color: transparent; "
                                            "border: none; }")
                                 .arg(_list_frame->objectName()));
    }
    if (_listw != nullptr) {
        restyle(_listw, QStringLiteral("QListWidget { background-color: %1; border: none; "
                                       "border-radius: 0px; color: %2; padding: 2px; }")
                            .arg(_theme.color(QStringLiteral("panel_bg")).name(),
                                 _theme.color(QStringLiteral("text")).name()));
        // The row delegate reads the theme while painting; rows already drawn keep old colours.
        _listw->viewport()->update();
    }
}

// ---- the list ----

bool ImageList::contains(const QString& path) const {
    return row_of(path) >= 0;
}

// Compares keys and not spellings, so two spellings with the same key are the same row. Each call
// scans the list and makes a key per row; the result is -1 when nothing matches.
int ImageList::row_of(const QString& path) const {
    const QString key = path_key_of(path);
    for (qsizetype i = 0; i < _files.size(); ++i) {
        if (path_key_of(_files.at(i)) == key) return static_cast<int>(i);
    }
    return -1;
}

void ImageList::add_files(const QStringList& paths, std::optional<int> remember_slot,
                          std::function<void()> then) {
    // Adds are queued and finish in the order they were asked for. The call returns before the
    // files are listed; work that needs them belongs in `then`.
    _adds_waiting.push_back({paths, remember_slot, std::move(then)});
    start_next_add();
}

// Starts the oldest waiting add unless one is underway. It is called after each request and again
// when an add ends, which keeps the queue moving without a timer.
void ImageList::start_next_add() {
    if (_add_running || _adds_waiting.empty()) return;
    PendingAdd next = std::move(_adds_waiting.front());
    _adds_waiting.pop_front();
    _add_running = true;
    // Kept so that clear_all can report the paths of an add it drops. The copy has to be taken
    // before next.paths is moved into the task below.
    _add_running_paths = next.paths;
    _add_running_then = std::move(next.then);
    // The two counters tell the result what happened while it was planned: clear_all raises the
    // epoch, which voids the add, while the revision also rises on a removal, which only calls for
    // a merge.
    const std::uint64_t epoch = _add_epoch;
    const std::uint64_t revision = _list_revision;
    // Planned against the list as it is now; the one add underway is the only writer of new
    // rows, so the list can only lose rows until the result arrives.
    _intake_pool->submit([this, snapshot = _files, given = std::move(next.paths),
                          slot = next.remember_slot, epoch, revision] {
        lower_worker_priority();
        // Shared because the result passes from the worker's closure to the one queued for this
        // object's thread.
        auto outcome = std::make_shared<pictorelle::AddFilesOutcome>();
        try {
            *outcome = pictorelle::plan_add_files(to_std_strings(snapshot), to_std_strings(given));
        } catch (...) {
            // A null outcome marks a failed plan. The list stays as it is, but `then` still runs
            // and the queue goes on.
            outcome.reset();
        }
        // The worker touches none of the list's state; the result is queued to this object's
        // thread, where all of _files and the maps are read and written.
        QMetaObject::invokeMethod(
            this,
            [this, outcome, snapshot, slot, epoch, revision] {
                if (outcome && epoch == _add_epoch) {
                    // Rows removed meanwhile stay removed.
                    finish_add(*outcome, revision == _list_revision ? QStringList() : snapshot,
                               slot);
                }
                // Picked up only after finish_add, because a clear made while one of its warning
                // boxes was open resets the member. It is moved to a local since the callback may
                // itself start an add that fills the member again.
                std::function<void()> then = std::move(_add_running_then);
                _add_running_then = nullptr;
                // The epoch is compared a second time, as finish_add can let a clear through.
                const bool taken = epoch == _add_epoch;
                // The flag drops before `then` runs, so an add requested by the callback can start
                // at once. The start_next_add() below then finds it running and returns. While a
                // warning box was open the flag was still set, so adds made then had to wait.
                _add_running = false;
                _add_running_paths.clear();
                if (taken && then) then();
                start_next_add();
            },
            Qt::QueuedConnection);
    });
}

// `snapshot` is the list the plan started from when rows were removed since, else empty.
void ImageList::finish_add(const pictorelle::AddFilesOutcome& outcome, const QStringList& snapshot,
                           std::optional<int> remember_slot) {
    // Remembered so that a clear made during the warnings below can be noticed.
    const std::uint64_t epoch = _add_epoch;
    // The refusals are reported before the list changes on screen.
    if (!outcome.unreadable_names.empty()) {
        _dialogs.warning(QString::fromUtf8(pictorelle::UNREADABLE_IMAGES_TITLE),
                         QString::fromStdString(
                             pictorelle::unreadable_images_message(outcome.unreadable_names)));
    }
    if (!outcome.large_notes.empty()) {
        _dialogs.warning(
            QString::fromUtf8(pictorelle::LARGE_IMAGES_TITLE),
            QString::fromStdString(pictorelle::large_images_message(outcome.large_notes)));
    }
    // A warning box turns the event loop: the list may have been cleared while it was open.
    if (outcome.added == 0 || epoch != _add_epoch) {
        return;
    }

    // The outcome holds the whole new list, old rows included, and replaces _files instead of
    // being appended to it.
    QStringList files = to_qstring_list(outcome.files);
    // A path goes only if it was in the snapshot and is no longer listed. With a, b, c planned, b
    // removed meanwhile and d added, the plan says a, b, c, d and the result is a, c, d; d stays
    // because the snapshot never had it.
    if (!snapshot.isEmpty()) {
        const QSet<QString> before(snapshot.cbegin(), snapshot.cend());
        const QSet<QString> now(_files.cbegin(), _files.cend());
        files.removeIf(
            [&](const QString& path) { return before.contains(path) && !now.contains(path); });
    }
    _files = files;
    // Stored before the rows are rebuilt, because each new row reads its tooltip from these facts.
    for (const auto& [path, facts] : outcome.facts) {
        _facts.insert(path_key_of(QString::fromStdString(path)), facts);
    }
    // Set only when the plan names a folder. Without a slot from the caller, the first one is
    // used.
    if (outcome.last_added_dir) {
        _folders.remember_input_dir(QString::fromStdString(*outcome.last_added_dir),
                                    remember_slot.value_or(0));
    }

    // Rebuilt without a selection signal; files_added carries the row instead, so listeners get
    // one notification with the list complete.
    const int row = refresh_file_list(std::nullopt, false);
    Q_EMIT files_added(row);

    // Counts the whole list, not just this add, and comes last so that the new rows are already in
    // place behind the box.
    if (_files.size() >= pictorelle::MAX_BATCH_WARNING_COUNT) {
        _dialogs.warning(QString::fromUtf8(pictorelle::MANY_IMAGES_TITLE),
                         QString::fromStdString(pictorelle::many_images_message(
                             static_cast<std::size_t>(_files.size()))));
    }
}

void ImageList::handle_dropped_image_files(const QStringList& paths) {
    if (paths.isEmpty()) {
        return;
    }
    // Read once, up front: the add finishes later, and by then the user may have made the other
    // slot active.
    const int slot = _folders.current_input_slot();
    // The folder of the first path is recorded even when nothing of the drop can be added.
    try {
        _folders.remember_input_dir(
            QString::fromStdString(pictorelle::parent_dir_of(paths.first().toStdString())), slot);
    } catch (...) {
    }
    add_files(paths, slot);
}

// Rebuilds all rows from _files and returns the row made current, or -1 for an empty list. It also
// drops check marks of files no longer listed, so callers only have to change _files first.
int ImageList::refresh_file_list(const std::optional<QString>& selected_key,
                                 bool emit_selection_signal) {
    std::optional<QString> wanted = selected_key;
    const int current = current_row();
    // The widget still has its old rows here while _files is already the new list. Without a key
    // it is therefore the row number that is kept: removing b at row 1 from a, b, c makes c
    // current. A number past the new end falls back to the first row.
    if (!wanted && current >= 0 && current < _files.size()) {
        wanted = path_key_of(_files.at(current));
    }

    QSet<QString> listed_keys;
    for (const QString& path : _files) {
        listed_keys.insert(path_key_of(path));
    }
    // Without this, a file removed and added again would come back checked.
    _checked.intersect(listed_keys);

    int target = _files.isEmpty() ? -1 : 0;
    for (qsizetype i = 0; i < _files.size(); ++i) {
        if (wanted && path_key_of(_files.at(i)) == *wanted) {
            target = static_cast<int>(i);
        }
    }
    if (_listw != nullptr) {
        // Clearing and filling would otherwise report passing selections and check changes for
        // rows that are only being rebuilt.
        _list_item_check_sync = true;
        const bool was_blocked = _listw->blockSignals(true);
        _listw->clear();
        for (const QString& path : _files) {
            _listw->addItem(build_file_list_item(path));
        }
        // For a silent refresh the row is chosen while signals are still blocked; the other case
        // waits until the end of the method.
        if (!emit_selection_signal && target >= 0) {
            _listw->setCurrentRow(target);
        }
        // The earlier state is restored instead of plainly unblocking, so a caller that had
        // blocked the list keeps it blocked.
        _listw->blockSignals(was_blocked);
        _list_item_check_sync = false;
    }
    update_file_list_action_buttons();

    // Done last so that the selection handler runs once, with every row present and the buttons up
    // to date.
    if (emit_selection_signal && target >= 0 && _listw != nullptr) {
        _listw->setCurrentRow(target);
    }
    return target;
}

void ImageList::remove_checked_files() {
    QStringList removed;
    QStringList kept;
    for (const QString& path : _files) {
        (_checked.contains(path_key_of(path)) ? removed : kept).append(path);
    }
    // Checks belonging to no listed file count as nothing to remove: no signal is sent and an add
    // underway is not disturbed.
    if (removed.isEmpty()) {
        update_file_list_action_buttons();
        return;
    }
    // The key has to be taken before _files changes, since the row number refers to the old list.
    const int current = current_row();
    std::optional<QString> current_key;
    if (current >= 0 && current < _files.size()) {
        current_key = path_key_of(_files.at(current));
    }

    _files = kept;
    // Tells an add being planned that its snapshot is out of date, so it will not bring the
    // removed rows back.
    ++_list_revision;
    forget_edits(removed);

    int row = -1;
    if (_files.isEmpty()) {
        clear_rows();
    } else {
        std::optional<QString> keep_key;
        // row_of is given a key here instead of a path, which relies on path_key_of leaving a key
        // unchanged.
        if (current_key && row_of(*current_key) >= 0) {
            keep_key = current_key;
        }
        // When the current image went, the row position stays: its successor becomes current.
        row = refresh_file_list(keep_key, false);
    }
    update_file_list_action_buttons();
    // The row is -1 once the list is empty. Listeners are told after the rows and edits are gone.
    Q_EMIT files_removed(removed, row);
}

void ImageList::clear_all() {
    // The adds underway are dropped, as if they had been made before the clear.
    QStringList dropped = _add_running ? _add_running_paths : QStringList();
    for (const PendingAdd& add : _adds_waiting) dropped += add.paths;
    // Waiting adds can simply be discarded. The one underway cannot be stopped, so its callback is
    // taken away and the new epoch makes its result void. It still counts as running until it
    // returns, so an add made after the clear waits for it.
    _adds_waiting.clear();
    _add_running_then = nullptr;
    ++_add_epoch;
    ++_list_revision;
    // Copied before the list is emptied, because the signal has to name the files that went.
    const QStringList removed = _files;
    forget_edits(removed);
    _files.clear();
    // forget_edits has handled the listed files; clearing the maps also removes edits kept under
    // paths that were not in the list.
    _crops.clear();
    _drafts.clear();
    _rotations.clear();
    _frozen.clear();
    _checked.clear();
    clear_rows();
    // Sent once the list, edits and rows are all empty, so a slot that asks this object for
    // anything sees the cleared state.
    Q_EMIT cleared(removed);
    update_file_list_action_buttons();
    // Reported apart from the removed files, as these paths may never have reached the list.
    if (!dropped.isEmpty()) Q_EMIT adds_dropped(dropped);
}

// Removes all that is kept under the keys, so a file added again later starts without old edits.
// The run marks are not among them: the files_removed and cleared signals drop those for the whole
// list.
void ImageList::forget_edits(const QStringList& paths) {
    for (const QString& path : paths) {
        const QString key = path_key_of(path);
        _checked.remove(key);
        _crops.remove(key);
        _drafts.remove(key);
        _rotations.remove(key);
        _frozen.remove(key);
        _facts.remove(key);
        _expected_outputs.remove(key);
    }
}

// Empties the rows without a selection or check notification per row.
void ImageList::clear_rows() {
    if (_listw == nullptr) return;
    _list_item_check_sync = true;
    const bool was_blocked = _listw->blockSignals(true);
    _listw->clear();
    _listw->blockSignals(was_blocked);
    _list_item_check_sync = false;
}

// ---- selection ----

int ImageList::current_row() const {
    return _listw != nullptr ? _listw->currentRow() : -1;
}

// Falls back to the first row when none is current, so -1 means only that the list is empty.
int ImageList::effective_selected_row() const {
    const int current = current_row();
    if (current >= 0 && current < _files.size()) return current;
    return _files.isEmpty() ? -1 : 0;
}

void ImageList::select_row(int row, bool notify) {
    // Choosing the row that is already current does nothing, even with notify set; a caller cannot
    // use this to have the image shown again.
    if (_listw == nullptr || _listw->currentRow() == row) return;
    if (notify) {
        _listw->setCurrentRow(row);
        return;
    }
    // The caller shows the image itself; a selection handler would only repeat the work.
    const bool was_blocked = _listw->blockSignals(true);
    _listw->setCurrentRow(row);
    _listw->blockSignals(was_blocked);
}

// ---- check marks ----

QString ImageList::list_item_label(const QString& path) const {
    QString label = QString::fromStdString(pictorelle::file_name_of(path.toStdString()));
    // Only an applied crop is shown in the name; a draft is not.
    if (_crops.contains(path_key_of(path))) {
        label += QStringLiteral("  [トリミング済み]");
    }
    return label;
}

void ImageList::update_row_label(const QString& path) {
    const int row = row_of(path);
    if (_listw == nullptr || row < 0) return;
    // Changing the text also fires itemChanged. The handler then just stores the same check state
    // again.
    if (QListWidgetItem* item = _listw->item(row)) item->setText(list_item_label(path));
}

QListWidgetItem* ImageList::build_file_list_item(const QString& path) const {
    const QString key = path_key_of(path);
    auto* item = new QListWidgetItem(list_item_label(path));
    // The key ties the row to the check marks, edits, facts and outcomes, and the painter looks up
    // the check by it.
    item->setData(Qt::UserRole, key);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable |
                   Qt::ItemIsEnabled);
    item->setCheckState(_checked.contains(key) ? Qt::Checked : Qt::Unchecked);
    // The item is in no list yet, so nothing set on it sends a signal, and apply_run_outcome
    // cannot find a row for it. The caller's addItem takes ownership.
    apply_run_outcome(item);
    return item;
}

// Runs for every change of an item's data, tooltips and outcome marks included, not only for
// clicks on the box. Copying the current check state into _checked gives the same result however
// often it is repeated.
void ImageList::on_file_item_changed(QListWidgetItem* item) {
    if (_list_item_check_sync || item == nullptr) {
        return;
    }
    const QString key = item->data(Qt::UserRole).toString();
    if (key.isEmpty()) {
        return;
    }
    if (item->checkState() == Qt::Checked) {
        _checked.insert(key);
    } else {
        _checked.remove(key);
    }
    update_file_list_action_buttons();
}

int ImageList::checked_file_count() const {
    int count = 0;
    for (const QString& path : _files) {
        // Counted over the listed files instead of taking the size of _checked, so a leftover key
        // cannot enable the remove button.
        count += _checked.contains(path_key_of(path)) ? 1 : 0;
    }
    return count;
}

void ImageList::toggle_all_file_checks() {
    if (_files.isEmpty()) {
        return;
    }
    // A partly checked list is completed first: 1 of 3 checks all, and only 3 of 3 unchecks.
    const bool check_all = checked_file_count() < _files.size();
    _checked.clear();
    if (check_all) {
        for (const QString& path : _files) {
            _checked.insert(path_key_of(path));
        }
    }
    if (_listw != nullptr) {
        // Signals stay on here so that the view hears of the changes; the flag alone keeps the
        // handler from updating the set and the buttons once per row.
        _list_item_check_sync = true;
        for (int row = 0; row < _listw->count(); ++row) {
            _listw->item(row)->setCheckState(check_all ? Qt::Checked : Qt::Unchecked);
        }
        _list_item_check_sync = false;
        _listw->viewport()->update();
    }
    update_file_list_action_buttons();
}

void ImageList::update_file_list_action_buttons() {
    if (_btn_check_all_files == nullptr || _btn_remove_checked_files == nullptr) {
        return;
    }
    const qsizetype count = _files.size();
    const int checked = checked_file_count();
    _btn_check_all_files->setEnabled(count > 0);
    // The count is tested first because an empty list has 0 of 0 checked and would otherwise offer
    // to uncheck.
    _btn_check_all_files->setText(count > 0 && checked == count ? QStringLiteral("すべてを解除")
                                                                : QStringLiteral("すべてを選択"));
    _btn_remove_checked_files->setEnabled(checked > 0);
}

// ---- per-image edits ----

std::optional<CropRect> ImageList::crop(const QString& path) const {
    const auto it = _crops.constFind(path_key_of(path));
    return it != _crops.cend() ? std::optional(*it) : std::nullopt;
}

std::optional<CropRect> ImageList::draft(const QString& path) const {
    const auto it = _drafts.constFind(path_key_of(path));
    return it != _drafts.cend() ? std::optional(*it) : std::nullopt;
}

int ImageList::rotation(const QString& path) const {
    // An image without a stored rotation counts as turned by 0 degrees.
    return _rotations.value(path_key_of(path), 0);
}

std::optional<QSize> ImageList::working_size(const QString& path) const {
    // The size comes from the file with the stored rotation passed along. A file that cannot be
    // read gives no size instead of an exception.
    try {
        const auto [width, height] =
            pictorelle::working_image_size(path.toStdString(), rotation(path));
        return QSize(width, height);
    } catch (...) {
        return std::nullopt;
    }
}

std::shared_ptr<const vips::VImage> ImageList::frozen_output(const QString& path) const {
    // Null when nothing is frozen for the path; set_frozen_output keeps to this by never storing a
    // null image.
    return _frozen.value(path_key_of(path));
}

// A new crop makes the last run's mark out of date, so it is cleared. The row's text is not
// changed here: the crop note appears once update_row_label is called or the rows are rebuilt.
void ImageList::set_crop(const QString& path, const CropRect& rect) {
    _crops.insert(path_key_of(path), rect);
    clear_run_outcome(path);
    refresh_animation_row(path);
}

void ImageList::set_draft(const QString& path, const CropRect& rect) {
    // A draft is not an applied crop, so the mark of the last run stays.
    _drafts.insert(path_key_of(path), rect);
}

void ImageList::remove_crop(const QString& path) {
    // The mark goes only if there was a crop to remove.
    if (_crops.remove(path_key_of(path))) clear_run_outcome(path);
    refresh_animation_row(path);
}

void ImageList::remove_draft(const QString& path) {
    _drafts.remove(path_key_of(path));
}

void ImageList::set_rotation(const QString& path, int degrees) {
    // Compared before the new value is stored. Setting 0 on an image never rotated is no change
    // and keeps the mark.
    if (rotation(path) != degrees) clear_run_outcome(path);
    _rotations.insert(path_key_of(path), degrees);
    refresh_animation_row(path);
}

void ImageList::set_frozen_output(const QString& path, std::shared_ptr<const vips::VImage> image) {
    // Passing null is the way to drop a frozen image.
    if (image) {
        _frozen.insert(path_key_of(path), std::move(image));
    } else {
        _frozen.remove(path_key_of(path));
    }
}

void ImageList::clear_fixed_output_images(const std::optional<QString>& path) {
    // Without a path, the frozen images of all files are dropped.
    if (path) {
        _frozen.remove(path_key_of(*path));
    } else {
        _frozen.clear();
    }
}

// ---- context menu ----

QMenu* ImageList::build_file_list_context_menu() {
    auto* menu = new QMenu(_listw);
    // Hovered entries highlighted and disabled ones greyed, as in the text fields' menus.
    menu->setStyleSheet(build_context_menu_stylesheet(current_theme_name(_listw)));
    // The entries are enabled for the list as it is now and do not follow later changes, so the
    // menu is built anew each time it is shown.
    const bool has_files = !_files.isEmpty();

    QAction* paste = menu->addAction(QStringLiteral("貼り付け"));
    connect(paste, &QAction::triggered, this, [this] { Q_EMIT paste_requested(); });

    // Stays "すべてを選択" even when it will uncheck everything.
    QAction* check_all = menu->addAction(QStringLiteral("すべてを選択"));
    check_all->setEnabled(has_files);
    connect(check_all, &QAction::triggered, this, [this] { toggle_all_file_checks(); });

    QAction* remove = menu->addAction(QStringLiteral("チェックした画像ファイルを削除"));
    remove->setEnabled(checked_file_count() > 0);
    connect(remove, &QAction::triggered, this, [this] { remove_checked_files(); });

    QAction* clear = menu->addAction(QStringLiteral("リストをクリア"));
    clear->setEnabled(has_files);
    connect(clear, &QAction::triggered, this, [this] { clear_all(); });
    return menu;
}

void ImageList::show_file_list_context_menu(const QPoint& pos) {
    QMenu* menu = build_file_list_context_menu();
    // The position comes in viewport coordinates. exec returns once the menu has closed, and the
    // menu is deleted after control is back in the event loop.
    menu->exec(_listw->viewport()->mapToGlobal(pos));
    menu->deleteLater();
}

// ---- the last run's outcome of each row ----

namespace {

QString size_text(std::int64_t bytes) {
    return QString::fromStdString(pictorelle::format_size(bytes));
}

// "−63%" for a smaller output, "+12%" for a larger one.
QString change_text(std::int64_t source_bytes, std::int64_t output_bytes) {
    // Without a source size there is nothing to compare with, and the division would be by zero.
    if (source_bytes <= 0) return {};
    // From 1000 to 370 bytes this is -63. The sign is taken before rounding, so 1000 to 1004 reads
    // "+0%", while an equal size reads "−0%".
    const double change = 100.0 * (static_cast<double>(output_bytes) - source_bytes) / source_bytes;
    const int rounded = static_cast<int>(std::lround(std::abs(change)));
    return change <= 0 ? QStringLiteral("−%1%").arg(rounded) : QStringLiteral("+%1%").arg(rounded);
}

}  // namespace

void ImageList::show_run_outcomes(const std::vector<pictorelle::ImageOutcome>& outcomes) {
    using Kind = pictorelle::ImageOutcome::Kind;
    // A new run replaces the marks of the previous one entirely; files it does not mention lose
    // theirs.
    _outcomes.clear();
    for (const pictorelle::ImageOutcome& outcome : outcomes) {
        const QString source = QString::fromStdString(outcome.source);
        const QString output = QString::fromStdString(outcome.output);
        const QString sizes =
            QStringLiteral("%1 → %2").arg(size_text(outcome.source_bytes),
                                          size_text(outcome.output_bytes));
        const QString change = change_text(outcome.source_bytes, outcome.output_bytes);
        RowOutcome row;
        switch (outcome.kind) {
            // Both kinds show the new size and the change; only the first word of the tooltip
            // differs.
            case Kind::converted:
            case Kind::processed:
                row.mark = QStringLiteral("%1 %2").arg(size_text(outcome.output_bytes), change);
                row.tip = QStringLiteral("%1: %2\n%3（%4）")
                              .arg(outcome.kind == Kind::converted ? QStringLiteral("変換")
                                                                   : QStringLiteral("加工保存"),
                                   output, sizes, change);
                break;
            case Kind::copied:
                row.mark = QStringLiteral("コピー %1").arg(size_text(outcome.output_bytes));
                row.tip = QStringLiteral("変更なしのWebPをコピー: %1").arg(output);
                break;
            case Kind::skipped:
                row.mark = QStringLiteral("スキップ");
                row.tip = QStringLiteral("スキップ: 出力先のファイルそのものです (%1)").arg(output);
                break;
            case Kind::failed:
                row.failed = true;
                row.mark = QStringLiteral("失敗");
                row.tip = QStringLiteral("変換できませんでした: %1\n%2")
                              .arg(QString::fromStdString(outcome.error), source);
                break;
        }
        // Applied after the switch, so the note goes in front of the mark and tooltip of whichever
        // kind it was.
        if (outcome.renamed) {
            row.mark = QStringLiteral("別名 ") + row.mark;
            row.tip = QStringLiteral("同じ名前のファイルがあるため別名で保存しました\n") + row.tip;
        }
        // Kept by key and not by row, so marks find their rows again after a rebuild.
        _outcomes.insert(path_key_of(source), row);
    }
    if (_listw == nullptr) return;
    for (int i = 0; i < _listw->count(); ++i) apply_run_outcome(_listw->item(i));
}

void ImageList::clear_run_outcomes() {
    // Each add and removal ends up here, so rows are left alone when there are no marks.
    if (_outcomes.isEmpty()) return;
    _outcomes.clear();
    if (_listw == nullptr) return;
    for (int i = 0; i < _listw->count(); ++i) apply_run_outcome(_listw->item(i));
}

void ImageList::clear_run_outcome(const QString& path) {
    // With no mark for this path the row needs no rewriting.
    if (!_outcomes.remove(path_key_of(path))) return;
    const int row = row_of(path);
    if (_listw != nullptr && row >= 0) apply_run_outcome(_listw->item(row));
}

// The one place where a row's tooltip and mark are set, from the outcome, the facts and the
// expected size under its key. It writes every role on each call, so it can be repeated whenever
// any of the three changes.
void ImageList::apply_run_outcome(QListWidgetItem* item) const {
    if (item == nullptr) return;
    const QString key = item->data(Qt::UserRole).toString();
    const auto outcome = _outcomes.constFind(key);
    const auto facts = _facts.constFind(key);
    QStringList tip;
    if (outcome != _outcomes.constEnd()) tip.append(outcome->tip);
    bool grows = false;
    if (facts != _facts.constEnd()) {
        const auto expected = _expected_outputs.constFind(key);
        std::optional<std::int64_t> expected_bytes;
        if (expected != _expected_outputs.constEnd()) {
            expected_bytes = *expected;
            // Expected 1,200,000 bytes for a source of 1,000,000 gives the warning; equal sizes do
            // not, nor does a source whose size is recorded as 0.
            grows = *expected > static_cast<qint64>(facts->file_size) && facts->file_size > 0;
        }
        bool frames_kept = false;
        // Only a WebP with more than one frame raises the question, so the callback is not run for
        // other images. It may also not be set yet.
        if (facts->frames > 1 && facts->format == pictorelle::ImageFormat::Webp && _taken_as_is) {
            // An item still being built is in no list and gets row -1; its key then stands in for
            // the path.
            const int row = _listw != nullptr ? _listw->row(item) : -1;
            frames_kept = _taken_as_is(row >= 0 && row < _files.size() ? _files.at(row) : key);
        }
        tip.append(QString::fromStdString(
            pictorelle::source_facts_text(*facts, expected_bytes, frames_kept)));
    }
    // An invalid value removes the tooltip of a row about which nothing is known any more.
    item->setData(Qt::ToolTipRole,
                  tip.isEmpty() ? QVariant() : QVariant(tip.join(QStringLiteral("\n\n"))));
    // The run's outcome says what did happen; before a run, a growing output is warned of.
    if (outcome != _outcomes.constEnd()) {
        item->setData(OUTCOME_TEXT_ROLE, outcome->mark);
        item->setData(OUTCOME_FAILED_ROLE, outcome->failed);
        item->setData(OUTCOME_GROWS_ROLE, QVariant());
    } else if (grows) {
        item->setData(OUTCOME_TEXT_ROLE, QStringLiteral("元より大きくなる見込み"));
        item->setData(OUTCOME_FAILED_ROLE, QVariant());
        item->setData(OUTCOME_GROWS_ROLE, true);
    } else {
        // Cleared explicitly because the item may still carry a mark from an earlier call.
        item->setData(OUTCOME_TEXT_ROLE, QVariant());
        item->setData(OUTCOME_FAILED_ROLE, QVariant());
        item->setData(OUTCOME_GROWS_ROLE, QVariant());
    }
}

// ---- what is known of each source before a run ----

std::optional<pictorelle::SourceFacts> ImageList::source_facts(const QString& path) const {
    const auto it = _facts.constFind(path_key_of(path));
    // Facts arrive with the add that lists the file and are dropped when it is removed.
    if (it == _facts.constEnd()) return std::nullopt;
    return *it;
}

void ImageList::set_taken_as_is_check(std::function<bool(const QString& path)> check) {
    _taken_as_is = std::move(check);
    // Tooltips written before the check was set assumed that no frames are kept.
    refresh_animation_rows();
}

// For use when the answer of the taken-as-is check may have changed. Images with one frame do not
// depend on it and are skipped.
void ImageList::refresh_animation_rows() {
    if (_listw == nullptr) return;
    for (int i = 0; i < _listw->count(); ++i) {
        QListWidgetItem* item = _listw->item(i);
        const auto facts = _facts.constFind(item->data(Qt::UserRole).toString());
        if (facts != _facts.constEnd() && facts->frames > 1) apply_run_outcome(item);
    }
}

void ImageList::refresh_animation_row(const QString& path) {
    const auto facts = _facts.constFind(path_key_of(path));
    // The facts are looked up before the row, so the common still image is settled without
    // scanning the list.
    if (facts == _facts.constEnd() || facts->frames <= 1 || _listw == nullptr) return;
    const int row = row_of(path);
    if (row >= 0) apply_run_outcome(_listw->item(row));
}

void ImageList::set_expected_outputs(const QHash<QString, qint64>& bytes_by_path) {
    QHash<QString, qint64> expected;
    for (auto it = bytes_by_path.cbegin(); it != bytes_by_path.cend(); ++it) {
        // Callers give paths; the keys made here match what each row carries. Files absent from
        // the new set lose their expected size.
        expected.insert(path_key_of(it.key()), it.value());
    }
    // The same figures again leave the rows untouched, so repeated estimates cost no rewriting of
    // tooltips and marks.
    if (expected == _expected_outputs) return;
    _expected_outputs = std::move(expected);
    if (_listw == nullptr) return;
    for (int i = 0; i < _listw->count(); ++i) apply_run_outcome(_listw->item(i));
}
