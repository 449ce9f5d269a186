#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>

#include "app/app_paths.h"
#include "app/command_line.h"
#include "app/main_window.h"
#include "app/qt_translation.h"
#include "platform/app_id.h"

int main(int argc, char** argv) {
    set_windows_app_id();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pictorelle"));
    QApplication::setApplicationDisplayName(QStringLiteral("Pictorelle"));
    // Ties the window to the installed desktop entry (its icon and name in the shell).
    QApplication::setDesktopFileName(QStringLiteral("com.orvelline.Pictorelle"));
    install_qt_translation(app);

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
    // "Open with" passes the chosen files; they are added once the window is up, as a drop is.
    QTimer::singleShot(0, &window, [&window] {
        open_files_from_arguments(window, QApplication::arguments().mid(1));
    });
    return app.exec();
}
