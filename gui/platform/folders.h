#pragma once

// The user's folders and the file manager, as the platform provides them.

#include <QString>

#include "core/intake/folder_settings.h"

// Home, Downloads, Pictures and Desktop: the known folders on Windows, the XDG user folders on
// Linux (a localised desktop's "ダウンロード" included), in native separators.
pictorelle::KnownFolders platform_known_folders();

// Opens a folder in the desktop's file manager (the shell's open action on Windows, xdg-open on
// Linux); false when the request could not be made. Never throws.
bool open_folder_in_file_manager(const QString& path);

// What the desktop's file manager is called in the program's texts: "Explorer" on Windows,
// 「ファイルマネージャー」 elsewhere.
QString file_manager_name();

// The text of the button that opens input folder `slot` (1 or 2) in the file manager:
// 「入力先1をExplorerで開く」 on Windows; elsewhere 「入力先1を開く」, as the longer name of a
// file manager in general does not fit two such buttons side by side.
QString open_input_folder_text(int slot);
