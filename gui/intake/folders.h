#pragma once

// The two remembered input folders and the output folder, with the input box of the main page
// that shows and opens them.

#include <QObject>
#include <QString>

#include "core/intake/folder_settings.h"

class Dialogs;
class QGroupBox;
class QLabel;
class QPushButton;
class QWidget;
class Theme;

class Folders : public QObject {
    Q_OBJECT

  public:
    Folders(Dialogs& dialogs, const Theme& theme, pictorelle::KnownFolders known,
            QObject* parent = nullptr);

    const pictorelle::FolderSettings& settings() const { return _folders; }
    const pictorelle::KnownFolders& known_folders() const { return _known; }
    // Takes stored folder settings as they are (they were read against the same known folders).
    void apply_settings(const pictorelle::FolderSettings& folders);
    // The platform's own folders; tests point them elsewhere.
    void set_known_folders(const pictorelle::KnownFolders& known) { _known = known; }

    QString input_dir(int slot) const;
    int current_input_slot() const;
    void remember_input_dir(const QString& path, int slot = 0);
    // The folder the run writes into.
    QString effective_output_dir() const;
    // The custom output folder's drive is gone (unmounted): the folder must not be made now.
    bool output_drive_missing() const;
    // Makes the output folder unless its drive is gone; false when it is not there afterwards.
    bool make_output_dir() const;
    void set_output_dir(const QString& path);
    void choose_output_dir();
    void open_output_dir();
    QString nas_target_dir(int slot = 0) const;
    void open_nas_folder(int slot = 0);
    void update_input_dir_labels();
    void update_output_dir_label();

    // The input box with its hint, its two open buttons and the two folder labels.
    QGroupBox* build_input_box(QWidget* parent);
    void apply_theme();

  Q_SIGNALS:
    // A choice to be stored.
    void changed();
    // The folder labels were rewritten; their box may need another height.
    void labels_changed();

  private:
    Dialogs& _dialogs;
    const Theme& _theme;
    pictorelle::FolderSettings _folders;
    pictorelle::KnownFolders _known;

    QGroupBox* _input_box = nullptr;
    QLabel* _lbl_input_hint = nullptr;
    QPushButton* _btn_open_input_1 = nullptr;
    QPushButton* _btn_open_input_2 = nullptr;
    QLabel* _lbl_input_mode_hint = nullptr;
    QWidget* _input_path_panel = nullptr;
    QLabel* _lbl_input_dir_1 = nullptr;
    QLabel* _lbl_input_dir_2 = nullptr;
};
