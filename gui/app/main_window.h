#pragma once

// The one window of the program. It builds the two pages, owns the parts of the program (one
// object per subsystem, each with its own state and the widgets it drives), connects them, and
// keeps what is window-wide: the page switch, the event filter, the shortcuts, the theme's
// application and the settings store.

#include <QMainWindow>
#include <QString>
#include <memory>

#include "app/dialog_seam.h"

class Conversion;
class Folders;
class ImageList;
class InteractiveWork;
class Paste;
class Previews;
class QCloseEvent;
class QEvent;
class QGridLayout;
class QGroupBox;
class QKeyEvent;
class QPushButton;
class QRect;
class QResizeEvent;
class QSettings;
class QSplitter;
class QStackedWidget;
class QTimer;
class QWidget;
class SettingsPage;
class Stamps;
class Theme;
class ThemedToolTip;
class Trimming;
struct AppSettings;

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    MainWindow();
    ~MainWindow() override;

    // ---- message boxes ----
    // Replaces the boxes (tests install a recorder); never null afterwards.
    void set_dialogs(std::unique_ptr<DialogSeam> dialogs);
    DialogSeam& dialogs() { return _dialogs.seam(); }

    // ---- pages ----
    void set_active_page(const QString& name);  // "sub" = settings page, anything else = main
    bool is_sub_page_active() const;

    // ---- the parts ----
    ImageList& image_list() { return *_images; }
    Folders& folders() { return *_folders; }
    Paste& paste() { return *_paste; }
    Stamps& stamps() { return *_stamps; }
    Previews& previews() { return *_previews; }
    Trimming& trimming() { return *_trimming; }
    Conversion& conversion() { return *_conversion; }
    Theme& theme() { return *_theme; }
    SettingsPage& settings_page() { return *_settings_page; }
    InteractiveWork& interactive_work() { return *_interactive_work; }

    // ---- place on the screen ----
    // Sizes and places the window for a screen whose free area (without panels) is `available`:
    // the remembered geometry brought inside it, or at first start the default size where it
    // fits, else maximised. Done once for the window's screen when it is built.
    void place_on_screen(const QRect& available);

    // ---- theme ----
    // Any name that is not a theme gives "dark"; restyles everything and saves once started.
    void set_theme(const QString& name);

    // ---- settings store ----
    // Every choice as it is now.
    AppSettings current_settings() const;
    // Writes every key at once (nothing before the window is built); the flush to disk follows
    // 250 ms after the last save.
    void save_settings();
    void flush_settings();
    // Saves that wrote the store and flushes that synced it, for diagnostics.
    int settings_save_count() const { return _settings_save_count; }
    int settings_flush_count() const { return _settings_flush_count; }

    // ---- keys ----
    void handle_enter_shortcut();
    void handle_convert_shortcut();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void _create_parts();
    void _connect_parts();
    void _build_page_switch_overlay(QWidget* root);
    QWidget* _build_main_page();
    void _register_flow_box(QGroupBox* box);
    void _queue_page_switch_overlay_positioning();
    void _position_page_switch_overlay();
    void _load_settings();
    void _apply_settings(const AppSettings& settings);
    void _setup_shortcuts();
    void _setup_keyboard();
    bool _step_list_by_key(QObject* watched, QKeyEvent* key);
    bool _stop_run_by_key(QObject* watched, QKeyEvent* key);
    bool _compare_by_key(QObject* watched, QKeyEvent* key);
    bool _focus_is_text_editable() const;
    bool _focus_is_file_list_context() const;
    void apply_theme();

    // The reactions of the parts to each other.
    void _on_files_added(int row);
    void _on_files_removed(const QStringList& removed, int row);
    void _on_list_cleared(const QStringList& removed);
    void _on_stamps_changed(int estimate_delay_ms, int preview_delay_ms);
    void _on_stamp_position_changed(bool commit, bool main_refresh);
    void _on_processing_changed();

    // The height alignment of the flow boxes under the preview.
    void _request_action_box_height_sync();
    void _sync_action_box_heights();

    // Tooltips in the themed popup, for every widget of the program.
    bool _route_tooltip_event(QObject* watched, QEvent* event);
    void _show_custom_tooltip(const QString& text, const QPoint& global_pos);
    void _hide_custom_tooltip();

    Dialogs _dialogs;
    QSettings* _store = nullptr;
    bool _settings_ready = false;
    int _settings_save_count = 0;
    int _settings_flush_count = 0;
    QTimer* _settings_sync_timer = nullptr;
    // Carried through the store unchanged for the file browser of another version.
    QString _browser_sort_key;
    QString _browser_order_key;
    QString _browser_thumb_size;
    // The geometry read from the store, placed on the screen by place_on_screen.
    QByteArray _stored_geometry;

    // Declared in the order they are made; each is made from those before it.
    std::unique_ptr<InteractiveWork> _interactive_work;
    std::unique_ptr<Theme> _theme;
    std::unique_ptr<Folders> _folders;
    std::unique_ptr<ImageList> _images;
    std::unique_ptr<Paste> _paste;
    std::unique_ptr<Stamps> _stamps;
    std::unique_ptr<Conversion> _conversion;
    std::unique_ptr<Previews> _previews;
    std::unique_ptr<Trimming> _trimming;

    // ---- the frame and the main page's layout ----
    QStackedWidget* _page_stack = nullptr;
    QWidget* _page_switch_overlay = nullptr;
    QPushButton* _btn_page_main = nullptr;
    QPushButton* _btn_page_sub = nullptr;
    QWidget* _main_page = nullptr;
    SettingsPage* _settings_page = nullptr;
    QWidget* _preview_lower_panel = nullptr;
    QSplitter* _right_splitter = nullptr;
    QGridLayout* _action_grid = nullptr;
    QGroupBox* _input_box = nullptr;
    ThemedToolTip* _custom_tooltip_popup = nullptr;
    bool _overlay_position_pending = false;
    bool _action_box_height_sync_pending = false;
    bool _syncing_action_box_heights = false;
};
