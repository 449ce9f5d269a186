#include "app/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include "core/common/constants.h"

QString app_base_dir() {
    return QDir::toNativeSeparators(QDir::cleanPath(QCoreApplication::applicationDirPath()));
}

QString app_asset_path(const QStringList& components) {
    QString path = app_base_dir();
    for (const QString& component : components) {
        path = QDir(path).filePath(component);
    }
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

QString app_local_data_dir() {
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
