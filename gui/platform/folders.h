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
