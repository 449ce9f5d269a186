#pragma once

// Folders of the program: where its resources live and where it keeps per-user data.

#include <QString>
#include <QStringList>

// The folder that holds the program's resource files: resource_dir_for the executable's folder.
QString app_base_dir();

// Where a program in `program_dir` finds its "assets": that folder itself when "assets" lies
// beside the program (a build folder or an unpacked copy), else the installed layout's
// `program_dir/../share/pictorelle` when that holds it, else `program_dir`.
QString resource_dir_for(const QString& program_dir);

// A file under the base folder, e.g. app_asset_path({"assets", "quorvane_icon.png"}).
QString app_asset_path(const QStringList& components);

// LOCALAPPDATA (when unset: home/AppData/Local on Windows, the XDG data folder elsewhere)
// + "Orvelline/Quorvane". Not created here.
QString app_local_data_dir();
