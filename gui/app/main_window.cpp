#include "app/main_window.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "convert/interactive_work.h"
#include "core/common/constants.h"
#include "core/common/thread_pool.h"
#include "core/intake/paths.h"
#include "platform/folders.h"
#include "ui/stable_hover_line_edit.h"
#include "ui/theme_style.h"

namespace {

QString qstr(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

MainWindow::MainWindow() : _dialogs(std::make_unique<QtDialogSeam>()) {
    setWindowTitle(qstr(pictorelle::APP_TITLE));
    setMinimumSize(pictorelle::MIN_WINDOW_WIDTH, pictorelle::MIN_WINDOW_HEIGHT);
    resize(pictorelle::DEFAULT_WINDOW_WIDTH, pictorelle::DEFAULT_WINDOW_HEIGHT);

    // Nothing is written while the window is being built: applying loaded values to the
    // widgets would otherwise write them straight back.
    settings = new QSettings(qstr(pictorelle::SETTINGS_ORG), qstr(pictorelle::SETTINGS_APP), this);
    _settings_ready = false;

    known_folders = platform_known_folders();
    _interactive_work = std::make_unique<InteractiveWork>(pictorelle::default_worker_count());
    _create_timers();

    auto* root = new QWidget(this);
    // Widgets take their first look from the sheet that is in force when they are created.
    apply_application_stylesheet(theme_name, root);
    auto* root_layout = new QVBoxLayout(root);
    root_layout->setContentsMargins(6, 6, 6, 6);
    root_layout->setSpacing(6);
    setCentralWidget(root);

    page_stack = new QStackedWidget(root);
    root_layout->addWidget(page_stack, 1);
    _build_page_switch_overlay(root);

    main_page = _build_main_page();
    page_stack->addWidget(main_page);

    // Drops anywhere in the window end in the image list (the window's event filter takes them).
    setAcceptDrops(true);
    root->setAcceptDrops(true);

    _build_settings_tab();

    set_active_page(QStringLiteral("main"));
    load_settings();
    // Wired only now, so that filling the controls from the store writes nothing back.
    _wire_setting_signals();
    update_input_dir_labels();
    update_output_dir_label();
    // A folder that cannot be made now is reported by the first run that needs it.
    pictorelle::safe_mkdir(effective_output_dir().toStdString());
    on_title_changed();
    update_size_estimate();
    update_trim_action_availability();
    update_file_list_action_buttons();
    if (edit_title != nullptr) {
        edit_title->setFocus();
    }
    _setup_shortcuts();
    _settings_ready = true;
}

MainWindow::~MainWindow() {
    // The background work ends before the state and widgets it reports to.
    _interactive_work.reset();
}

void MainWindow::set_dialogs(std::unique_ptr<DialogSeam> dialogs) {
    if (dialogs) {
        _dialogs = std::move(dialogs);
    }
}

void MainWindow::_create_timers() {
    const auto make_timer = [this](auto slot) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, slot);
        return timer;
    };
    _settings_sync_timer = make_timer(&MainWindow::flush_settings);
    _estimate_timer = make_timer(&MainWindow::update_size_estimate);
    _preview_refresh_timer = make_timer(&MainWindow::_run_pending_preview_refresh);
    _stamp_settings_timer = make_timer(&MainWindow::_apply_pending_stamp_settings_change);
    _trim_preview_cache_timer = make_timer(&MainWindow::_prime_trim_preview_cache_from_pending);
}

void MainWindow::_build_page_switch_overlay(QWidget* root) {
    page_switch_overlay = new QWidget(root);
    page_switch_overlay->setObjectName(QStringLiteral("pageSwitchOverlay"));
    auto* layout = new QHBoxLayout(page_switch_overlay);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    const auto make_button = [&](const QString& text, const QString& page) {
        auto* button = new QPushButton(text, page_switch_overlay);
        button->setCheckable(true);
        button->setMinimumWidth(72);
        connect(button, &QPushButton::clicked, this, [this, page] { set_active_page(page); });
        layout->addWidget(button);
        return button;
    };
    btn_page_main = make_button(QStringLiteral("メイン"), QStringLiteral("main"));
    btn_page_sub = make_button(QStringLiteral("サブ"), QStringLiteral("sub"));

    page_switch_overlay->resize(page_switch_overlay->sizeHint());
    page_switch_overlay->raise();
    _queue_page_switch_overlay_positioning();
}

void MainWindow::set_active_page(const QString& name) {
    const int index = name == QLatin1String("sub") ? 1 : 0;
    btn_page_main->setChecked(index == 0);
    btn_page_sub->setChecked(index == 1);
    if (page_stack->currentIndex() == index) {
        return;
    }
    page_stack->setCurrentIndex(index);
    if (index == 0) {
        // A stamp edit still in its debounce must land before the main preview is rebuilt.
        if (_stamp_settings_timer->isActive()) {
            _stamp_settings_timer->stop();
            _apply_pending_stamp_settings_change();
        }
        _pending_main_preview_refresh = false;
        QTimer::singleShot(0, this, [this] { refresh_preview_from_current_selection(); });
    } else {
        QTimer::singleShot(0, this, [this] { update_settings_live_preview(); });
    }
    _queue_page_switch_overlay_positioning();
}

bool MainWindow::is_sub_page_active() const {
    return page_stack != nullptr && page_stack->currentIndex() == 1;
}

void MainWindow::update_settings_live_preview_if_visible() {
    if (is_sub_page_active()) {
        update_settings_live_preview();
    }
}

void MainWindow::_queue_page_switch_overlay_positioning() {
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
    if (page_switch_overlay == nullptr || page_stack == nullptr) {
        return;
    }
    page_switch_overlay->resize(page_switch_overlay->sizeHint());
    const QRect stack = page_stack->geometry();
    const int x = stack.right() + 1 - page_switch_overlay->width() - 6;
    const int y = stack.top() + 4;
    page_switch_overlay->move(std::max(6, x), std::max(6, y));
    page_switch_overlay->raise();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    _queue_page_switch_overlay_positioning();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!_dialogs->confirm_exit(this)) {
        event->ignore();
        return;
    }
    stop_conversion_for_exit();
    save_settings();
    _settings_sync_timer->stop();
    flush_settings();
    event->accept();
}
