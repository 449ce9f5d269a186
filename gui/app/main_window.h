#pragma once

// The one window of the program. It owns every piece of state as a field and every widget as a Qt
// child; its operations are defined in the source file of the subsystem they belong to
// (app/main_window.cpp, intake/image_list.cpp, intake/drop_handling.cpp, ...).

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "app/dialog_seam.h"
#include "core/convert/rect.h"
#include "core/intake/folder_settings.h"
#include "core/stamp/stamp_settings.h"
#include "preview/preview_types.h"
#include "ui/choice_selector.h"

namespace vips {
class VImage;
}

class QAction;
class QComboBox;
class QCloseEvent;
class QKeyEvent;
class QShortcut;
class QEvent;
class QGroupBox;
class QLabel;
class QListWidgetItem;
class QMenu;
class QPoint;
class QPushButton;
class QResizeEvent;
class QSettings;
class QStackedWidget;
class QTimer;
class QWidget;
class FileDropListWidget;
class FileListItemDelegate;
class QGridLayout;
class QImage;
class QLineEdit;
class QRect;
class QSpinBox;
class QSplitter;
class BusyFlowButton;
class RunController;
class LineCropView;
class StableHoverLineEdit;
class ThemedToolTip;
class SettingsStampPreview;
struct SettingsPreviewPayload;
class InteractiveWork;

namespace pictorelle {
struct PrepSettings;
}
struct MainPreviewState;
struct MainPreviewInputs;
struct PreviewSource;
struct PreviewSourceInputs;

// Crop rectangles are in working-image pixels; the core's rectangle serves the window too.
using CropRect = pictorelle::Rect;

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    MainWindow();
    ~MainWindow() override;

    // ---- message boxes ----
    // Replaces the boxes (tests install a recorder); never null afterwards.
    void set_dialogs(std::unique_ptr<DialogSeam> dialogs);
    DialogSeam& dialogs() { return *_dialogs; }

    // ---- pages (window frame) ----
    void set_active_page(const QString& name);  // "sub" = settings page, anything else = main
    bool is_sub_page_active() const;
    void update_settings_live_preview_if_visible();

    // ---- image list ----
    void add_files(const QStringList& paths, std::optional<int> remember_slot = std::nullopt);
    int refresh_file_list(const std::optional<QString>& selected_key = std::nullopt,
                          bool emit_selection_signal = true);
    void remove_checked_files();
    void clear_all();
    void toggle_all_file_checks();
    void on_file_item_changed(QListWidgetItem* item);
    void update_file_list_action_buttons();
    int checked_file_count() const;
    QListWidgetItem* build_file_list_item(const QString& path) const;
    QString list_item_label(const QString& path) const;
    void clear_file_state_for_paths(const QStringList& paths);

    // ---- drops and the list's context menu ----
    void handle_dropped_image_files(const QStringList& paths);
    void show_file_list_context_menu(const QPoint& pos);
    // The menu with its four entries, not yet shown (the caller owns it).
    QMenu* build_file_list_context_menu();

    // ==== input and output folders (intake/folders.cpp) ====
    QString input_dir(int slot) const;
    int current_input_slot() const;
    void remember_input_dir(const QString& path, int slot = 0);
    QString resolved_output_dir_from_settings() const;
    // The folder the run writes into.
    QString effective_output_dir() const;
    void set_output_dir(const QString& path);
    void choose_output_dir();
    void open_output_dir();
    QString nas_target_dir(int slot = 0) const;
    void open_nas_folder(int slot = 0);
    void update_input_dir_labels();
    void update_output_dir_label();

    // ==== clipboard and Explorer intake (intake/paste.cpp) ====
    QStringList clipboard_image_paths() const;
    QString pasted_image_temp_dir() const;
    std::optional<QString> save_clipboard_image_to_temp();
    bool paste_images_from_clipboard();

    // ==== shortcuts and window-wide event routing (app/event_routing.cpp) ====
    void _setup_shortcuts();
    bool _focus_is_text_editable() const;
    bool _focus_is_file_list_context() const;
    void handle_enter_shortcut();
    void handle_convert_shortcut();

    // ==== settings store (settings/settings_store.cpp) ====
    // Reads every key into the state and the controls; a broken store is cleared and the
    // defaults are used (the user is told once the window is built).
    void load_settings();
    void _reset_loaded_state_to_defaults();
    void _reset_folder_settings_to_defaults();
    void _load_folder_settings();
    void _apply_loaded_settings_to_ui(int quality, const QString& title);
    void _wire_setting_signals();
    // Writes every key at once (nothing before the window is built); the flush follows 250 ms
    // after the last save.
    void save_settings();
    void flush_settings();

    // ---- hooks: operations of subsystems that plug in later (they do nothing yet) ----
    void request_preview_refresh(bool main_preview = false, bool settings_preview = false,
                                 int delay_ms = 60);
    void _run_pending_preview_refresh();
    void schedule_trim_preview_cache_for_path(const std::optional<QString>& path);
    void _prime_trim_preview_cache_from_pending();
    void clear_trim_preview_cache();
    void clear_settings_preview_cache();
    void on_select(int row, bool allow_refit = true);
    void refresh_preview_from_current_selection();
    void update_main_preview_placeholder();
    void update_settings_live_preview();
    void update_trim_action_availability();
    void set_trim_enabled(bool enabled);  // stands for preview->set_trim_enabled
    void on_crop_changed(const QRect& rect);
    void on_spin_crop_changed();
    void rotate_selected(int degrees);
    void on_trim_button_clicked();
    void reset_crop();

    // Hooks of the trimming workflow, the stamp renderer and the settings preview.
    // The draft (when `prefer_draft`) or else the saved crop, clamped to width x height.
    std::optional<CropRect> current_preview_rect_for_path(const QString& path, int width,
                                                          int height, bool prefer_draft) const;
    void _update_trim_controls_enabled(bool editing, bool has_image);
    void _set_spins(int x, int y, int w, int h);  // sets the four values, never the crop
    // The canvas the stamps are shown on while the list is empty.
    PreviewSource build_settings_preview_source_image() const;

    // ==== stamps: placement, rendering, settings and presets (stamp/*.cpp) ====
    void sync_stamp_position_indices();
    void ensure_distinct_stamp_positions();
    // Moves one stamp ("logo", anything else the text); true when a position changed.
    bool apply_stamp_position_to_target(const QString& target, double x, double y,
                                        bool commit = true, bool main_refresh = true);
    // The settings preview's drag callback: "press", "move" or "release".
    void handle_stamp_preview_click(const QString& action, const QString& target, double x,
                                    double y);
    // The stamps of `image` (inside `rect` when given) as an overlay of its size; null when
    // nothing is drawn.
    std::shared_ptr<vips::VImage> build_stamp_overlay(const vips::VImage& image,
                                                      const std::optional<CropRect>& rect) const;
    // Stamps of the finished image as the trim editor shows them: the overlay for `working`
    // cut to `rect`, or null when no stamp is drawn.
    std::shared_ptr<vips::VImage> build_trim_preview_stamp_overlay(const vips::VImage& working,
                                                                   const CropRect& rect) const;
    vips::VImage apply_stamp_to_image(const vips::VImage& image) const;
    double current_stamp_size_preset() const;
    double current_logo_size_ratio() const;
    // A copy of the decoded logo, or null.
    std::shared_ptr<vips::VImage> load_cached_stamp_logo_image() const;
    void clear_stamp_logo_image_cache();

    void set_stamp_text_enabled(bool enabled);
    void set_stamp_logo_enabled(bool enabled);
    void set_stamp_size_key(const QString& key);
    void set_logo_size_key(const QString& key);
    void set_stamp_text_color(const QString& key);
    void choose_stamp_logo();
    void clear_stamp_logo();
    void queue_stamp_settings_change(int delay_ms = 160, bool request_estimate = true);
    void _apply_pending_stamp_settings_change();
    void on_stamp_settings_changed(bool request_estimate = true);
    void save_current_stamp_preset(const QString& kind);
    void apply_stamp_preset(const QString& kind);
    void update_stamp_controls_enabled();
    void update_stamp_logo_label();
    // The stamp controls with their handlers, ready for the settings page to lay out.
    void _create_stamp_controls(QWidget* parent);
    // Fills the font box from the installed fonts and selects the font key's entry (or the
    // preferred font), without signals; the font key follows the selected entry.
    void _sync_stamp_font_box();
    // Pushes the stamp state into the stamp controls without triggering their handlers.
    void _apply_stamp_state_to_controls();

    // ==== trimming and quarter turns (preview/trimming.cpp) ====
    void start_trim_editing();
    void confirm_crop();
    // The current row when it is valid, else 0 while the list holds images, else -1.
    int effective_selected_row() const;
    bool has_selected_image() const;
    void disable_trim_mode_quiet();
    void update_trim_button_presentation(bool editing, bool has_image);
    // Makes `row` the list's current row without running the selection handlers.
    void _sync_list_row(int row);
    // Switches a main button's hover outline (app/custom_controls.cpp).
    void _set_main_hover_outline(QPushButton* button, bool hovered);

    // ==== themed tooltip and title hover (app/custom_controls.cpp) ====
    // Stores `text` as the widget's `customTooltipText`; nothing for no widget.
    void _install_custom_tooltip(QWidget* widget, const QString& text);
    // Shows the popup in the current theme; nothing for an empty text.
    void _show_custom_tooltip(const QString& text, const QPoint& global_pos);
    void _hide_custom_tooltip();
    // The output file name field's hover callback.
    void _set_title_hover_state(bool hovered);
    // The tooltip routing of the window's event filter; true when the event was a tooltip request.
    bool _route_tooltip_event(QObject* watched, QEvent* event);

    // ==== main preview and its caches (preview/main_preview.cpp) ====
    // The image's working image: decoded, upright and turned by its rotation. Throws on failure.
    vips::VImage load_working_image(const QString& path) const;
    MainPreviewState build_main_preview_state(const QString& path) const;
    void apply_main_preview_content(const QImage& base, const QImage& overlay = QImage(),
                                    bool has_image = true, bool finalize = true,
                                    const std::optional<QString>& preview_identity = std::nullopt,
                                    const std::optional<QRect>& preview_crop = std::nullopt,
                                    bool show_stamp_grid = false, bool allow_refit = true);
    // "{path_key}:{mode}:{x},{y},{w},{h}:{width}x{height}:{resize}:{rotation}"
    QString preview_identity_for(const QString& path, const QString& mode, const CropRect& rect,
                                 int width, int height) const;
    CropRect current_trim_preview_rect_for_path(const QString& path, int width, int height) const;
    TrimPreviewCacheKey trim_preview_cache_key_for_path(const QString& path,
                                                        const CropRect& rect) const;
    TrimPreviewPayload build_trim_preview_payload(const QString& path, const CropRect& rect) const;
    // The same from a working image already loaded for `path`.
    TrimPreviewPayload build_trim_preview_payload(const QString& path, const CropRect& rect,
                                                  const vips::VImage& working) const;
    // A copy of everything the preview of `path` reads, for a worker to build it from.
    MainPreviewInputs main_preview_inputs_for(const QString& path) const;
    // The cached editing view when it is the one `path` would show now.
    std::optional<TrimPreviewPayload> cached_trim_preview_for(const QString& path) const;
    // The selection's picture has arrived (or failed): show it, with spin boxes and buttons.
    void show_selected_preview(const QString& path, const TrimPreviewPayload& content,
                               bool allow_refit);
    void show_failed_preview();
    void _finish_selection();

    // ==== main page layout (app/main_page.cpp) ====
    void show_information_lines(const QStringList& lines);
    void update_result_box_visibility();
    void _sync_convert_information_box_height(bool estimate_shown, bool result_shown);
    void _request_action_box_height_sync();
    void _run_action_box_height_sync();
    void _sync_action_box_heights();
    int _output_box_compact_height() const;
    int _convert_box_minimum_height() const;
    void _register_flow_box(QGroupBox* box);

    // ==== settings page (settings/settings_page.cpp) and its stamp preview
    // (stamp/settings_live_preview.cpp) ====
    // Builds the page and adds it to the page stack as its second page.
    void _build_settings_tab();
    void set_resize_long_edge(int value);
    // Selects the button of `value` (a value without one becomes 1200) and takes it.
    void apply_resize_button_state(int value);
    void set_keep_metadata_enabled(bool enabled);
    void on_processing_settings_changed();
    // Pushes theme, metadata and size choices into their selectors without running handlers.
    void _apply_processing_state_to_controls();
    // The image the preview shows: the current row, else the first image; none for an empty list.
    std::optional<QString> settings_preview_current_path() const;
    QString settings_preview_cache_key() const;
    // A copy of everything build_settings_preview_source_image reads.
    PreviewSourceInputs preview_source_inputs() const;

    // ==== themes (app/theme.cpp) ====
    // Any name that is not a theme gives "dark"; restyles everything and saves once started.
    void set_theme(const QString& name);
    void apply_theme();

    // ==== conversion run (convert/conversion.cpp) ====
    void convert_all();
    std::optional<QString> build_base_name() const;
    bool has_valid_title() const;
    void on_title_changed();
    bool has_effective_stamp_changes() const;
    // Everything the preparation of `path` reads from the window, as it is right now.
    pictorelle::PrepSettings prep_settings_for(const QString& path) const;
    // The run on worker threads, made with its signals and the Escape key on first use.
    RunController& conversion_run();
    // Closing during a run: nothing new starts, the images in flight are written whole, and the
    // busy state ends before the window goes.
    void stop_conversion_for_exit();

    // ==== output images shown and frozen (convert/image_qt.cpp) ====
    void freeze_output_image_for_path(const QString& path, const CropRect& rect, const QImage& base,
                                      const QImage& overlay);
    vips::VImage build_frozen_output_image_for_path(const QString& path, const CropRect& rect,
                                                    const QImage& base,
                                                    const QImage& overlay) const;
    void clear_fixed_output_images(const std::optional<QString>& path = std::nullopt);

    // ==== progress and result feedback (convert/progress_feedback.cpp) ====
    void set_convert_busy(bool busy, int total = 0);
    void update_convert_progress(int current, int total);
    void reset_conversion_feedback();
    void show_conversion_feedback(const QStringList& lines);

    // ==== output size estimate (convert/size_estimate.cpp) ====
    void schedule_size_estimate();
    void schedule_size_estimate_delayed(int delay_ms);
    void update_size_estimate();
    QStringList estimate_sample_paths() const;
    void set_quality_estimate_text(const QString& text = QString());

    // ---- state (defaults as on construction) ----
    QSettings* settings = nullptr;
    bool _settings_ready = false;

    QStringList files;  // path texts in normal form, sorted by date key
    QSet<QString> checked_file_keys;
    QHash<QString, CropRect> crops;   // saved crops, by path key
    QHash<QString, CropRect> drafts;  // unconfirmed rectangles of an edit
    QHash<QString, int> rotations;    // 0, 90, 180, 270 clockwise
    QHash<QString, std::shared_ptr<const vips::VImage>> fixed_output_images;
    QSet<QString> temporary_pasted_files;
    bool _list_item_check_sync = false;

    // Input and output folders (intake/folders.cpp); the platform's own folders, read once at
    // start (tests point them elsewhere).
    pictorelle::FolderSettings folders;
    pictorelle::KnownFolders known_folders;
    // Carried through the store unchanged for the file browser of another version.
    QString browser_sort_key = QStringLiteral("名前");
    QString browser_order_key = QStringLiteral("昇順");
    QString browser_thumb_size = QStringLiteral("中");

    QString theme_name = QStringLiteral("dark");
    // Whether the pointer is over the output file name field; its border follows it. The field
    // reports its hover changes here and then re-runs on_title_changed.
    bool _title_hovered = false;
    // The one popup every tooltip of the program is shown in; a window of its own, deleted with
    // the main window.
    ThemedToolTip* _custom_tooltip_popup = nullptr;
    bool keep_metadata_enabled = false;
    int resize_long_edge = 1200;

    // The stamp state, presets included; renders take a copy.
    pictorelle::StampSettings stamp;

    // Preview and trimming.
    bool trim_editing = false;
    // Set while the window itself writes the crop spin boxes, so their handler ignores it.
    bool _spin_block = false;
    bool _pending_main_preview_refresh = false;
    bool _pending_settings_preview_refresh = false;
    bool _pending_stamp_settings_estimate = false;
    std::optional<QString> _pending_trim_preview_cache_path;
    std::optional<QString> _main_preview_identity;  // of the content last applied
    std::optional<TrimPreviewCacheKey> _trim_preview_cache_key;
    std::optional<TrimPreviewPayload> _trim_preview_cache_payload;
    // Trimming was confirmed while the picture it reads was still being built.
    bool _confirm_crop_after_preview = false;

    // Saves that wrote the store and flushes that synced it, for diagnostics.
    int _settings_save_count = 0;
    int _settings_flush_count = 0;

    bool _convert_busy = false;
    bool _convert_cursor_pushed = false;       // the run's wait cursor is on the cursor stack
    RunController* _run_controller = nullptr;  // a child of the window once a run was asked for

    // Previews and the estimate are computed here, off the GUI thread (convert/interactive_work.h).
    std::unique_ptr<InteractiveWork> _interactive_work;

    // ---- timers (single-shot; restarting one restarts its delay) ----
    QTimer* _settings_sync_timer = nullptr;
    QTimer* _estimate_timer = nullptr;
    QTimer* _preview_refresh_timer = nullptr;
    QTimer* _stamp_settings_timer = nullptr;
    QTimer* _trim_preview_cache_timer = nullptr;

    QShortcut* shortcut_confirm_crop = nullptr;      // Return
    QShortcut* shortcut_confirm_crop_num = nullptr;  // Enter (keypad)
    QShortcut* shortcut_convert = nullptr;           // Ctrl+Return
    QShortcut* shortcut_convert_num = nullptr;       // Ctrl+Enter (keypad)

    // ---- widgets ----
    QStackedWidget* page_stack = nullptr;
    QWidget* page_switch_overlay = nullptr;
    QPushButton* btn_page_main = nullptr;
    QPushButton* btn_page_sub = nullptr;
    QWidget* main_page = nullptr;
    QWidget* settings_page = nullptr;

    QGroupBox* file_list_box = nullptr;  // "画像ファイルリスト"
    QPushButton* btn_check_all_files = nullptr;
    QPushButton* btn_paste_files = nullptr;
    QLabel* lbl_list_drop_hint = nullptr;
    QWidget* list_frame = nullptr;
    FileDropListWidget* listw = nullptr;
    FileListItemDelegate* list_delegate = nullptr;
    QPushButton* btn_remove_checked_files = nullptr;

    // ==== main page widgets (app/main_page.cpp) ====
    QList<QGroupBox*> flow_boxes;  // the boxes of the work flow, styled alike
    LineCropView* preview = nullptr;
    QWidget* preview_lower_panel = nullptr;
    QSplitter* right_splitter = nullptr;
    QWidget* trim_panel = nullptr;
    QGroupBox* trim_box = nullptr;
    QSpinBox* spin_x = nullptr;
    QSpinBox* spin_y = nullptr;
    QSpinBox* spin_w = nullptr;
    QSpinBox* spin_h = nullptr;
    QGridLayout* action_grid = nullptr;
    QLabel* lbl_flow_arrow_1 = nullptr;
    QLabel* lbl_flow_arrow_2 = nullptr;

    QGroupBox* output_box = nullptr;
    QWidget* main_option_panel = nullptr;
    QPushButton* btn_choose_output = nullptr;
    QSpinBox* spin_quality = nullptr;
    StableHoverLineEdit* edit_title = nullptr;
    QLabel* lbl_output_suffix = nullptr;

    QGroupBox* input_box = nullptr;
    QLabel* lbl_input_hint = nullptr;
    QPushButton* btn_open_input_1 = nullptr;
    QPushButton* btn_open_input_2 = nullptr;
    QLabel* lbl_input_mode_hint = nullptr;
    QWidget* input_path_panel = nullptr;
    QLabel* lbl_input_dir_1 = nullptr;
    QLabel* lbl_input_dir_2 = nullptr;

    QWidget* trim_column = nullptr;
    QGroupBox* trim_action_box = nullptr;
    QLabel* lbl_trim_hint = nullptr;
    QPushButton* btn_rotate_ccw = nullptr;
    QPushButton* btn_rotate_cw = nullptr;
    QPushButton* btn_confirm_crop = nullptr;
    QPushButton* btn_reset_crop = nullptr;
    QWidget* trim_info_panel = nullptr;
    QLabel* lbl_trim_app_title = nullptr;

    QGroupBox* convert_box = nullptr;
    QLabel* lbl_convert_hint = nullptr;
    BusyFlowButton* btn_convert = nullptr;
    QPushButton* btn_open_saved_files = nullptr;
    QGroupBox* result_box = nullptr;  // "インフォメーション"
    QLabel* lbl_quality_estimate = nullptr;
    QLabel* lbl_result_summary = nullptr;

    // ==== stamp controls (stamp/stamp_controls.cpp; laid out by the settings page) ====
    ChoiceButtons stamp_text_enabled_buttons;
    ChoiceButtons stamp_size_buttons;
    QLineEdit* edit_stamp_text = nullptr;
    QComboBox* combo_stamp_font = nullptr;
    ChoiceButtons stamp_logo_enabled_buttons;
    ChoiceButtons logo_size_buttons;
    QLineEdit* edit_stamp_logo_path = nullptr;
    QPushButton* btn_choose_stamp_logo = nullptr;
    QPushButton* btn_clear_stamp_logo = nullptr;
    QSpinBox* spin_stamp_opacity = nullptr;
    ChoiceButtons stamp_color_buttons;
    QList<QWidget*> stamp_control_widgets;  // the selectors' own widgets

    // ==== settings page widgets (settings/settings_page.cpp) ====
    ChoiceButtons theme_buttons;
    ChoiceButtons metadata_choice_buttons;
    QMap<int, QPushButton*> resize_buttons;
    QLabel* lbl_resize_note = nullptr;
    QLabel* lbl_stamp_text_limit = nullptr;
    QLabel* lbl_stamp_opacity_unit = nullptr;
    QLabel* lbl_settings_tips = nullptr;
    QGroupBox* settings_app_info_panel = nullptr;
    QLabel* lbl_settings_app_title = nullptr;
    QLabel* lbl_settings_app_brand = nullptr;
    QLabel* lbl_settings_preview_title = nullptr;
    QLabel* lbl_preview_header = nullptr;
    SettingsStampPreview* settings_stamp_preview = nullptr;
    QLabel* lbl_stamp_position_note = nullptr;
    std::optional<QString> _settings_preview_cache_key;
    std::shared_ptr<const SettingsPreviewPayload> _settings_preview_cache_payload;

    // The output box starts at this height; its content may ask for more.
    int _output_box_fixed_height = 70;
    bool _action_box_height_sync_pending = false;
    bool _syncing_action_box_heights = false;
    int _action_box_height_sync_count = 0;  // completed synchronisations, for diagnostics

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void _create_timers();
    void _build_page_switch_overlay(QWidget* root);
    QWidget* _build_main_page();
    // The list group box with its buttons, hint and list; placed by the main page layout.
    QGroupBox* _build_file_list_box();
    void _queue_page_switch_overlay_positioning();
    void _position_page_switch_overlay();

    std::unique_ptr<DialogSeam> _dialogs;
    bool _overlay_position_pending = false;
};
