/*
 * Loads the Japanese qtbase catalogue and installs it only when the load succeeded; either failure
 * ends in null.
 */
#include "app/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QTranslator* install_qt_translation(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                          QStringLiteral("_"), folder) ||
        !QCoreApplication::installTranslator(translator)) {
        // Its parent would otherwise keep the useless translator until the application ends.
        delete translator;
        return nullptr;
    }
    return translator;
}
