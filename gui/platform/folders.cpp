/*
 * Turns the platform's standard locations into cleaned native path strings for the core, falling
 * back to folders under home, and wraps opening a folder and the texts that name the file manager.
 */
#include "platform/folders.h"

#include <QDesktopServices>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

namespace {

std::string native(const QString& path) {
    // cleanPath normalises to forward slashes, so the native separators have to be put in after
    // it.
    return QDir::toNativeSeparators(QDir::cleanPath(path)).toStdString();
}

// The platform's folder of a kind, or home\{fallback} when it names none.
std::string location_or(QStandardPaths::StandardLocation location, const char* fallback) {
    const QString folder = QStandardPaths::writableLocation(location);
    // Qt answers with an empty string when it cannot determine a location; the Pictures folder
    // then becomes "Pictures" under the home directory, whether or not that folder exists.
    return native(folder.isEmpty() ? QDir::home().filePath(QString::fromLatin1(fallback)) : folder);
}

}  // namespace

pictorelle::KnownFolders platform_known_folders() {
    pictorelle::KnownFolders known;
    known.home = native(QDir::homePath());
    known.downloads = location_or(QStandardPaths::DownloadLocation, "Downloads");
    known.pictures = location_or(QStandardPaths::PicturesLocation, "Pictures");
    known.desktop = location_or(QStandardPaths::DesktopLocation, "Desktop");
    return known;
}

bool open_folder_in_file_manager(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    try {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    } catch (...) {
        return false;
    }
}

QString file_manager_name() {
#ifdef _WIN32
    return QStringLiteral("Explorer");
#else
    return QStringLiteral("ファイルマネージャー");
#endif
}

QString open_input_folder_text(int slot) {
#ifdef _WIN32
    return QStringLiteral("入力先%1をExplorerで開く").arg(slot);
#else
    return QStringLiteral("入力先%1を開く").arg(slot);
#endif
}
