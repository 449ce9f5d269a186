#include <QApplication>
#include <QFileInfo>
#include <QIcon>

#include "app/app_paths.h"
#include "app/main_window.h"
#include "platform/app_id.h"

int main(int argc, char** argv) {
    set_windows_app_id();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pictorelle"));
    QApplication::setApplicationDisplayName(QStringLiteral("Pictorelle"));

    const QString icon_path =
        app_asset_path({QStringLiteral("assets"), QStringLiteral("quorvane_icon.png")});
    const bool has_icon = QFileInfo(icon_path).isFile();
    if (has_icon) {
        QApplication::setWindowIcon(QIcon(icon_path));
    }

    MainWindow window;
    if (has_icon) {
        window.setWindowIcon(QIcon(icon_path));
    }
    window.show();
    return app.exec();
}
