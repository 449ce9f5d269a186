// One QApplication for every widget test, on the offscreen platform, with a settings store of
// its own that starts empty for every test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "core/common/constants.h"

namespace {

// Every window loads what the previous test saved unless the store is emptied in between.
class ClearSettingsStore : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        QSettings store(QString::fromUtf8(pictorelle::SETTINGS_ORG.data()),
                        QString::fromUtf8(pictorelle::SETTINGS_APP.data()));
        store.clear();
        store.sync();
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // The user's own settings are never read or touched by a test.
    QTemporaryDir settings_root;
    // Tests point these at folders of their own while the window's worker threads read the
    // environment (libvips' messages through gettext). Made here, before any thread: a variable
    // that exists is replaced in place, where adding one moves the whole environment under a
    // reader on another thread.
    qputenv("LOCALAPPDATA", QFile::encodeName(settings_root.path() + "/local"));
    if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")) {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(QDir::homePath() + "/.config"));
    }
    QApplication app(argc, argv);
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, settings_root.path() + "/user");
        QSettings::setPath(format, QSettings::SystemScope, settings_root.path() + "/system");
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ClearSettingsStore);
    return RUN_ALL_TESTS();
}
