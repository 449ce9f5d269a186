#pragma once

// The image list: the ordered files with their check marks and per-image edits (saved crops,
// drafts of an edit, quarter turns, frozen outputs), and the list box of the main page that shows
// them. Others learn of changes through its signals.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/intake/image_probe.h"
#include "preview/preview_types.h"

namespace pictorelle {
struct ImageOutcome;
}

namespace vips {
class VImage;
}
namespace pictorelle {
class ThreadPool;
struct AddFilesOutcome;
}  // namespace pictorelle

class Dialogs;
class FileDropListWidget;
class FileListItemDelegate;
class Folders;
class QGroupBox;
class QLabel;
class QListWidgetItem;
class QMenu;
class QPoint;
class QPushButton;
class QWidget;
class Theme;

class ImageList : public QObject {
    Q_OBJECT

  public:
    ImageList(Dialogs& dialogs, Folders& folders, const Theme& theme, QObject* parent = nullptr);
    // Waits for an add underway; its result is dropped.
    ~ImageList() override;

    // ---- the list ----
    const QStringList& files() const { return _files; }  // normal forms, sorted by date key
    bool is_empty() const { return _files.isEmpty(); }
    int count() const { return static_cast<int>(_files.size()); }
    // Whether the list holds `path` (in any spelling of it).
    bool contains(const QString& path) const;
    // The row of `path`, or -1.
    int row_of(const QString& path) const;

    // Queues `paths` for adding and returns at once: their headers are read on a worker of the
    // list's own, and the rows, warnings and files_added follow on this thread when the sorted
    // result is ready. Adds are taken one after another in the order they were asked for, each
    // against the list the one before left, so order and de-duplication are those of adding
    // them one by one. Removing rows meanwhile keeps them removed; clearing the list drops the
    // adds underway (adds_dropped). `then` runs once this add has been taken in (not when it was
    // dropped).
    void add_files(const QStringList& paths, std::optional<int> remember_slot = std::nullopt,
                   std::function<void()> then = {});
    // Whether an add is queued or underway.
    bool adding() const { return _add_running || !_adds_waiting.empty(); }
    // Dropped or opened files: the folder of the first one is remembered in the active slot.
    void handle_dropped_image_files(const QStringList& paths);
    int refresh_file_list(const std::optional<QString>& selected_key = std::nullopt,
                          bool emit_selection_signal = true);
    void remove_checked_files();
    void clear_all();

    // ---- selection ----
    // The list widget's current row (-1 for none).
    int current_row() const;
    // The current row when it is valid, else 0 while the list holds images, else -1.
    int effective_selected_row() const;
    bool has_selected_image() const { return effective_selected_row() >= 0; }
    // Makes `row` current; without `notify` the selection handlers do not run.
    void select_row(int row, bool notify = true);

    // ---- check marks ----
    bool is_checked(const QString& key) const { return _checked.contains(key); }
    int checked_file_count() const;
    void toggle_all_file_checks();
    void update_file_list_action_buttons();

    // ---- per-image edits, by any spelling of the path ----
    std::optional<CropRect> crop(const QString& path) const;
    std::optional<CropRect> draft(const QString& path) const;
    int rotation(const QString& path) const;  // 0, 90, 180, 270 clockwise
    // The image upright and with its turn, in pixels, from the file's header; none when the
    // file cannot be read (it went away, say).
    std::optional<QSize> working_size(const QString& path) const;
    std::shared_ptr<const vips::VImage> frozen_output(const QString& path) const;
    void set_crop(const QString& path, const CropRect& rect);
    void set_draft(const QString& path, const CropRect& rect);
    void remove_crop(const QString& path);
    void remove_draft(const QString& path);
    void set_rotation(const QString& path, int degrees);
    void set_frozen_output(const QString& path, std::shared_ptr<const vips::VImage> image);
    // Drops the frozen output of one image, or of all.
    void clear_fixed_output_images(const std::optional<QString>& path = std::nullopt);
    // The row's text follows its saved crop.
    QString list_item_label(const QString& path) const;
    void update_row_label(const QString& path);

    // ---- the last run's outcome of each row ----
    // Marks every listed image the run reports on with its outcome (painted at the right of its
    // row, with a tooltip); they stay until cleared.
    void show_run_outcomes(const std::vector<pictorelle::ImageOutcome>& outcomes);
    // Takes every mark away: the list or the outputs changed since the run.
    void clear_run_outcomes();
    // Takes the mark of one image away (its own output changed).
    void clear_run_outcome(const QString& path);
    bool has_run_outcomes() const { return !_outcomes.isEmpty(); }

    // ---- what is known of each source before a run ----
    // The facts read with the header when the image was added; none for an unlisted path.
    std::optional<pictorelle::SourceFacts> source_facts(const QString& path) const;
    // Output sizes in bytes that encodes at the current settings found, by path: each row's
    // tooltip names its expected output, and a row whose output would be larger than its
    // source is marked. Replaces the sizes given before.
    void set_expected_outputs(const QHash<QString, qint64>& bytes_by_path);
    // Tells whether the run would take a WebP as it is (every frame) with the settings now in
    // force; an animated WebP's row says which frames its output keeps. The rows follow the
    // image's own changes at once; refresh_animation_rows() follows the window's output settings.
    void set_taken_as_is_check(std::function<bool(const QString& path)> check);
    void refresh_animation_rows();

    // ---- widgets ----
    // The list group box with its buttons, hint and list.
    QGroupBox* build_file_list_box(QWidget* parent);
    FileDropListWidget* view() const { return _listw; }
    // The menu with its four entries, not yet shown (the caller owns it).
    QMenu* build_file_list_context_menu();
    void show_file_list_context_menu(const QPoint& pos);
    void apply_theme();

  Q_SIGNALS:
    // Files were added; `row` is the row to show.
    void files_added(int row);
    // Checked files were removed; `row` is the row to show (-1: the list is empty now).
    void files_removed(const QStringList& removed, int row);
    // The list was emptied.
    void cleared(const QStringList& removed);
    // The user moved the selection to `row`.
    void selection_changed(int row);
    // The paste button or menu entry.
    void paste_requested();
    // Paths of adds dropped unfinished because the list was cleared.
    void adds_dropped(const QStringList& paths);

  private:
    QListWidgetItem* build_file_list_item(const QString& path) const;
    void on_file_item_changed(QListWidgetItem* item);
    void forget_edits(const QStringList& paths);
    void clear_rows();
    // ---- adding ----
    struct PendingAdd {
        QStringList paths;
        std::optional<int> remember_slot;
        std::function<void()> then;
    };
    void start_next_add();
    void finish_add(const pictorelle::AddFilesOutcome& outcome, const QStringList& snapshot,
                    std::optional<int> remember_slot);
    // Puts the row's outcome mark (or its growth mark) and its tooltip, outcome first and the
    // source's facts below, on `item`, or takes them off.
    void apply_run_outcome(QListWidgetItem* item) const;

    Dialogs& _dialogs;
    Folders& _folders;
    const Theme& _theme;

    QStringList _files;
    QSet<QString> _checked;  // by path key
    QHash<QString, CropRect> _crops;
    QHash<QString, CropRect> _drafts;
    QHash<QString, int> _rotations;
    QHash<QString, std::shared_ptr<const vips::VImage>> _frozen;
    struct RowOutcome {
        QString mark;  // the short text at the row's right
        QString tip;   // what the tooltip says of it
        bool failed = false;
    };
    QHash<QString, RowOutcome> _outcomes;  // by path key
    // By path key: each image's facts, and its output size measured at the current settings.
    QHash<QString, pictorelle::SourceFacts> _facts;
    QHash<QString, qint64> _expected_outputs;
    std::function<bool(const QString& path)> _taken_as_is;
    // Redraws the row of an animated source, whose frames line may have changed.
    void refresh_animation_row(const QString& path);
    // Set while rows are rewritten, so their check notifications are not taken as the user's.
    bool _list_item_check_sync = false;

    QGroupBox* _box = nullptr;
    QPushButton* _btn_check_all_files = nullptr;
    QPushButton* _btn_paste_files = nullptr;
    QLabel* _lbl_list_drop_hint = nullptr;
    QWidget* _list_frame = nullptr;
    FileDropListWidget* _listw = nullptr;
    FileListItemDelegate* _list_delegate = nullptr;
    QPushButton* _btn_remove_checked_files = nullptr;

    // ---- adding ----
    std::deque<PendingAdd> _adds_waiting;  // behind the one underway
    bool _add_running = false;
    QStringList _add_running_paths;
    std::function<void()> _add_running_then;
    std::uint64_t _add_epoch = 0;      // a clear makes every add underway stale
    std::uint64_t _list_revision = 0;  // counts removals
    // Last, so that it goes first: no worker outlives the list it reports to.
    std::unique_ptr<pictorelle::ThreadPool> _intake_pool;
};
