/*
 * Builds the main window, owns the parts behind it and carries their signals from one to another.
 * The constructor opens the settings store, creates the parts, builds the pages from their widgets
 * and loads the stored values; only then does it connect the signals and set _settings_ready,
 * which lets save_settings write. From then on a change in one part arrives as a signal, and the
 * handlers drop stale previews, save the settings and ask other parts for new estimates and
 * previews. Saved values are handed to the store at once, but synced after a short delay or on
 * closing.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "convert/conversion.h"
#include "convert/interactive_work.h"
#include "core/common/constants.h"
#include "core/common/thread_pool.h"
#include "core/common/window_placement.h"
#include "core/convert/batch.h"
#include "core/intake/paths.h"
#include "intake/folders.h"
#include "intake/image_list.h"
#include "intake/paste.h"
#include "platform/folders.h"
#include "preview/previews.h"
#include "preview/trimming.h"
#include "settings/app_settings.h"
#include "settings/settings_page.h"
#include "stamp/settings_stamp_preview.h"
#include "stamp/stamps.h"
#include "ui/theme.h"
#include "ui/theme_style.h"

namespace {

// A string_view need not end in a null character, so its length is passed along.
QString qstr(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr int SETTINGS_FLUSH_DELAY_MS = 250;

const QString LOAD_FAILED_TITLE = QStringLiteral("設定を初期化しました");
const QString LOAD_FAILED_TEXT =
    QStringLiteral("設定の読み込みに失敗したため、初期値で起動しました。");

}  // namespace

MainWindow::MainWindow() : _dialogs(std::make_unique<QtDialogSeam>()) {
    _dialogs.set_window(this);
    setWindowTitle(qstr(pictorelle::APP_TITLE));
    setMinimumSize(pictorelle::MIN_WINDOW_WIDTH, pictorelle::MIN_WINDOW_HEIGHT);
    resize(pictorelle::DEFAULT_WINDOW_WIDTH, pictorelle::DEFAULT_WINDOW_HEIGHT);

    // Nothing is written while the window is being built: applying loaded values to the
    // widgets would otherwise write them straight back.
    _store = new QSettings(qstr(pictorelle::SETTINGS_ORG), qstr(pictorelle::SETTINGS_APP), this);
    _settings_ready = false;
    _settings_sync_timer = new QTimer(this);
    _settings_sync_timer->setSingleShot(true);
    connect(_settings_sync_timer, &QTimer::timeout, this, [this] { flush_settings(); });

    // The steps below depend on the parts: the stylesheet asks _theme for its name, and both pages
    // take widgets from them.
    _create_parts();

    auto* root = new QWidget(this);
    // Widgets take their first look from the sheet that is in force when they are created.
    apply_application_stylesheet(_theme->name(), root);
    auto* root_layout = new QVBoxLayout(root);
    root_layout->setContentsMargins(6, 6, 6, 6);
    root_layout->setSpacing(6);
    setCentralWidget(root);

    _page_stack = new QStackedWidget(root);
    _page_stack->setObjectName(QStringLiteral("page_stack"));
    root_layout->addWidget(_page_stack, 1);
    // Comes before the first set_active_page call, which sets the check marks of the two buttons
    // made here.
    _build_page_switch_overlay(root);

    _main_page = _build_main_page();
    // The order of insertion is the page number: main is 0 and settings is 1, as set_active_page,
    // is_sub_page_active and the compare key's handling assume.
    _page_stack->addWidget(_main_page);

    // Drops anywhere in the window end in the image list (the window's event filter takes them).
    setAcceptDrops(true);
    root->setAcceptDrops(true);

    // The stamp controls (with their handlers) exist before the settings fill them.
    _stamps->create_controls(_page_stack);
    _settings_page =
        new SettingsPage(_stamps->controls(), _previews->build_settings_view(nullptr), _page_stack);
    _page_stack->addWidget(_settings_page);

    // The stack already stands at index 0 after its first addWidget, so this call only sets the
    // check marks and returns before any preview work.
    set_active_page(QStringLiteral("main"));
    _load_settings();
    _connect_parts();
    // The signals were not connected while the settings were applied, so labels, title, estimate
    // and button states are brought up to date by hand here.
    _folders->update_input_dir_labels();
    _folders->update_output_dir_label();
    // A folder that cannot be made now is reported by the first run that needs it.
    _folders->make_output_dir();
    _conversion->on_title_changed();
    _conversion->update_size_estimate();
    _trimming->update_trim_action_availability();
    _images->update_file_list_action_buttons();
    if (QWidget* title = _conversion->title_field()) {
        title->setFocus();
    }
    _setup_shortcuts();
    // Looks widgets up by object name and takes the settings page's focus order, so both pages and
    // the page buttons must be built by now.
    _setup_keyboard();
    // From here save_settings really writes, and set_theme leaves the restyle to the
    // Theme::changed handler.
    _settings_ready = true;
}

// The parts held as members are destroyed after this body has run, and the child widgets later
// still, in the base class's destructor.
MainWindow::~MainWindow() {
    // The parts go before the widgets; nothing may route their events to them meanwhile.
    QApplication::instance()->removeEventFilter(this);
    // The background work ends before the parts and widgets it reports to.
    _interactive_work.reset();
}

// Dialogs holds a unique_ptr and so cannot be copied: the parts were given a reference to this one
// object and reach the new seam through it. A null argument leaves the seam in force.
void MainWindow::set_dialogs(std::unique_ptr<DialogSeam> dialogs) {
    _dialogs.replace(std::move(dialogs));
}

// ---- the parts and how they meet ----

void MainWindow::_create_parts() {
    // The order follows the constructor arguments: each part receives references to parts made
    // above it, so Conversion needs the list, stamps, folders and theme, Previews needs
    // Conversion, and Trimming needs Previews.
    _interactive_work = std::make_unique<InteractiveWork>(pictorelle::default_worker_count());
    _theme = std::make_unique<Theme>();
    _folders = std::make_unique<Folders>(_dialogs, *_theme, platform_known_folders());
    _images = std::make_unique<ImageList>(_dialogs, *_folders, *_theme);
    _paste = std::make_unique<Paste>(*_images, *_folders);
    _stamps = std::make_unique<Stamps>(_dialogs);
    _conversion = std::make_unique<Conversion>(_dialogs, *_images, *_stamps, *_folders, *_theme,
                                               *_interactive_work);
    _previews =
        std::make_unique<Previews>(*_images, *_stamps, *_conversion, *_theme, *_interactive_work);
    _trimming = std::make_unique<Trimming>(*_images, *_previews, *_stamps, *_conversion, *_theme);
    // Trimming is built from Previews and so cannot be passed to its constructor; the query closes
    // that circle. It captures the window and looks _trimming up when called.
    _previews->set_editing_query([this] { return _trimming->editing(); });
    _previews->set_settings_page_query([this] { return is_sub_page_active(); });
}

// Connected once the stored settings are in place, so that filling the parts writes nothing back.
void MainWindow::_connect_parts() {
    // Qt calls the slots of one signal in the order they were connected. For Conversion::changed
    // the settings are therefore saved and the encoded preview refreshed before outputs_changed
    // clears the row marks.
    connect(_images.get(), &ImageList::files_added, this, &MainWindow::_on_files_added);
    connect(_images.get(), &ImageList::files_removed, this, &MainWindow::_on_files_removed);
    connect(_images.get(), &ImageList::cleared, this, &MainWindow::_on_list_cleared);
    connect(_images.get(), &ImageList::selection_changed, this,
            [this](int row) { _previews->on_select(row); });
    connect(_images.get(), &ImageList::paste_requested, this,
            [this] { _paste->paste_images_from_clipboard(); });
    connect(_paste.get(), &Paste::information, this,
            [this](const QStringList& lines) { _conversion->show_information_lines(lines); });
    connect(_folders.get(), &Folders::changed, this, [this] { save_settings(); });
    connect(_folders.get(), &Folders::labels_changed, this,
            [this] { _request_action_box_height_sync(); });
    connect(_stamps.get(), &Stamps::changed, this, &MainWindow::_on_stamps_changed);
    connect(_stamps.get(), &Stamps::position_changed, this,
            &MainWindow::_on_stamp_position_changed);
    connect(_conversion.get(), &Conversion::changed, this, [this] {
        save_settings();
        // A new quality changes what the file holds, and so the encoded preview.
        if (_previews) _previews->refresh_encoded_output(false);
    });
    connect(_conversion.get(), &Conversion::processing_changed, this,
            &MainWindow::_on_processing_changed);
    // Each row shows what the last run did with it, until the list or an output setting changes.
    connect(_conversion.get(), &Conversion::run_reported, this,
            [this](const pictorelle::BatchResult& result) {
                _images->show_run_outcomes(result.outcomes);
            });
    connect(_conversion.get(), &Conversion::sample_outputs_measured, _images.get(),
            &ImageList::set_expected_outputs);
    // An animated WebP's row says whether its output keeps every frame (taken as it is) or the
    // first one; that follows the output settings and the image's own turn and crop.
    _images->set_taken_as_is_check([this](const QString& path) {
        // Negated, because the list asks whether the file is taken as it is. Settings and quality
        // are read at each call, not when the check is installed.
        return !pictorelle::webp_needs_reencode(
            path.toStdString(),
            pictorelle::output_changes_of(_conversion->prep_settings_for(path),
                                          _conversion->quality()));
    });
    // An output change invalidates two things in the rows: the marks of the last run, and the
    // answer of the check above, which depends on the current settings.
    const auto outputs_changed = [this] {
        _images->clear_run_outcomes();
        _images->refresh_animation_rows();
    };
    connect(_conversion.get(), &Conversion::changed, this, outputs_changed);
    connect(_conversion.get(), &Conversion::processing_changed, this, outputs_changed);
    connect(_stamps.get(), &Stamps::changed, this, outputs_changed);
    // A position still being moved (commit false) leaves the run's marks in place; only the
    // settled one clears them.
    connect(_stamps.get(), &Stamps::position_changed, this,
            [this](bool commit) { if (commit) _images->clear_run_outcomes(); });
    connect(_folders.get(), &Folders::changed, this, outputs_changed);
    connect(_theme.get(), &Theme::changed, this, [this] {
        apply_theme();
        // The empty list's canvas carries the theme in its cache key; an image's source is reused.
        _previews->update_settings_live_preview();
        if (_settings_ready) save_settings();
    });
    connect(_settings_page, &SettingsPage::theme_chosen, this,
            [this](const QString& name) { set_theme(name); });
    // The page only reports the choice; Conversion holds the value, and current_settings reads it
    // from there when saving.
    connect(_settings_page, &SettingsPage::keep_metadata_chosen, this,
            [this](bool keep) { _conversion->set_keep_metadata_enabled(keep); });
    connect(_settings_page, &SettingsPage::resize_long_edge_chosen, this,
            [this](int value) { _conversion->set_resize_long_edge(value); });
}

// The row passed in becomes the shown image first; the trim buttons are then updated for a list
// that has an image.
void MainWindow::_on_files_added(int row) {
    _previews->on_select(row);
    _trimming->update_trim_action_availability();
    _conversion->reset_conversion_feedback();
    _conversion->schedule_size_estimate_delayed(900);
}

// The row is the one to show next, or negative when no image is left. Editing ends before that row
// is selected, because Previews can ask through its editing query whether trimming is still going
// on.
void MainWindow::_on_files_removed(const QStringList& removed, int row) {
    _paste->forget(removed);
    _previews->clear_trim_preview_cache();
    _trimming->end_editing();
    if (row < 0) {
        _previews->update_main_preview_placeholder();
        _previews->update_settings_live_preview_if_visible();
        _trimming->update_trim_action_availability();
        // With no image left there is nothing to estimate, so the old figure is blanked at once
        // and does not wait for the delayed estimate.
        _conversion->set_quality_estimate_text(QString());
    } else {
        _previews->on_select(row);
    }
    _conversion->reset_conversion_feedback();
    _conversion->schedule_size_estimate_delayed(500);
}

void MainWindow::_on_list_cleared(const QStringList& removed) {
    _paste->forget(removed);
    _previews->clear_trim_preview_cache();
    // Emptying the list also drops the settings page's cache, which _on_files_removed leaves
    // alone.
    _previews->clear_settings_preview_cache();
    _previews->update_main_preview_placeholder();
    _trimming->end_editing();
    _trimming->update_trim_action_availability();
    _conversion->reset_conversion_feedback();
    _conversion->set_quality_estimate_text(QString());
    _previews->update_settings_live_preview();
}

// A negative estimate delay means that no new size estimate is wanted: (-1, 0) only drops, saves
// and refreshes, while (400, 100) also schedules an estimate after 400 ms.
void MainWindow::_on_stamps_changed(int estimate_delay_ms, int preview_delay_ms) {
    // Whatever was made with the old stamps is dropped, not patched.
    _previews->clear_trim_preview_cache();
    _images->clear_fixed_output_images();
    save_settings();
    if (estimate_delay_ms >= 0) {
        _conversion->schedule_size_estimate_delayed(estimate_delay_ms);
    }
    // Comes after the caches are cleared, so the refresh cannot draw from images made with the old
    // stamps.
    _previews->request_preview_refresh(true, true, preview_delay_ms);
}

// While the position is still moving, commit is false and just the previews follow. Dropping
// caches, saving and estimating wait for the commit, so a drag does not repeat them at every step.
void MainWindow::_on_stamp_position_changed(bool commit, bool main_refresh) {
    if (commit) {
        _previews->clear_trim_preview_cache();
        _images->clear_fixed_output_images();
        save_settings();
        _conversion->schedule_size_estimate();
    }
    _previews->update_settings_live_preview_if_visible();
    if (main_refresh) {
        _previews->refresh_preview_from_current_selection();
    }
}

void MainWindow::_on_processing_changed() {
    // Shows the page what Conversion now holds, so a value changed from elsewhere appears there
    // too.
    _settings_page->show_processing(_conversion->keep_metadata_enabled(),
                                    _conversion->resize_long_edge());
    _folders->update_output_dir_label();
    _images->clear_fixed_output_images();
    _previews->clear_trim_preview_cache();
    save_settings();
    _conversion->schedule_size_estimate();
    // Last, once the fixed outputs and cached trim previews made with the old processing settings
    // are gone.
    _previews->request_preview_refresh(true, true);
}

// ---- pages ----

void MainWindow::_build_page_switch_overlay(QWidget* root) {
    // A child of root but in none of its layouts, so it floats over the pages and has to be sized,
    // placed and raised by hand.
    _page_switch_overlay = new QWidget(root);
    _page_switch_overlay->setObjectName(QStringLiteral("pageSwitchOverlay"));
    auto* layout = new QHBoxLayout(_page_switch_overlay);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    const auto make_button = [&](const QString& text, const QString& page, const char* name) {
        auto* button = new QPushButton(text, _page_switch_overlay);
        button->setObjectName(QLatin1String(name));
        button->setCheckable(true);
        button->setMinimumWidth(72);
        // The lambda copies the page name; the parameter it comes from is gone by the time of a
        // click.
        connect(button, &QPushButton::clicked, this, [this, page] { set_active_page(page); });
        layout->addWidget(button);
        return button;
    };
    _btn_page_main = make_button(QStringLiteral("メイン"), QStringLiteral("main"), "btn_page_main");
    _btn_page_sub = make_button(QStringLiteral("サブ"), QStringLiteral("sub"), "btn_page_sub");
    _btn_page_main->setAccessibleName(QStringLiteral("メインページ"));
    _btn_page_sub->setAccessibleName(QStringLiteral("サブページ（設定）"));

    _page_switch_overlay->resize(_page_switch_overlay->sizeHint());
    _page_switch_overlay->raise();
    _queue_page_switch_overlay_positioning();
}

void MainWindow::set_active_page(const QString& name) {
    // Any name other than "sub" leads to the main page.
    const int index = name == QLatin1String("sub") ? 1 : 0;
    // Both marks are set even when the page stays the same. A click on the active checkable button
    // has just unchecked it, and this checks it again before the early return.
    _btn_page_main->setChecked(index == 0);
    _btn_page_sub->setChecked(index == 1);
    if (_page_stack->currentIndex() == index) {
        return;
    }
    _page_stack->setCurrentIndex(index);
    if (index == 0) {
        // A stamp edit still in its debounce must land before the main preview is rebuilt.
        _stamps->flush_pending_change();
        QTimer::singleShot(0, this,
                           [this] { _previews->refresh_preview_from_current_selection(); });
    } else {
        // Runs from the event loop, after the switch is complete, so the update works on the page
        // now shown.
        QTimer::singleShot(0, this, [this] { _previews->update_settings_live_preview(); });
    }
    _queue_page_switch_overlay_positioning();
}

bool MainWindow::is_sub_page_active() const {
    return _page_stack != nullptr && _page_stack->currentIndex() == 1;
}

void MainWindow::_queue_page_switch_overlay_positioning() {
    // A burst of resizes leads to one placement, made after the pending layout work that control
    // returns to.
    if (_overlay_position_pending) {
        return;
    }
    _overlay_position_pending = true;
    QTimer::singleShot(0, this, [this] {
        _overlay_position_pending = false;
        _position_page_switch_overlay();
    });
}

void MainWindow::_position_page_switch_overlay() {
    if (_page_switch_overlay == nullptr || _page_stack == nullptr) {
        return;
    }
    _page_switch_overlay->resize(_page_switch_overlay->sizeHint());
    const QRect stack = _page_stack->geometry();
    // QRect::right() is left plus width minus 1, hence the added 1. For a stack at x 6 that is
    // 1000 px wide, an overlay of 152 px lands at 1006 - 152 - 6 = 848. The main page's right
    // column leaves 42 px free at its top for it.
    const int x = stack.right() + 1 - _page_switch_overlay->width() - 6;
    const int y = stack.top() + 4;
    // The lower bound of 6 matches root's margin and keeps the buttons' left edge visible in a
    // window narrower than they need.
    _page_switch_overlay->move(std::max(6, x), std::max(6, y));
    _page_switch_overlay->raise();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    _queue_page_switch_overlay_positioning();
}

// Nothing is stopped or saved until the user has agreed to quit; a refusal leaves a running
// conversion untouched.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (!_dialogs.seam().confirm_exit(this)) {
        event->ignore();
        return;
    }
    _conversion->stop_conversion_for_exit();
    save_settings();
    // The flush below does the work of a sync still waiting on the timer.
    _settings_sync_timer->stop();
    flush_settings();
    event->accept();
}

// ---- settings store ----

void MainWindow::_load_settings() {
    const SettingsRead read = read_settings(*_store, _folders->known_folders());
    // A damaged store is emptied on disk right away, and read.settings is applied in either case.
    // The store is filled again by the first save after _settings_ready is set.
    if (read.damaged) {
        _store->clear();
        _store->sync();
        // Told once the window stands, so the box has a window to sit over.
        QTimer::singleShot(0, this,
                           [this] { _dialogs.warning(LOAD_FAILED_TITLE, LOAD_FAILED_TEXT); });
    }
    _apply_settings(read.settings);
}

// Applies a whole set of settings to the parts in one place; nothing is stored meanwhile.
void MainWindow::_apply_settings(const AppSettings& settings) {
    // Kept as a member because place_on_screen decodes it afresh at each call. Without a primary
    // screen the placement is skipped and the constructor's default size stands.
    _stored_geometry = settings.window_geometry;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) place_on_screen(screen->availableGeometry());
    _folders->apply_settings(settings.folders);
    _browser_sort_key = settings.browser_sort_key;
    _browser_order_key = settings.browser_order_key;
    _browser_thumb_size = settings.browser_thumb_size;
    _conversion->apply_settings(settings.quality, settings.title, settings.resize_long_edge,
                                settings.keep_metadata_enabled);
    // The processing_changed signal is not connected yet during loading, so the settings page is
    // filled directly.
    _settings_page->show_processing(_conversion->keep_metadata_enabled(),
                                    _conversion->resize_long_edge());
    // Switches, text, opacity, sizes, font (the installed ones) and colour.
    _stamps->apply_settings(settings.stamp);
    set_theme(settings.theme_name);
    // The previews come last, when folders, processing, stamps and theme are all in place for them
    // to draw with.
    _previews->update_settings_live_preview_if_visible();
    _previews->refresh_preview_from_current_selection();
}

void MainWindow::place_on_screen(const QRect& available) {
    std::optional<pictorelle::WindowRect> stored;
    bool stored_maximised = false;
    // The saved bytes are opaque, so they are applied to the window first and the rectangle is
    // then read back from it. If they are empty or rejected, stored stays unset and place_window
    // decides without it.
    if (!_stored_geometry.isEmpty() && restoreGeometry(_stored_geometry)) {
        // For a maximised or full-screen window geometry() would be the whole screen;
        // normalGeometry() is the size it returns to.
        const QRect normal = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
        stored = pictorelle::WindowRect{normal.x(), normal.y(), normal.width(), normal.height()};
        stored_maximised = isMaximized();
    }
    const pictorelle::WindowPlacement placement = pictorelle::place_window(
        {available.x(), available.y(), available.width(), available.height()}, stored,
        stored_maximised);
    // Set before the geometry, because setGeometry cannot go below the minimum in force, and the
    // constructor's may be larger than this placement allows.
    setMinimumSize(placement.minimum_width, placement.minimum_height);
    // The special states are taken off first, so that setGeometry sets the normal rectangle.
    // Maximising comes back afterwards if wanted; full screen does not.
    setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    setGeometry(placement.normal.x, placement.normal.y, placement.normal.width,
                placement.normal.height);
    if (placement.maximised) setWindowState(windowState() | Qt::WindowMaximized);
}

// Gathers the whole set afresh from the parts that own the values, so no second copy can fall
// behind. The three browser values are only carried from the loaded settings back to the store
// here.
AppSettings MainWindow::current_settings() const {
    AppSettings a;
    a.window_geometry = saveGeometry();
    a.quality = _conversion->quality();
    a.title = _conversion->title();
    a.folders = _folders->settings();
    a.browser_sort_key = _browser_sort_key;
    a.browser_order_key = _browser_order_key;
    a.browser_thumb_size = _browser_thumb_size;
    a.theme_name = _theme->name();
    a.keep_metadata_enabled = _conversion->keep_metadata_enabled();
    a.resize_long_edge = _conversion->resize_long_edge();
    a.stamp = _stamps->settings();
    return a;
}

void MainWindow::save_settings() {
    // Returns without writing during construction, when values are still on their way from the
    // store to the widgets.
    if (!_settings_ready || _store == nullptr) {
        return;
    }
    ++_settings_save_count;
    write_settings(*_store, current_settings());
    // Each save restarts the single-shot timer, so saves at 0, 100 and 200 ms are followed by one
    // sync at about 450 ms.
    _settings_sync_timer->start(SETTINGS_FLUSH_DELAY_MS);
}

void MainWindow::flush_settings() {
    if (_store == nullptr) {
        return;
    }
    // Counted apart from the saves, so the two counters show how many writes were gathered into
    // one sync.
    ++_settings_flush_count;
    _store->sync();
}

// ---- theme ----

void MainWindow::set_theme(const QString& name) {
    // Once the window is ready, restyling and saving hang on Theme::changed alone; the branch
    // below serves the call from _apply_settings during loading.
    _theme->set_theme(name);
    if (!_settings_ready) {
        // Before the parts are connected the restyle is done here.
        apply_theme();
    }
}
