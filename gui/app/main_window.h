#pragma once

// The one window of the program. It owns every piece of state as a field and every widget as a Qt
// child; its operations are defined in the source file of the subsystem they belong to
// (app/main_window.cpp, intake/image_list.cpp, intake/drop_handling.cpp, ...).

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "app/dialog_seam.h"

namespace vips {
class VImage;
}

class QAction;
class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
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

// A rectangle in working-image pixels, origin top-left.
struct CropRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    friend bool operator==(const CropRect&, const CropRect&) = default;
};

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

    // ---- hooks: operations of subsystems that plug in later (they do nothing yet) ----
    void flush_settings();
    void save_settings();
    void update_size_estimate();
    void schedule_size_estimate();
    void schedule_size_estimate_delayed(int delay_ms);
    void request_preview_refresh(bool main_preview = false, bool settings_preview = false,
                                 int delay_ms = 60);
    void _run_pending_preview_refresh();
    void queue_stamp_settings_change(int delay_ms = 160, bool request_estimate = true);
    void _apply_pending_stamp_settings_change();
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
    void reset_conversion_feedback();
    void set_quality_estimate_text(const QString& text);
    void remember_input_dir(const QString& path, int slot = 0);
    int current_input_slot() const;
    void paste_images_from_clipboard();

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

    // Folders (filled from their defaults by the folder subsystem).
    QStringList input_dirs{QString(), QString()};
    QList<bool> input_dir_user_set{false, false};
    int active_input_slot = 0;
    QString output_preset_key = QStringLiteral("downloads");
    QString output_custom_dir;
    bool subfolder_enabled = false;
    QString subfolder_name = QStringLiteral("webp");
    QString output_dir;

    QString theme_name = QStringLiteral("dark");
    bool keep_metadata_enabled = false;
    int resize_long_edge = 1200;

    // Stamp state (presets are added with the stamp settings).
    bool stamp_text_enabled = false;
    bool stamp_logo_enabled = false;
    bool stamp_enabled = false;
    QString stamp_kind = QStringLiteral("text");
    QString stamp_text;
    QString stamp_logo_path;
    QString stamp_logo_dir;
    int stamp_opacity = 100;
    QString stamp_size_key = QStringLiteral("medium");
    QString logo_size_key = QStringLiteral("medium");
    QString stamp_text_color = QStringLiteral("white");
    QString stamp_font_key = QStringLiteral("yugothic");
    int stamp_text_position_index = 35;
    QPointF stamp_text_position{11.0 / 12.0, 11.0 / 12.0};
    int stamp_logo_position_index = 0;
    QPointF stamp_logo_position{1.0 / 12.0, 1.0 / 12.0};

    // Preview and trimming.
    bool trim_editing = false;
    bool _pending_main_preview_refresh = false;
    bool _pending_settings_preview_refresh = false;
    bool _pending_stamp_settings_estimate = false;
    std::optional<QString> _pending_trim_preview_cache_path;

    bool _convert_busy = false;

    // ---- timers (single-shot; restarting one restarts its delay) ----
    QTimer* _settings_sync_timer = nullptr;
    QTimer* _estimate_timer = nullptr;
    QTimer* _preview_refresh_timer = nullptr;
    QTimer* _stamp_settings_timer = nullptr;
    QTimer* _trim_preview_cache_timer = nullptr;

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

    // Created by the main page layout; null until then.
    QPushButton* btn_rotate_ccw = nullptr;
    QPushButton* btn_rotate_cw = nullptr;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void _create_timers();
    void _build_page_switch_overlay(QWidget* root);
    QWidget* _build_main_page();
    QWidget* _build_settings_page();
    // The list group box with its buttons, hint and list; placed by the main page layout.
    QGroupBox* _build_file_list_box();
    void _queue_page_switch_overlay_positioning();
    void _position_page_switch_overlay();

    std::unique_ptr<DialogSeam> _dialogs;
    bool _overlay_position_pending = false;
};
