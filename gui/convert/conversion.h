#pragma once

// The conversion as the user drives it: the output options (quality, file name, long edge,
// metadata), the output and conversion boxes of the main page, the run on worker threads with its
// progress, the size estimate, and the information box where results and notices are shown.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/convert/batch.h"

class BusyFlowButton;
class Dialogs;
class Folders;
class ImageList;
class InteractiveWork;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
class QWidget;
class EstimateRefiner;
class RunController;
class StableHoverLineEdit;
class Stamps;
class Theme;

namespace pictorelle {
struct PrepSettings;
}

class Conversion : public QObject {
    Q_OBJECT

  public:
    Conversion(Dialogs& dialogs, const ImageList& images, const Stamps& stamps, Folders& folders,
               const Theme& theme, InteractiveWork& work, QObject* parent = nullptr);
    ~Conversion() override;

    // ---- output options ----
    int quality() const;
    QString title() const;
    int resize_long_edge() const { return _resize_long_edge; }
    bool keep_metadata_enabled() const { return _keep_metadata_enabled; }
    // Shows stored values without telling anyone; a long edge without a choice becomes 1200.
    void apply_settings(int quality, const QString& title, int resize_long_edge,
                        bool keep_metadata);
    // The user's choices on the settings page.
    void set_resize_long_edge(int value);
    void set_keep_metadata_enabled(bool enabled);

    // ---- the run ----
    void convert_all();
    // Whether the convert button takes a click now.
    bool can_convert() const;
    std::optional<QString> build_base_name() const;
    bool has_valid_title() const;
    void on_title_changed();
    void set_title_hovered(bool hovered);
    bool has_effective_stamp_changes() const;
    // Everything the preparation of `path` reads, as it is right now.
    pictorelle::PrepSettings prep_settings_for(const QString& path) const;
    bool busy() const { return _convert_busy; }
    // Worker threads of the runs to come (0: one per processor).
    void set_worker_count(int workers);
    // The run on worker threads, made with its signals on first use.
    RunController& conversion_run();
    // While a run goes (Escape anywhere in the window, the stop button): asks whether to stop
    // it, and on "中止する" abandons the images in flight and ends it.
    void ask_to_stop_run();
    // Closing during a run: nothing new starts, the images in flight are written whole, and the
    // busy state ends before the window goes.
    void stop_conversion_for_exit();

    // ---- progress and result feedback ----
    void set_convert_busy(bool busy, int total = 0);
    void update_convert_progress(int current, int total);
    void reset_conversion_feedback();
    void show_conversion_feedback(const QStringList& lines);
    // Lines in the information box; they win over the estimate.
    void show_information_lines(const QStringList& lines);
    void update_result_box_visibility();
    // Shows `folder` in the file manager; when the desktop cannot, the information box says so.
    void open_folder_or_explain(const QString& folder);
    // The folder the last run wrote to, as its result shows it (empty when none is shown).
    QString result_folder() const { return _result_folder; }

    // ---- output size estimate ----
    void schedule_size_estimate();
    void schedule_size_estimate_delayed(int delay_ms);
    // Whether an estimate is waiting for its countdown.
    bool size_estimate_scheduled() const;
    // The length of that countdown in ms; -1 when none is waiting.
    int size_estimate_delay_ms() const;
    void update_size_estimate();
    QStringList estimate_sample_paths() const;
    void set_quality_estimate_text(const QString& text = QString());

    // ---- widgets ----
    QGroupBox* build_output_box(QWidget* parent);
    QGroupBox* build_convert_box(QWidget* parent);
    QGroupBox* output_box() const { return _output_box; }
    QGroupBox* convert_box() const { return _convert_box; }
    QWidget* title_field() const;
    int output_box_compact_height() const;
    int convert_box_minimum_height() const;
    // Lays the information box out for what it shows.
    void sync_information_box_height();
    void apply_theme();

  Q_SIGNALS:
    // Quality or file name: a choice to be stored.
    void changed();
    // The long edge or the metadata choice changed what every image's output is.
    void processing_changed();
    // A run's end is shown; `result` tells what became of each image.
    void run_reported(const pictorelle::BatchResult& result);
    // An estimate encoded these images at the current settings: their output sizes in bytes.
    void sample_outputs_measured(const QHash<QString, qint64>& bytes_by_path);

  private:
    void sync_convert_information_box_height(bool estimate_shown, bool result_shown);
    void show_estimate_text(const QString& text);
    void show_run_end(const QStringList& lines);
    void show_result_folder(const QString& folder);

    Dialogs& _dialogs;
    const ImageList& _images;
    const Stamps& _stamps;
    Folders& _folders;
    const Theme& _theme;
    InteractiveWork& _work;

    int _resize_long_edge = 1200;
    bool _keep_metadata_enabled = false;
    bool _title_hovered = false;
    bool _convert_busy = false;
    bool _convert_cursor_pushed = false;  // the run's wait cursor is on the cursor stack
    int _workers = 0;
    RunController* _run_controller = nullptr;
    QTimer* _estimate_timer = nullptr;
    EstimateRefiner* _refiner = nullptr;

    // The output box starts at this height; its content may ask for more.
    int _output_box_fixed_height = 70;
    QGroupBox* _output_box = nullptr;
    QWidget* _main_option_panel = nullptr;
    QPushButton* _btn_choose_output = nullptr;
    QSpinBox* _spin_quality = nullptr;
    StableHoverLineEdit* _edit_title = nullptr;
    QLabel* _lbl_output_suffix = nullptr;

    QGroupBox* _convert_box = nullptr;
    QLabel* _lbl_convert_hint = nullptr;
    BusyFlowButton* _btn_convert = nullptr;
    QPushButton* _btn_stop_run = nullptr;  // "中止", shown only while a run goes
    QPushButton* _btn_open_saved_files = nullptr;
    QGroupBox* _result_box = nullptr;  // "インフォメーション"
    QLabel* _lbl_quality_estimate = nullptr;
    QLabel* _lbl_result_summary = nullptr;
    QLabel* _lbl_result_folder = nullptr;  // "保存先: …", opens the folder
    QString _result_folder;
};
