/*
 * Works out the folders the program reads its resources from and keeps per-user data in. The
 * resource side starts at the executable's folder, probes the disk for an "assets" folder and then
 * joins the requested components onto the result. The data side starts from an environment
 * variable or a per-user default. Nothing is cached or created, so each call sees the disk and the
 * environment as they are then.
 */
#include "app/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "core/common/constants.h"

QString resource_dir_for(const QString& program_dir) {
    const QDir beside(program_dir);
    // Only a folder counts; a plain file named "assets" does not end the search.
    if (QFileInfo(beside.filePath(QStringLiteral("assets"))).isDir()) {
        return QDir::toNativeSeparators(QDir::cleanPath(program_dir));
    }
    // Installed as <prefix>/bin/pictorelle with its resources in <prefix>/share/pictorelle,
    // whatever the prefix.
    const QString installed =
        QDir::cleanPath(beside.filePath(QStringLiteral("../share/pictorelle")));
    // For /usr/bin the candidate is /usr/bin/../share/pictorelle, which cleanPath has already
    // folded to /usr/share/pictorelle.
    if (QFileInfo(QDir(installed).filePath(QStringLiteral("assets"))).isDir()) {
        return QDir::toNativeSeparators(installed);
    }
    return QDir::toNativeSeparators(QDir::cleanPath(program_dir));
}

QString app_base_dir() {
    // Qt knows this folder only once the application object exists, so that must be constructed
    // first.
    return resource_dir_for(QCoreApplication::applicationDirPath());
}

QString app_asset_path(const QStringList& components) {
    QString path = app_base_dir();
    for (const QString& component : components) {
        // filePath returns an absolute component unchanged, dropping what was joined before it, so
        // components must be relative. An empty list leaves the base folder itself.
        path = QDir(path).filePath(component);
    }
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

QString app_local_data_dir() {
    // Read on every platform, so a value set on Linux wins over the XDG folder too.
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty()) {
#ifdef _WIN32
        base = QDir(QDir::homePath()).filePath(QStringLiteral("AppData/Local"));
#else
        // A folder named "AppData" in a Linux home would be a stray; the per-user data folder
        // there is XDG_DATA_HOME (~/.local/share).
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (base.isEmpty()) {
            base = QDir(QDir::homePath()).filePath(QStringLiteral(".local/share"));
        }
#endif
    }
    const QString org = QString::fromUtf8(pictorelle::SETTINGS_ORG.data(),
                                          static_cast<qsizetype>(pictorelle::SETTINGS_ORG.size()));
    const QString app = QString::fromUtf8(pictorelle::SETTINGS_APP.data(),
                                          static_cast<qsizetype>(pictorelle::SETTINGS_APP.size()));
    return QDir::toNativeSeparators(
        QDir::cleanPath(QDir(base).filePath(org + QLatin1Char('/') + app)));
}
