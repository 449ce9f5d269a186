// The two remembered input folders and the output folder.

#include "intake/folders.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/dialog_seam.h"
#include "core/intake/folders.h"
#include "platform/folders.h"
#include "ui/elided_text.h"
#include "ui/theme.h"

namespace {

QString qstr(const std::string& text) {
    return QString::fromStdString(text);
}

const QString CHOOSE_OUTPUT_TITLE = QStringLiteral("出力先フォルダを選択");

}  // namespace

// The dialogs and the theme are held by reference, so both must outlive this object. The folder
// settings keep their defaults until apply_settings is called.
Folders::Folders(Dialogs& dialogs, const Theme& theme, pictorelle::KnownFolders known,
                 QObject* parent)
    : QObject(parent), _dialogs(dialogs), _theme(theme), _known(std::move(known)) {}

// The values come from the store, so changed() is not emitted and they are not handed back for
// storing. The output folder is resolved first, which means slots on labels_changed() already see
// the final settings.
void Folders::apply_settings(const pictorelle::FolderSettings& folders) {
    _folders = folders;
    update_output_dir_label();
    update_input_dir_labels();
}

// Clamping keeps an out-of-range slot from indexing past the array.
QString Folders::input_dir(int slot) const {
    return qstr(_folders.input_dirs[pictorelle::clamp_input_slot(slot)]);
}

int Folders::current_input_slot() const {
    return pictorelle::clamp_input_slot(_folders.active_input_slot);
}

// Both signals go out on every call, even when the same folder is recorded again; labels_changed()
// comes first, then changed().
void Folders::remember_input_dir(const QString& path, int slot) {
    pictorelle::record_input_dir(_folders, path.toStdString(), slot, _known);
    update_input_dir_labels();
    Q_EMIT changed();
}

// Worked out anew on each call from the settings and the known folders, so a change to either
// shows at once.
QString Folders::effective_output_dir() const {
    return qstr(pictorelle::effective_output_dir(_folders, _known));
}

bool Folders::output_drive_missing() const {
    return pictorelle::custom_output_drive_missing(_folders);
}

// The order of the two tests matters: with the drive gone, safe_mkdir is never reached, so no
// folder is created where the drive used to be mounted.
bool Folders::make_output_dir() const {
    return !output_drive_missing() && pictorelle::safe_mkdir(effective_output_dir().toStdString());
}

void Folders::set_output_dir(const QString& path) {
    pictorelle::set_custom_output_dir(_folders, path.toStdString(), _known);
    Q_EMIT changed();
}

// The dialog opens at the folder in effect now. An empty answer means it was cancelled, which
// keeps the old choice and emits nothing.
void Folders::choose_output_dir() {
    const QString chosen = _dialogs.seam().choose_directory(_dialogs.window(), CHOOSE_OUTPUT_TITLE,
                                                            effective_output_dir());
    if (chosen.isEmpty()) {
        return;
    }
    set_output_dir(chosen);
}

// The folder is made before it is shown, so a first visit works before any run has written there.
// If it cannot be made, nothing opens.
void Folders::open_output_dir() {
    if (!make_output_dir()) {
        return;
    }
    _dialogs.seam().open_folder(effective_output_dir());
}

QString Folders::nas_target_dir(int slot) const {
    return qstr(pictorelle::nas_target_dir(_folders, slot, _known));
}

// The slot becomes the active one even if its folder does not exist. From then on
// current_input_slot() returns it, so the folder of the next drop is recorded under the button
// pressed last.
void Folders::open_nas_folder(int slot) {
    _folders.active_input_slot = pictorelle::clamp_input_slot(slot);
    const QString target = nas_target_dir(slot);
    if (pictorelle::safe_path_exists(target.toStdString())) {
        _dialogs.seam().open_folder(target);
    }
}

// The labels are null until build_input_box has run, and settings may arrive before that. The
// signal is emitted in either case.
void Folders::update_input_dir_labels() {
    const std::pair<QLabel*, int> labels[] = {{_lbl_input_dir_1, 0}, {_lbl_input_dir_2, 1}};
    for (const auto& [label, slot] : labels) {
        if (label == nullptr) {
            continue;
        }
        label->setText(qstr(pictorelle::input_dir_label(_folders, slot)));
        // Only a folder the user set gets a tooltip; a default one clears whatever tooltip was
        // there.
        label->setToolTip(_folders.input_dir_user_set[slot] ? input_dir(slot) : QString());
    }
    Q_EMIT labels_changed();
}

// No widget is touched: the resolved folder is written back, so settings().output_dir names the
// folder in effect.
void Folders::update_output_dir_label() {
    _folders.output_dir = pictorelle::effective_output_dir(_folders, _known);
}

// The folder labels are created without text or colour. update_input_dir_labels() fills them in
// and apply_theme() colours them, so both have to run after this. The widgets belong to the box
// through Qt's parent ownership.
QGroupBox* Folders::build_input_box(QWidget* parent) {
    _input_box = new QGroupBox(QStringLiteral("入力"), parent);
    _input_box->setObjectName(QStringLiteral("input_box"));
    auto* input_layout = new QVBoxLayout(_input_box);
    input_layout->setSpacing(6);
    input_layout->setContentsMargins(8, 6, 8, 8);
    _lbl_input_hint = new QLabel(QStringLiteral("① 画像を追加する場所を選びます"), _input_box);
    _lbl_input_hint->setObjectName(QStringLiteral("lbl_input_hint"));
    _lbl_input_hint->setAlignment(Qt::AlignCenter);
    _lbl_input_hint->setFixedHeight(22);
    input_layout->addWidget(_lbl_input_hint);
    auto* input_buttons = new QHBoxLayout();
    input_buttons->setContentsMargins(0, 0, 0, 0);
    input_buttons->setSpacing(6);
    const QString input_tip =
        QStringLiteral(
            "%1を開きます。画像ファイルリストへドラッグ/貼り付けする時はこちらを使います。")
            .arg(file_manager_name());
    _btn_open_input_1 = new QPushButton(open_input_folder_text(1), _input_box);
    _btn_open_input_1->setObjectName(QStringLiteral("btn_open_input_1"));
    _btn_open_input_2 = new QPushButton(open_input_folder_text(2), _input_box);
    _btn_open_input_2->setObjectName(QStringLiteral("btn_open_input_2"));
    for (QPushButton* button : {_btn_open_input_1, _btn_open_input_2}) {
        _theme.make_outlined(button);
        button->setMinimumHeight(32);
        button->setToolTip(input_tip);
        input_buttons->addWidget(button);
    }
    // Named without the file manager's name, which the button texts carry.
    _btn_open_input_1->setAccessibleName(QStringLiteral("入力先1のフォルダを開く"));
    _btn_open_input_2->setAccessibleName(QStringLiteral("入力先2のフォルダを開く"));
    // Slots count from 0 while the button texts and object names count from 1.
    connect(_btn_open_input_1, &QPushButton::clicked, this, [this] { open_nas_folder(0); });
    connect(_btn_open_input_2, &QPushButton::clicked, this, [this] { open_nas_folder(1); });
    input_layout->addLayout(input_buttons);
    _lbl_input_mode_hint =
        new QLabel(QStringLiteral("%1で画像フォルダを開き、右の画像ファイルリストへドラッグまたは"
                                  "貼り付けしてください。")
                       .arg(file_manager_name()),
                   _input_box);
    _lbl_input_mode_hint->setObjectName(QStringLiteral("lbl_input_mode_hint"));
    _lbl_input_mode_hint->setWordWrap(true);
    _lbl_input_mode_hint->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    input_layout->addWidget(_lbl_input_mode_hint);
    _input_path_panel = new QWidget(_input_box);
    _input_path_panel->setObjectName(QStringLiteral("inputPathPanel"));
    _input_path_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* path_layout = new QVBoxLayout(_input_path_panel);
    path_layout->setSpacing(2);
    path_layout->setContentsMargins(8, 4, 8, 4);
    int n = 1;
    // The loop goes over the addresses of the members, so each new label is stored in its member
    // and not in a copy of the pointer.
    for (QLabel** label : {&_lbl_input_dir_1, &_lbl_input_dir_2}) {
        // A long folder is shortened in the middle; the tooltip gives all of it.
        *label = new ElidedLabel(_input_path_panel);
        (*label)->setObjectName(QStringLiteral("lbl_input_dir_%1").arg(n++));
        (*label)->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        QFont font = (*label)->font();
        // 11 points is a lower bound: 9 becomes 11 and 13 stays. A font sized in pixels reports -1
        // and is also set to 11.
        if (font.pointSizeF() < 11.0) {
            font.setPointSizeF(11.0);
        }
        (*label)->setFont(font);
        path_layout->addWidget(*label);
    }
    input_layout->addWidget(_input_path_panel);
    return _input_box;
}

void Folders::apply_theme() {
    const auto color = [this](const char* key) { return _theme.color(QLatin1String(key)).name(); };
    // Setting a style sheet makes Qt restyle the widget and its children, so an unchanged sheet is
    // skipped. Widgets not built yet are skipped too.
    const auto restyle = [](QWidget* widget, const QString& sheet) {
        if (widget != nullptr && widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
    };
    restyle(_lbl_input_hint, QStringLiteral("color: %1;").arg(color("subtle_text")));
    // Checked here as well as in restyle, because objectName() is read before restyle is called.
    // Selecting by that name keeps the background off the labels inside.
    if (_input_path_panel != nullptr) {
        restyle(_input_path_panel,
                QStringLiteral("QWidget#%1 { background-color: %2; border-radius: 6px; }")
                    .arg(_input_path_panel->objectName(), color("panel_bg")));
    }
    restyle(_lbl_input_dir_1, QStringLiteral("color: %1; padding-top: 1px; padding-bottom: 1px;")
                                  .arg(color("input_dir_1")));
    restyle(_lbl_input_dir_2, QStringLiteral("color: %1; padding-top: 1px; padding-bottom: 1px;")
                                  .arg(color("input_dir_2")));
}
