#pragma once

// The stamp state, presets included, and the controls that show it. The controls report the
// user's changes here and show what the state holds; they never hold the truth themselves. A burst
// of changes is applied once, after its last change.

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

#include "core/stamp/stamp_settings.h"
#include "ui/choice_selector.h"

namespace vips {
class VImage;
}

class Dialogs;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;
class QWidget;

// The stamp controls, for the settings page to lay out.
struct StampControls {
    ChoiceButtons text_enabled;
    ChoiceButtons text_size;
    QLineEdit* text = nullptr;
    QComboBox* font = nullptr;
    ChoiceButtons logo_enabled;
    ChoiceButtons logo_size;
    QLineEdit* logo_path = nullptr;
    QPushButton* choose_logo = nullptr;
    QPushButton* clear_logo = nullptr;
    QSpinBox* opacity = nullptr;
    ChoiceButtons colors;
};

class Stamps : public QObject {
    Q_OBJECT

  public:
    explicit Stamps(Dialogs& dialogs, QObject* parent = nullptr);

    // The state every render takes a copy of.
    const pictorelle::StampSettings& settings() const { return _stamp; }
    // Takes a stored state and shows it in the controls; nothing is applied or stored.
    void apply_settings(const pictorelle::StampSettings& stamp);

    // ---- placement ----
    void ensure_distinct_stamp_positions();
    // Moves one stamp ("logo", anything else the text); true when a position changed.
    bool apply_stamp_position_to_target(const QString& target, double x, double y,
                                        bool commit = true, bool main_refresh = true);
    // The settings preview's drag callback: "press", "move" or "release".
    void handle_stamp_preview_click(const QString& action, const QString& target, double x,
                                    double y);

    // ---- the logo ----
    // A copy of the decoded logo, or null.
    std::shared_ptr<vips::VImage> load_cached_stamp_logo_image() const;
    void clear_stamp_logo_image_cache();
    void choose_stamp_logo();
    void clear_stamp_logo();

    // ---- the user's changes ----
    void set_stamp_text_enabled(bool enabled);
    void set_stamp_logo_enabled(bool enabled);
    void set_stamp_size_key(const QString& key);
    void set_logo_size_key(const QString& key);
    void set_stamp_text_color(const QString& key);
    void set_stamp_text(const QString& text);
    void set_stamp_font_key(const QString& key);
    void set_stamp_opacity(int opacity);
    // Applies the changes so far after `delay_ms`; a new change restarts the countdown.
    void queue_stamp_settings_change(int delay_ms = 160, bool request_estimate = true);
    // Applies a change still waiting for its countdown now; false when none was waiting.
    bool flush_pending_change();
    bool change_pending() const;
    void on_stamp_settings_changed(bool request_estimate = true);

    // ---- presets ----
    void save_current_stamp_preset(const QString& kind);
    void apply_stamp_preset(const QString& kind);

    // ---- controls ----
    // Makes the controls with their handlers, hidden until the settings page lays them out.
    void create_controls(QWidget* parent);
    const StampControls& controls() const { return _controls; }
    void update_stamp_controls_enabled();
    void update_stamp_logo_label();

  Q_SIGNALS:
    // The stamps the conversion draws have changed. A new estimate is wanted after
    // `estimate_delay_ms` (none when negative); the previews follow after `preview_delay_ms`.
    void changed(int estimate_delay_ms, int preview_delay_ms);
    // A stamp was moved on the settings preview; `commit` at the end of a drag.
    void position_changed(bool commit, bool main_refresh);

  private:
    void switch_stamp_kind(const QString& kind, bool enabled);
    // Settles the state after a change and tells the others.
    void apply_change(int estimate_delay_ms);
    void logo_changed(int preview_delay_ms);
    // Fills the font box from the installed fonts and selects the font key's entry (or the
    // preferred font), without signals; the font key follows the selected entry.
    void sync_stamp_font_box();
    void name_stamp_controls();
    // Pushes the state into the controls without triggering their handlers.
    void apply_state_to_controls();

    Dialogs& _dialogs;
    pictorelle::StampSettings _stamp;
    StampControls _controls;
    QList<QWidget*> _control_widgets;
    QTimer* _timer = nullptr;
    bool _pending_estimate = false;
};
