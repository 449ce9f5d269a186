// The conversion as the window starts it: title and folder checks, the snapshot of the list and of
// each image's settings, the busy state while the run works on other threads, its end and the
// stop question; the size estimate on the background pool; the output and conversion boxes.

#include "convert/conversion.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/dialog_seam.h"
#include "app/text_lists.h"
#include "convert/estimate_refiner.h"
#include "convert/interactive_work.h"
#include "convert/run_controller.h"
#include "core/common/constants.h"
#include "core/convert/batch.h"
#include "core/convert/encode.h"
#include "core/convert/estimate.h"
#include "core/convert/naming.h"
#include "core/convert/prep_settings.h"
#include "core/convert/safe_write.h"
#include "core/intake/folders.h"
#include "core/stamp/render.h"
#include "intake/folders.h"
#include "intake/image_list.h"
#include "stamp/stamps.h"
#include "ui/busy_flow_button.h"
#include "ui/spin_control.h"
#include "ui/stable_hover_line_edit.h"
#include "ui/theme.h"
#include "ui/theme_style.h"

namespace {

const QString NO_TITLE_TITLE = QStringLiteral("出力ファイル名が未入力です");
const QString NO_TITLE_TEXT = QStringLiteral("変換前に出力ファイル名を入力してください。");
const QString OUTPUT_ERROR_TITLE = QStringLiteral("出力先エラー");
const QString OUTPUT_ERROR_TEXT =
    QStringLiteral("出力先フォルダを作成または利用できません。設定を確認してください。");
const QString INFORMATION_TITLE = QStringLiteral("インフォメーション");

constexpr int RESULT_LABEL_BASE_HEIGHT = 74;
constexpr int RESULT_LABEL_MAX_HEIGHT = 180;
constexpr int ESTIMATE_LABEL_HEIGHT = 48;
// The information box asks for at least 160 when empty, 170 with an estimate, and 170 to 280 with
// a result, depending on how tall the result's labels are.
constexpr int INFO_BOX_BASE_HEIGHT = 160;
constexpr int INFO_BOX_TEXT_HEIGHT = 170;
constexpr int INFO_BOX_MAX_MIN_HEIGHT = 280;
constexpr int FLOW_ROW_MIN_HEIGHT = 104;
// Qt's own value for a widget without a maximum size.
constexpr int UNLIMITED = QWIDGETSIZE_MAX;
constexpr int ESTIMATE_MIN_DELAY_MS = 150;
// The long edges accepted from outside. Any other number, say 900, is replaced with MAX_LONG_EDGE
// by apply_settings and set_resize_long_edge.
constexpr int RESIZE_CHOICES[] = {0, 1200, 1000, 800, 400};

QString qstr(const std::string& text) {
    return QString::fromStdString(text);
}

QString progress_text(int current, int total) {
    return QStringLiteral("変換中 %1 / %2").arg(current).arg(total);
}

const QString STOPPING_TEXT = QStringLiteral("中止しています…");

// Judges by the text and not by visibility: a label holding only blanks counts as empty, while a
// hidden one with text still counts. The choice between estimate and result in the information box
// rests on this.
bool holds_text(const QLabel* label) {
    return label != nullptr && !label->text().trimmed().isEmpty();
}

// A stopped run gets one more line, with the number of images never started, so that the counters
// above it are not read as the whole list.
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

}  // namespace

// Only the timer and the refiner are made here. The widgets come with build_output_box and
// build_convert_box, which is why many methods test a widget for null before they use it.
Conversion::Conversion(Dialogs& dialogs, const ImageList& images, const Stamps& stamps,
                       Folders& folders, const Theme& theme, InteractiveWork& work, QObject* parent)
    : QObject(parent),
      _dialogs(dialogs),
      _images(images),
      _stamps(stamps),
      _folders(folders),
      _theme(theme),
      _work(work) {
    _estimate_timer = new QTimer(this);
    // Single-shot and started anew by each schedule call, so a burst of changes leads to one
    // estimate after the last of them.
    _estimate_timer->setSingleShot(true);
    connect(_estimate_timer, &QTimer::timeout, this, [this] { update_size_estimate(); });
    // The refinement gives way to a run and to every picture the user is waiting for.
    _refiner = new EstimateRefiner(
        work, [this](const QString& path) { return prep_settings_for(path); },
        [this] {
            return _convert_busy || _work.pending(InteractiveKind::MainPreview) ||
                   _work.pending(InteractiveKind::TrimPreview) ||
                   _work.pending(InteractiveKind::SettingsPreview) ||
                   _work.pending(InteractiveKind::Prefetch) ||
                   _work.pending(InteractiveKind::EncodedPreview);
        },
        this);
    connect(_refiner, &EstimateRefiner::refined, this,
            [this](const QString& text, const QHash<QString, qint64>& bytes) {
                // Refined figures go through show_estimate_text, because set_quality_estimate_text
                // would stop the very refiner that is reporting.
                show_estimate_text(text);
                Q_EMIT sample_outputs_measured(bytes);
            });
}

Conversion::~Conversion() = default;

// ---- output options ----

int Conversion::quality() const {
    // Before the spin box is built the default quality answers, so this may be asked at any time.
    return _spin_quality != nullptr ? _spin_quality->value() : pictorelle::WEBP_QUALITY_DEFAULT;
}

QString Conversion::title() const {
    return _edit_title != nullptr ? _edit_title->text() : QString();
}

QWidget* Conversion::title_field() const {
    return _edit_title;
}

// Puts stored settings in place without announcing a change: both fields have their signals
// blocked, so neither changed() nor a new estimate follows from them, and processing_changed is
// not emitted. The blocked textChanged would have refreshed the title's look and the convert
// button, so on_title_changed is called by hand at the end.
void Conversion::apply_settings(int quality, const QString& title, int resize_long_edge,
                                bool keep_metadata) {
    // A stored size without a button reads as the default.
    if (std::find(std::begin(RESIZE_CHOICES), std::end(RESIZE_CHOICES), resize_long_edge) ==
        std::end(RESIZE_CHOICES)) {
        resize_long_edge = pictorelle::MAX_LONG_EDGE;
    }
    _resize_long_edge = resize_long_edge;
    _keep_metadata_enabled = keep_metadata;
    if (_spin_quality != nullptr) {
        const QSignalBlocker block(_spin_quality);
        _spin_quality->setValue(quality);
    }
    if (_edit_title != nullptr) {
        const QSignalBlocker block(_edit_title);
        _edit_title->setText(title);
    }
    on_title_changed();
}

// The path for a change made while the window is up. Unlike apply_settings it emits
// processing_changed, even when the value is the one already held.
void Conversion::set_resize_long_edge(int value) {
    if (std::find(std::begin(RESIZE_CHOICES), std::end(RESIZE_CHOICES), value) ==
        std::end(RESIZE_CHOICES)) {
        value = pictorelle::MAX_LONG_EDGE;
    }
    _resize_long_edge = value;
    Q_EMIT processing_changed();
}

void Conversion::set_keep_metadata_enabled(bool enabled) {
    _keep_metadata_enabled = enabled;
    Q_EMIT processing_changed();
}

// ---- the run ----

RunController& Conversion::conversion_run() {
    // Makes the controller on first use and keeps it for later runs, so the connections below are
    // made once per controller. Do not hold the returned reference over a return to the event
    // loop: set_worker_count deletes an idle controller.
    if (_run_controller != nullptr) {
        return *_run_controller;
    }
    _run_controller = new RunController(_workers, this);
    RunController* run = _run_controller;
    connect(run, &RunController::progressed, this,
            [this](int done, int total) { update_convert_progress(done, total); });
    // A fraction that arrives once the busy state is over must not move the band of an idle
    // button.
    connect(run, &RunController::progressed_within, this, [this](double fraction) {
        if (_convert_busy) _btn_convert->set_flow_within(fraction);
    });
    connect(
        run, &RunController::ended, this,
        [this](const pictorelle::BatchResult& result, bool stopped) {
            // Nothing is left to stop: a stop question still open goes without an answer.
            if (QWidget* window = _dialogs.window()) {
                // The box is found by its object name among the window's children. Once it is
                // rejected, ask_to_stop_run goes on from its question and finds the run no longer
                // running.
                for (QMessageBox* box : window->findChildren<QMessageBox*>(CANCEL_RUN_BOX_NAME)) {
                    box->reject();
                }
            }
            // This call has to stay ahead of the report. Both may wait for the same
            // sweeps_finished signal, and Qt calls slots in the order in which they were
            // connected. The summary empties the folder line, so a report that came first would
            // have its line wiped out.
            show_run_end(summary_lines(result, stopped));
            // The marks and the folder line come with the summary, once its sweeps are done.
            const auto report = [this, result] {
                show_result_folder(QString::fromStdString(result.folder));
                Q_EMIT run_reported(result);
            };
            // With no sweep under way there may be no further sweeps_finished to wait for, so the
            // report runs directly. This is also the way taken when show_run_end has already shown
            // the summary.
            if (_btn_convert->sweep_running()) {
                // Single-shot, so that the sweeps of a later run do not report this result again.
                connect(_btn_convert, &BusyFlowButton::sweeps_finished, this, report,
                        Qt::SingleShotConnection);
            } else {
                report();
            }
        });
    return *run;
}

void Conversion::set_worker_count(int workers) {
    // A negative count is stored as 0; what 0 workers means is left to RunController.
    _workers = std::max(0, workers);
    // The next run starts with the new count; a run still going keeps its workers.
    if (_run_controller != nullptr && !_run_controller->running()) {
        delete _run_controller;
        // The null pointer is what makes conversion_run build a new controller, which then takes
        // the stored count.
        _run_controller = nullptr;
    }
}

// The end of a run as the user sees it. The band finishes the sweeps of the last images first,
// so every finished image keeps its one sweep.
void Conversion::show_run_end(const QStringList& lines) {
    // The lines are captured by value, as the caller's list is gone by the time the sweeps end.
    // Until this function runs the window stays busy, so convert_all refuses a new run while the
    // last sweeps are still playing.
    const auto present = [this, lines] {
        set_convert_busy(false);
        show_conversion_feedback(lines);
    };
    if (_btn_convert->sweep_running()) {
        connect(_btn_convert, &BusyFlowButton::sweeps_finished, this, present,
                Qt::SingleShotConnection);
    } else {
        present();
    }
}

// The run may end while the question is open; then there is nothing left to stop.
void Conversion::ask_to_stop_run() {
    // The run's state is tested twice: before the question, so that it is not asked in vain, and
    // again after a yes, because events are handled while a dialog is open and the run may have
    // ended or been stopped by then.
    RunController* run = _run_controller;
    if (run == nullptr || !run->running() || run->stop_requested()) {
        return;
    }
    if (_dialogs.seam().confirm_cancel_run(_dialogs.window()) && run->running() &&
        !run->stop_requested()) {
        // Shown before the stop, so the label is up even if the end follows at once.
        _btn_convert->setText(STOPPING_TEXT);
        // An update() would only queue the drawing until control is back in the event loop;
        // repaint() draws the label before stop() is called.
        _btn_convert->repaint();
        // Stays disabled until set_convert_busy enables it for the next run, so one run is asked
        // to stop once.
        if (_btn_stop_run != nullptr) _btn_stop_run->setEnabled(false);
        run->stop();
    }
}

void Conversion::stop_conversion_for_exit() {
    // Tests the busy flag and not the controller, because a run can be over while its summary
    // still waits for the sweeps. That window counts as busy too.
    if (!_convert_busy) {
        return;
    }
    // The band stops at once; an end already reported but waiting for its sweeps shows now.
    _btn_convert->set_flow_active(false);
    // Two cases get here. A run that has ended needed only the line above to show its summary; one
    // still working has to be finished by its controller.
    if (_run_controller != nullptr && _run_controller->running()) {
        _run_controller->finish_now();
    }
}

bool Conversion::can_convert() const {
    // The button's enabled state is the record of this. on_title_changed and set_convert_busy both
    // keep it from the same two facts: a usable title and no run under way. An empty list does not
    // disable it; convert_all tests for that.
    return _btn_convert != nullptr && _btn_convert->isEnabled();
}

// Returns nothing when the field is not built or when sanitize_title leaves no character of the
// text. Validity is thus judged on the cleaned name, the same one convert_all hands to the run, so
// the button and the run agree on what a usable title is.
std::optional<QString> Conversion::build_base_name() const {
    if (_edit_title == nullptr) {
        return std::nullopt;
    }
    const std::string base = pictorelle::sanitize_title(_edit_title->text().toStdString());
    if (base.empty()) {
        return std::nullopt;
    }
    return qstr(base);
}

bool Conversion::has_valid_title() const {
    return build_base_name().has_value();
}

// Brings the field's look and the convert button in line with the title, the theme and the hover
// state. It is called for a change of any of these and not for typing alone, so it has to be cheap
// to repeat: the sheet is set only when it differs, since setting one re-polishes the field.
void Conversion::on_title_changed() {
    if (_edit_title == nullptr || _btn_convert == nullptr) {
        return;
    }
    const bool valid = has_valid_title();
    const TitleStyles styles = title_styles(_theme.name(), _title_hovered);
    const QString& style = valid ? styles.normal : styles.required;
    if (_edit_title->styleSheet() != style) {
        _edit_title->setStyleSheet(style);
    }
    _btn_convert->setEnabled(valid && !_convert_busy);
}

void Conversion::set_title_hovered(bool hovered) {
    _title_hovered = hovered;
    on_title_changed();
}

bool Conversion::has_effective_stamp_changes() const {
    return pictorelle::stamp_would_draw(_stamps.settings());
}

// Gathers what shapes one image's output into a value of its own: rotation, crop and frozen output
// belong to the path, while size, metadata and stamp are the same for the whole list. The run, the
// estimate and the refiner all use it, so the sizes shown to the user rest on the same settings as
// the files written. It may throw, and convert_all is prepared for that.
pictorelle::PrepSettings Conversion::prep_settings_for(const QString& path) const {
    pictorelle::PrepSettings settings;
    settings.rotation = _images.rotation(path);
    if (const std::optional<CropRect> crop = _images.crop(path)) {
        settings.crop = pictorelle::Rect{crop->x, crop->y, crop->w, crop->h};
    }
    settings.resize_long_edge = _resize_long_edge;
    settings.keep_metadata = _keep_metadata_enabled;
    settings.stamp_effective = has_effective_stamp_changes();
    if (auto frozen = _images.frozen_output(path)) {
        settings.frozen_output = std::move(frozen);
    }
    // A copy of the stamp state: the preparation may run after the state has moved on.
    settings.stamp = pictorelle::stamp_hook_for(_stamps.settings());
    return settings;
}

// Goes from checks to a snapshot to the start. An empty list or a run under way ends it without a
// word; a bad title, a missing drive or an unusable folder ends it with a warning. The drive test
// must come before safe_mkdir, as that call would create the folder in the wrong place. The window
// turns busy only after the snapshot is complete.
void Conversion::convert_all() {
    if (_convert_busy || _images.is_empty()) {
        return;
    }
    const std::optional<QString> base = build_base_name();
    if (!base) {
        _edit_title->setFocus();
        _dialogs.warning(NO_TITLE_TITLE, NO_TITLE_TEXT);
        return;
    }
    const QString folder = _folders.effective_output_dir();
    // A custom folder on a drive that is not there now would be made again on the disk underneath.
    if (_folders.output_drive_missing()) {
        _dialogs.warning(OUTPUT_ERROR_TITLE, OUTPUT_ERROR_TEXT);
        return;
    }
    // A folder that exists but takes no file (read-only, no permission) is as unusable as a
    // missing one, and is told now rather than once per image after each decode.
    if (!pictorelle::safe_mkdir(folder.toStdString()) ||
        !pictorelle::output_folder_problem(folder.toStdString()).empty()) {
        _dialogs.warning(OUTPUT_ERROR_TITLE, OUTPUT_ERROR_TEXT);
        return;
    }

    pictorelle::BatchOptions options;
    options.base_name = base->toStdString();
    options.folder = folder.toStdString();
    options.quality = quality();
    options.method = pictorelle::WEBP_METHOD_FILE;
    // The run converts what the list and the settings are now; edits made while it works wait
    // for the next run.
    std::vector<pictorelle::BatchImage> images;
    images.reserve(static_cast<std::size_t>(_images.count()));
    for (const QString& path : _images.files()) {
        pictorelle::BatchImage image;
        image.source = path.toStdString();
        // An image whose settings cannot be gathered stays in the batch with the error text. It
        // neither keeps the others from being converted nor drops silently out of the total.
        try {
            image.settings = prep_settings_for(path);
        } catch (const std::exception& e) {
            image.settings_error = e.what();
        }
        images.push_back(std::move(image));
    }
    // Counted now, because start() below takes the vector's contents away.
    const int total = static_cast<int>(images.size());

    RunController& run = conversion_run();
    // Busy comes before start(), since update_convert_progress ignores reports that arrive while
    // the window is not busy. The old result is cleared before the start as well, so that it
    // cannot wipe out anything the new run shows.
    set_convert_busy(true, total);
    reset_conversion_feedback();
    if (!run.start(std::move(images), std::move(options))) {
        // Only a run whose end is still on its way gets here; the button must not stay busy.
        set_convert_busy(false);
    }
}

// ---- progress and result feedback ----

void Conversion::set_convert_busy(bool busy, int total) {
    // Switches the signs of a run together: refiner, buttons, band and cursor. The widgets of
    // build_convert_box must exist, as none of them is tested here. The total matters only with
    // busy set, and a value below 1 is shown as 1.
    _convert_busy = busy;
    // A run needs the processors; its result hides any estimate until the list changes.
    if (busy) _refiner->stop();
    _btn_convert->setEnabled(has_valid_title() && !busy);
    const int shown_total = std::max(1, total);
    if (busy) {
        _btn_convert->setProperty("flowThemeName", _theme.name());
        _btn_convert->set_flow_active(true, shown_total);
        _btn_convert->set_flow_progress(0, shown_total);
        _btn_convert->setText(progress_text(0, shown_total));
        // Enabled again here because ask_to_stop_run disabled it if the last run was stopped.
        _btn_stop_run->setEnabled(true);
        _btn_stop_run->show();
    } else {
        _btn_stop_run->hide();
        _btn_convert->set_flow_active(false, 0);
        _btn_convert->set_flow_progress(0, 0);
        _btn_convert->setText(QStringLiteral("変換する"));
    }
    _btn_convert->update();
    // Draws the new state at once and not at the next turn of the event loop, as convert_all goes
    // straight on to start the run.
    _btn_convert->repaint();

    // One wait cursor per run: pushed when it starts, taken off exactly once when it ends.
    if (busy) {
        // Override cursors form a stack, so a second push would need a second restore. The flag
        // absorbs repeated calls, such as false after a refused start and false again when the
        // earlier run's end is shown.
        if (!_convert_cursor_pushed) {
            QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
            _convert_cursor_pushed = true;
        }
    } else if (_convert_cursor_pushed) {
        QApplication::restoreOverrideCursor();
        _convert_cursor_pushed = false;
    }
}

// Shows the count and moves the band. With flow_current() at 3, a report of 5 out of 10 plays a
// sweep to 5, while a report of 3 or less sets the value without one. Counts outside 0 to the
// total are clamped. Once a stop has been requested the label keeps saying so, though the band
// still follows the images that finish.
void Conversion::update_convert_progress(int current, int total) {
    if (_convert_busy) {
        const int shown_total = std::max(1, total);
        const int shown_current = std::clamp(current, 0, shown_total);
        const bool stopping = _run_controller != nullptr && _run_controller->stop_requested();
        _btn_convert->setText(stopping ? STOPPING_TEXT : progress_text(shown_current, shown_total));
        if (shown_current > _btn_convert->flow_current()) {
            _btn_convert->play_flow_sweep(shown_current, shown_total);
        } else {
            _btn_convert->set_flow_progress(shown_current, shown_total);
        }
        _btn_convert->update();
        _btn_convert->repaint();
    }
}

// Removes the last run's summary and folder line when a new run starts. An estimate on show is
// left in place; it goes when the new result arrives.
void Conversion::reset_conversion_feedback() {
    if (_lbl_result_summary == nullptr) {
        return;
    }
    show_result_folder(QString());
    _lbl_result_summary->clear();
    _lbl_result_summary->hide();
    _lbl_result_summary->setFixedHeight(RESULT_LABEL_BASE_HEIGHT);
    update_result_box_visibility();
}

void Conversion::show_conversion_feedback(const QStringList& lines) {
    set_quality_estimate_text(QString());
    show_information_lines(lines);
}

// Replaces what the information box shows with the given lines. Empty lines are dropped, and when
// none is left the label is hidden and its height falls back to the base.
void Conversion::show_information_lines(const QStringList& lines) {
    QStringList kept;
    for (const QString& line : lines) {
        if (!line.isEmpty()) {
            kept.append(line);
        }
    }
    const QString text = kept.join(QLatin1Char('\n'));
    // Other lines are no run's result: the folder line goes with the result it belonged to.
    show_result_folder(QString());
    // This cancels a computation under way as well as clearing the label, so that no late figure
    // is put beside these lines.
    set_quality_estimate_text(QString());
    _lbl_result_summary->setText(text);
    _lbl_result_summary->setVisible(!text.isEmpty());
    // The label's height is 14 plus 18 per line, held between 74 and 180. Three lines give 68 and
    // so 74, five give 104, and ten give 194 and so 180.
    const int line_count = text.isEmpty() ? 1 : static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
    _lbl_result_summary->setFixedHeight(std::min(
        RESULT_LABEL_MAX_HEIGHT, std::max(RESULT_LABEL_BASE_HEIGHT, 14 + 18 * line_count)));
    update_result_box_visibility();
}

// The line under a run's summary that names where its files went; empty hides it.
void Conversion::show_result_folder(const QString& folder) {
    // The label shows the folder as a breadcrumb, so the real path is kept here. The link's click,
    // the theme change and open_folder_or_explain read this member and not the label.
    _result_folder = folder;
    if (_lbl_result_folder == nullptr) {
        return;
    }
    if (folder.isEmpty()) {
        _lbl_result_folder->clear();
        _lbl_result_folder->hide();
    } else {
        const QString line =
            QStringLiteral("保存先: %1")
                .arg(qstr(pictorelle::format_path_breadcrumb(folder.toStdString())));
        // The link's target is a fixed word, as the click handler opens _result_folder whatever
        // the link says. The line is escaped because a folder's name may hold an ampersand or an
        // angle bracket, which rich text would read as its own. Both values go through a single
        // arg() call, so a percent sign and digit in the name are not taken for a place to fill
        // in.
        _lbl_result_folder->setText(
            QStringLiteral("<a href=\"open\" style=\"color: %1;\">%2</a>")
                .arg(_theme.color(QStringLiteral("result_text")).name(), line.toHtmlEscaped()));
        // Gives assistive tools the plain line, without the rich text around it.
        _lbl_result_folder->setAccessibleName(line);
        _lbl_result_folder->setToolTip(
            QStringLiteral("%1\nクリックするとフォルダを開きます。").arg(folder));
        _lbl_result_folder->show();
    }
    sync_information_box_height();
}

// Does nothing more when the folder opens. Otherwise it adds a notice below the lines already
// shown, with a hint about the needed tool on systems other than Windows.
void Conversion::open_folder_or_explain(const QString& folder) {
    if (_dialogs.seam().open_folder(folder)) {
        return;
    }
    QStringList notice{QStringLiteral("フォルダを開けませんでした: %1")
                           .arg(qstr(pictorelle::format_path_breadcrumb(folder.toStdString())))};
#ifndef _WIN32
    notice.append(QStringLiteral("フォルダを開くには xdg-utils（xdg-open）が必要です。"));
#endif
    // The notice joins what the box shows; a run's result and its folder line stay.
    QStringList lines;
    if (holds_text(_lbl_result_summary)) {
        for (const QString& line : _lbl_result_summary->text().split(QLatin1Char('\n'))) {
            // Drops notices from earlier failures, so that repeated clicks do not pile them up. A
            // line goes when it is part of the new notice or begins with the notice's text before
            // its first colon, which also catches a failure for another folder.
            if (!notice.contains(line) && !line.startsWith(notice.front().section(':', 0, 0))) {
                lines.append(line);
            }
        }
    }
    // Copied first, since show_information_lines empties _result_folder. When the call came from
    // the link, the folder parameter refers to that same member and is empty afterwards too, so
    // only this copy can bring the line back.
    const QString kept_folder = _result_folder;
    show_information_lines(lines + notice);
    show_result_folder(kept_folder);
}

// Settles which text the box holds: a result outranks an estimate, so when both labels have text
// the estimate is emptied and hidden. The box itself is shown even when it has neither.
void Conversion::update_result_box_visibility() {
    if (_result_box == nullptr) {
        return;
    }
    bool estimate_shown = holds_text(_lbl_quality_estimate);
    const bool result_shown = holds_text(_lbl_result_summary);
    if (result_shown) {
        _lbl_quality_estimate->clear();
        _lbl_quality_estimate->hide();
        estimate_shown = false;
    }
    _result_box->setTitle(INFORMATION_TITLE);
    sync_convert_information_box_height(estimate_shown, result_shown);
    _result_box->setVisible(true);
}

// For a change of the folder line alone: it fits the height to the texts as they are and clears
// none of them, unlike update_result_box_visibility.
void Conversion::sync_information_box_height() {
    sync_convert_information_box_height(holds_text(_lbl_quality_estimate),
                                        holds_text(_lbl_result_summary));
}

void Conversion::sync_convert_information_box_height(bool estimate_shown, bool result_shown) {
    if (_result_box == nullptr) {
        return;
    }
    int minimum = INFO_BOX_BASE_HEIGHT;
    if (result_shown) {
        // isHidden() asks about the line itself. isVisible() would also be false while the window
        // around it is not on screen yet, and the line's height would be left out.
        const int folder_line = _lbl_result_folder != nullptr && !_lbl_result_folder->isHidden()
                                    ? _lbl_result_folder->sizeHint().height() + 2
                                    : 0;
        minimum = std::max(INFO_BOX_TEXT_HEIGHT,
                           std::min(INFO_BOX_MAX_MIN_HEIGHT,
                                    _lbl_result_summary->height() + 56 + folder_line));
    } else if (estimate_shown) {
        minimum = INFO_BOX_TEXT_HEIGHT;
    }
    if (_result_box->minimumHeight() != minimum) {
        _result_box->setMinimumHeight(minimum);
    }
    _result_box->setMaximumHeight(UNLIMITED);
}

// ---- output size estimate ----

namespace {
// Shown from the moment an estimate is due until it arrives.
const QString ESTIMATING_TEXT = QStringLiteral("見積もり中…");
}  // namespace

// Marks the shown figure as out of date and computes a new one shortly after the last change. The
// refiner stops at once, as it is working with the old state. For an empty list the placeholder is
// left out, but the timer still runs, and update_size_estimate then clears the text.
void Conversion::schedule_size_estimate() {
    _refiner->stop();
    _estimate_timer->start(ESTIMATE_MIN_DELAY_MS);
    if (!_images.is_empty()) show_estimate_text(ESTIMATING_TEXT);
}

// Lets a caller ask for a longer wait but not for one below the usual: 50 becomes 150, while 600
// stays 600. Starting a running timer begins the wait anew, so the latest call decides, even when
// its delay ends sooner than the one before.
void Conversion::schedule_size_estimate_delayed(int delay_ms) {
    _refiner->stop();
    _estimate_timer->start(std::max(ESTIMATE_MIN_DELAY_MS, delay_ms));
    if (!_images.is_empty()) show_estimate_text(ESTIMATING_TEXT);
}

bool Conversion::size_estimate_scheduled() const {
    return _estimate_timer->isActive();
}

// Tells the whole delay that was set, not the time left of it. -1 means that no estimate is
// waiting; one already being computed does not count as waiting.
int Conversion::size_estimate_delay_ms() const {
    return _estimate_timer->isActive() ? _estimate_timer->interval() : -1;
}

// Puts a computed estimate into the label; the information box decides whether it shows.
void Conversion::show_estimate_text(const QString& text) {
    // Leaves work under way alone, unlike set_quality_estimate_text. While a result is on show,
    // the last call here empties the label again at once, so an estimate cannot push the result
    // out.
    if (_lbl_quality_estimate == nullptr) {
        return;
    }
    const QString trimmed = text.trimmed();
    _lbl_quality_estimate->setText(trimmed);
    _lbl_quality_estimate->setVisible(!trimmed.isEmpty());
    update_result_box_visibility();
}

// Works in three steps. This thread takes a snapshot of the quality, the list and the sample
// images' settings; the pool encodes the samples; the finished figure comes back through the
// ticket. The encoding function reads nothing from this object, only its own copies, so the user
// can go on changing settings meanwhile.
void Conversion::update_size_estimate() {
    _refiner->stop();
    if (_images.is_empty()) {
        // Also cancels an estimate still being computed for the list as it was before it became
        // empty.
        set_quality_estimate_text(QString());
        return;
    }
    const int q = quality();
    show_estimate_text(ESTIMATING_TEXT);
    // Sizes measured at other settings or for another list say nothing now.
    Q_EMIT sample_outputs_measured({});
    std::vector<std::string> list = to_std_strings(_images.files());
    // The samples are prepared with the settings of this moment, whatever the window does while
    // they are encoded; until then the placeholder stays.
    std::map<std::string, pictorelle::PrepSettings> settings;
    for (const std::string& path : pictorelle::estimate_sample_paths(list)) {
        settings.emplace(path, prep_settings_for(QString::fromStdString(path)));
    }
    // Each sample's own size is kept too: the list tells it in that image's row.
    struct Measured {
        std::mutex lock;
        QHash<QString, qint64> bytes;
    };
    // Used by both the encoding function and the callback at the end, which can outlive this call
    // and run on other threads. Hence the shared ownership and the lock beside the map.
    const auto measured = std::make_shared<Measured>();
    const pictorelle::EncodedSizeFn encoded_size = [settings = std::move(settings), q,
                                                    measured](const std::string& path) {
        lower_worker_priority();
        // at() throws for a path without settings. This relies on start_size_estimate picking the
        // same samples that estimate_sample_paths named for this list.
        const pictorelle::PrepSettings& prep = settings.at(path);
        const auto bytes = static_cast<std::int64_t>(pictorelle::encoded_size_in_memory(
            path, prep, q, pictorelle::WEBP_METHOD_ESTIMATE));
        // The figure is the encode's; the row tells what the run writes, which for a WebP taken
        // as it is, is the copy.
        std::int64_t written = bytes;
        if (pictorelle::webp_taken_as_is(path, pictorelle::output_changes_of(prep, q))) {
            written = pictorelle::expected_output_bytes(path, prep, q,
                                                        pictorelle::WEBP_METHOD_ESTIMATE);
        }
        // Held only for the insertion, after the slow encoding is done, so that samples on
        // different threads do not wait for each other.
        const std::lock_guard<std::mutex> hold(measured->lock);
        measured->bytes.insert(QString::fromStdString(path), written);
        return std::optional<std::int64_t>(bytes);
    };
    // A local reference, so that the callback can capture the work object itself and use this
    // object only inside the function given to finish().
    InteractiveWork& work = _work;
    const InteractiveWork::Ticket ticket = work.begin(InteractiveKind::Estimate);
    pictorelle::start_size_estimate(
        work.pool(), std::move(list), encoded_size,
        [this, &work, ticket, q,
         measured](const std::optional<pictorelle::SizeEstimate>& estimate) {
            const QString text =
                QString::fromStdString(pictorelle::size_estimate_text(q, estimate));
            QHash<QString, qint64> bytes;
            {
                // Copied under the lock, which is let go before finish(). The function handed over
                // then owns its map and shares nothing with the workers.
                const std::lock_guard<std::mutex> hold(measured->lock);
                bytes = measured->bytes;
            }
            work.finish(ticket, [this, text, bytes, q] {
                show_estimate_text(text);
                Q_EMIT sample_outputs_measured(bytes);
                // Three samples are the whole list up to three images; a longer one is refined
                // while the user looks at the figure.
                const QStringList files = _images.files();
                // A run may have begun while the samples were being encoded, and then the refiner
                // stays off. The sizes already measured are passed on to it.
                if (files.size() > 3 && !_convert_busy) _refiner->start(files, q, bytes);
            });
        },
        [ticket] { return ticket.current(); });
}

// Asks the core with the current list, as update_size_estimate does, so both name the same images
// as long as the list is unchanged.
QStringList Conversion::estimate_sample_paths() const {
    QStringList out;
    for (const std::string& path :
         pictorelle::estimate_sample_paths(to_std_strings(_images.files()))) {
        out.append(QString::fromStdString(path));
    }
    return out;
}

// Only work already begun is cancelled here. A timer that is still waiting keeps running, so an
// estimate that is due will start all the same.
void Conversion::set_quality_estimate_text(const QString& text) {
    // A text set from outside replaces whatever an estimate still underway would say.
    _work.cancel(InteractiveKind::Estimate);
    _refiner->stop();
    show_estimate_text(text);
}

// ---- widgets ----

QGroupBox* Conversion::build_output_box(QWidget* parent) {
    // Builds the row with the folder button, the quality and the title. The signals are connected
    // last, after the first values are set, so building the box causes neither changed() nor an
    // estimate. Stored values come later through apply_settings.
    _output_box = new QGroupBox(QStringLiteral("出力"), parent);
    _output_box->setObjectName(QStringLiteral("output_box"));
    _output_box->setProperty("compactFlow", QStringLiteral("ultraCompact"));
    _output_box->setFixedHeight(_output_box_fixed_height);
    auto* output_layout = new QVBoxLayout(_output_box);
    output_layout->setSpacing(0);
    output_layout->setContentsMargins(8, 0, 8, 0);
    _main_option_panel = new QWidget(_output_box);
    // apply_theme puts this name into its selector, so that the sheet styles the panel and not the
    // widgets inside it.
    _main_option_panel->setObjectName(QStringLiteral("mainOptionPanel"));
    _main_option_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* option_row = new QHBoxLayout(_main_option_panel);
    option_row->setContentsMargins(0, 0, 0, 0);
    option_row->setSpacing(8);
    option_row->addSpacing(10);
    _btn_choose_output = new QPushButton(QStringLiteral("保存先を変更"), _main_option_panel);
    _btn_choose_output->setObjectName(QStringLiteral("btn_choose_output"));
    _theme.make_outlined(_btn_choose_output);
    const QString choose_tip = QStringLiteral("WebPの保存先フォルダを変更します。");
    _btn_choose_output->setToolTip(choose_tip);
    // The window's tooltip routing reads this property first and toolTip() only when it is empty,
    // so both carry the same text.
    _btn_choose_output->setProperty("customTooltipText", choose_tip);
    _btn_choose_output->setAccessibleName(_btn_choose_output->text());
    _btn_choose_output->setAccessibleDescription(choose_tip);
    connect(_btn_choose_output, &QPushButton::clicked, this,
            [this] { _folders.choose_output_dir(); });
    option_row->addWidget(_btn_choose_output);
    option_row->addSpacing(10);

    option_row->addWidget(new QLabel(QStringLiteral("WebP品質"), _main_option_panel));
    const QString percent = QStringLiteral("%");
    const SpinControl quality_control = make_spin_control(_main_option_panel, 40, 8, &percent);
    _spin_quality = quality_control.spin;
    _spin_quality->setObjectName(QStringLiteral("spin_quality"));
    // The range has to come before the value, as setValue() is held to the range in force.
    _spin_quality->setRange(1, 100);
    _spin_quality->setValue(pictorelle::WEBP_QUALITY_DEFAULT);
    _spin_quality->setAlignment(Qt::AlignCenter);
    _spin_quality->setFixedWidth(56);
    const QString quality_tip = QStringLiteral("数値入力または - / + ボタンで品質を変更できます。");
    _spin_quality->setToolTip(quality_tip);
    _spin_quality->setProperty("customTooltipText", quality_tip);
    name_spin_control(_spin_quality, QStringLiteral("WebP品質"), quality_tip);
    option_row->addWidget(quality_control.widget, 0, Qt::AlignVCenter);

    option_row->addWidget(new QLabel(QStringLiteral("出力ファイル名"), _main_option_panel));
    _edit_title = new StableHoverLineEdit(_main_option_panel,
                                          [this](bool hovered) { set_title_hovered(hovered); });
    _edit_title->setObjectName(QStringLiteral("edit_title"));
    _edit_title->setMinimumSize(180, 32);
    _edit_title->setPlaceholderText(QStringLiteral("出力ファイル名を入力"));
    _edit_title->setClearButtonEnabled(true);
    _edit_title->setAccessibleName(QStringLiteral("出力ファイル名"));
    _edit_title->setAccessibleDescription(QStringLiteral("拡張子 .webp の前に付く名前です。"));
    option_row->addWidget(_edit_title, 3);
    _lbl_output_suffix = new QLabel(QStringLiteral(".webp"), _main_option_panel);
    _lbl_output_suffix->setObjectName(QStringLiteral("lbl_output_suffix"));
    option_row->addWidget(_lbl_output_suffix);
    option_row->addStretch(1);
    output_layout->addWidget(_main_option_panel);

    // The quality changes the size of the output and the title does not, so only this field asks
    // for a new estimate.
    connect(_spin_quality, &QSpinBox::valueChanged, this, [this] {
        schedule_size_estimate();
        Q_EMIT changed();
    });
    connect(_edit_title, &QLineEdit::textChanged, this, [this] {
        on_title_changed();
        Q_EMIT changed();
    });
    return _output_box;
}

QGroupBox* Conversion::build_convert_box(QWidget* parent) {
    // Builds the hint, the run's buttons, the folder button and the information box. The stop
    // button starts hidden and appears beside the convert button only while the window is busy.
    // The box stacks three labels, for estimate, summary and folder, which start hidden too; the
    // show methods above decide which of them appear.
    _convert_box = new QGroupBox(QStringLiteral("WebP変換"), parent);
    _convert_box->setObjectName(QStringLiteral("convert_box"));
    _convert_box->setProperty("compactFlow", QStringLiteral("titleSafe"));
    auto* convert_layout = new QVBoxLayout(_convert_box);
    convert_layout->setSpacing(1);
    convert_layout->setContentsMargins(8, 0, 8, 4);
    _lbl_convert_hint =
        new QLabel(QStringLiteral("③ 保存済み設定でまとめて変換します"), _convert_box);
    _lbl_convert_hint->setObjectName(QStringLiteral("lbl_convert_hint"));
    _lbl_convert_hint->setAlignment(Qt::AlignCenter);
    _lbl_convert_hint->setFixedHeight(20);
    convert_layout->addWidget(_lbl_convert_hint);
    _btn_convert = new BusyFlowButton(QStringLiteral("変換する"), _convert_box);
    _btn_convert->setObjectName(QStringLiteral("btn_convert"));
    _btn_convert->setMinimumHeight(32);
    _theme.make_outlined(_btn_convert);
    _btn_convert->setToolTip(QStringLiteral("保存済みのトリミングを適用して WebP に変換します。"));
    _btn_convert->setProperty("flowThemeName", _theme.name());
    // The name stays while a run shows its count on the button.
    _btn_convert->setAccessibleName(_btn_convert->text());
    _btn_convert->setAccessibleDescription(_btn_convert->toolTip());
    connect(_btn_convert, &QPushButton::clicked, this, [this] { convert_all(); });
    _btn_stop_run = new QPushButton(QStringLiteral("中止"), _convert_box);
    _btn_stop_run->setObjectName(QStringLiteral("btn_stop_run"));
    _btn_stop_run->setMinimumHeight(32);
    _theme.make_outlined(_btn_stop_run);
    _btn_stop_run->setToolTip(QStringLiteral("変換を中止します。"));
    _btn_stop_run->setAccessibleName(_btn_stop_run->text());
    _btn_stop_run->setAccessibleDescription(_btn_stop_run->toolTip());
    _btn_stop_run->hide();
    connect(_btn_stop_run, &QPushButton::clicked, this, [this] { ask_to_stop_run(); });
    auto* run_row = new QHBoxLayout();
    run_row->setSpacing(4);
    run_row->addWidget(_btn_convert, 1);
    run_row->addWidget(_btn_stop_run);
    convert_layout->addLayout(run_row);
    _btn_open_saved_files = new QPushButton(QStringLiteral("保存ファイルを確認"), _convert_box);
    _btn_open_saved_files->setObjectName(QStringLiteral("btn_open_saved_files"));
    _btn_open_saved_files->setMinimumHeight(32);
    _theme.make_outlined(_btn_open_saved_files);
    _btn_open_saved_files->setToolTip(QStringLiteral("現在の出力先フォルダを開きます。"));
    _btn_open_saved_files->setAccessibleName(_btn_open_saved_files->text());
    _btn_open_saved_files->setAccessibleDescription(_btn_open_saved_files->toolTip());
    connect(_btn_open_saved_files, &QPushButton::clicked, this, [this] {
        // The output folder may not exist before a first run, so it is made first. When that
        // fails, nothing is opened from here.
        if (_folders.make_output_dir()) open_folder_or_explain(_folders.effective_output_dir());
    });
    convert_layout->addWidget(_btn_open_saved_files);

    _result_box = new QGroupBox(INFORMATION_TITLE, _convert_box);
    _result_box->setObjectName(QStringLiteral("result_box"));
    _result_box->setMinimumHeight(INFO_BOX_BASE_HEIGHT);
    _result_box->setMaximumHeight(UNLIMITED);
    _result_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* result_layout = new QVBoxLayout(_result_box);
    result_layout->setSpacing(2);
    result_layout->setContentsMargins(10, 6, 10, 6);
    _lbl_quality_estimate = new QLabel(_result_box);
    _lbl_quality_estimate->setObjectName(QStringLiteral("lbl_quality_estimate"));
    // The estimate is always three lines; a font with tall lines must not cut off the last one.
    // Measured on a sample text: Japanese glyphs may come from a taller fallback font.
    const QString estimate_sample =
        QStringLiteral("想定容量(品質85)\n元画像 1.0 MB → 約 1.0 MB\n約 0.0% 削減");
    // No wrapping is asked for and the rectangle is far wider than the text, so only the sample's
    // own line breaks make new lines. A measured height of 40 leaves the label at 48; one of 60
    // raises it to 60.
    _lbl_quality_estimate->setFixedHeight(std::max(
        ESTIMATE_LABEL_HEIGHT, QFontMetrics(_lbl_quality_estimate->font())
                                   .boundingRect(QRect(0, 0, 4000, 4000), 0, estimate_sample)
                                   .height()));
    _lbl_result_summary = new QLabel(_result_box);
    _lbl_result_summary->setObjectName(QStringLiteral("lbl_result_summary"));
    _lbl_result_summary->setFixedHeight(RESULT_LABEL_BASE_HEIGHT);
    for (QLabel* label : {_lbl_quality_estimate, _lbl_result_summary}) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        label->hide();
        result_layout->addWidget(label);
    }
    _lbl_result_folder = new QLabel(_result_box);
    _lbl_result_folder->setObjectName(QStringLiteral("lbl_result_folder"));
    _lbl_result_folder->setWordWrap(true);
    _lbl_result_folder->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    _lbl_result_folder->setTextFormat(Qt::RichText);
    // A QLabel follows links by mouse only unless told otherwise; the second flag lets the
    // keyboard reach the folder line too.
    _lbl_result_folder->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                                Qt::LinksAccessibleByKeyboard);
    _lbl_result_folder->setCursor(Qt::PointingHandCursor);
    _lbl_result_folder->hide();
    connect(_lbl_result_folder, &QLabel::linkActivated, this, [this] {
        if (!_result_folder.isEmpty()) open_folder_or_explain(_result_folder);
    });
    result_layout->addWidget(_lbl_result_folder);
    // Keeps the texts at the top of the box instead of floating in its middle.
    result_layout->addStretch(1);
    convert_layout->addWidget(_result_box, 1);
    return _convert_box;
}

// The height the box needs for its one row. The title takes the font's height plus 5, but at least
// 16: a font height of 20 and a panel of 40 give 40 + 25 + 1 = 66, unless the fixed height is
// larger. build_output_box must have run.
int Conversion::output_box_compact_height() const {
    const int title_height = std::max(16, QFontMetrics(_output_box->font()).height() + 5);
    return std::max(_output_box_fixed_height,
                    _main_option_panel->sizeHint().height() + title_height + 1);
}

// Adds up the height from the parts, and before the box is built answers with the flow row's
// minimum. The stop button is not counted, because it shares a row with the convert button. The
// information box counts with its current minimum, so the sum grows when a long result is shown.
int Conversion::convert_box_minimum_height() const {
    if (_convert_box == nullptr) {
        return FLOW_ROW_MIN_HEIGHT;
    }
    const QLayout* layout = _convert_box->layout();
    if (layout == nullptr) {
        return std::max(FLOW_ROW_MIN_HEIGHT, _convert_box->minimumSizeHint().height());
    }
    const QMargins margins = layout->contentsMargins();
    int height = margins.top() + margins.bottom();
    int items = 0;
    for (const QWidget* widget :
         {static_cast<const QWidget*>(_lbl_convert_hint), static_cast<const QWidget*>(_btn_convert),
          static_cast<const QWidget*>(_btn_open_saved_files)}) {
        if (widget != nullptr && !widget->isHidden()) {
            height += widget->sizeHint().height();
            ++items;
        }
    }
    height += std::max(INFO_BOX_BASE_HEIGHT, _result_box->minimumHeight());
    ++items;
    // There is one gap fewer than there are items. With all three widgets shown and the
    // information box, that makes four items and three gaps, so a spacing of 1 adds 3.
    height += std::max(0, layout->spacing()) * (items - 1);
    return height;
}

// May run before the boxes are built, since missing widgets are skipped, and may be repeated,
// since a sheet already in place is not set again. The title field is left to on_title_changed,
// because its look depends on the title as well as the theme.
void Conversion::apply_theme() {
    const auto color = [this](const char* key) { return _theme.color(QLatin1String(key)).name(); };
    const auto restyle = [](QWidget* widget, const QString& sheet) {
        if (widget != nullptr && widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
    };
    if (_main_option_panel != nullptr) {
        restyle(_main_option_panel,
                QStringLiteral("QWidget#%1 { background: transparent; border: none; }")
                    .arg(_main_option_panel->objectName()));
    }
    if (_btn_convert != nullptr) {
        _btn_convert->setProperty("flowThemeName", _theme.name());
        _btn_convert->update();
    }
    restyle(_lbl_quality_estimate, QStringLiteral("color: %1; background: transparent; "
                                                  "border: none;")
                                       .arg(color("subtle_text")));
    restyle(_lbl_output_suffix,
            QStringLiteral("color: %1; font-weight: 600;").arg(color("name_preview_text")));
    restyle(_lbl_convert_hint, QStringLiteral("color: %1;").arg(color("subtle_text")));
    restyle(_lbl_result_summary, QStringLiteral("color: %1; background: transparent; border: none;")
                                     .arg(color("result_text")));
    restyle(_lbl_result_folder, QStringLiteral("color: %1; background: transparent; border: none;")
                                    .arg(color("result_text")));
    // The link's colour is written into the label's text, where the sheet above does not reach it,
    // so the line is built again in the new theme.
    if (!_result_folder.isEmpty()) show_result_folder(_result_folder);
    on_title_changed();
}
