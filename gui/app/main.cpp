#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>

#include "app/app_paths.h"
#include "app/command_line.h"
#include "app/main_window.h"
#include "app/qt_translation.h"
#include "app/single_instance.h"
#include "platform/app_id.h"

int main(int argc, char** argv) {
    set_windows_app_id();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pictorelle"));
    QApplication::setApplicationDisplayName(QStringLiteral("Pictorelle"));
    // Ties the window to the installed desktop entry (its icon and name in the shell).
    QApplication::setDesktopFileName(QStringLiteral("com.orvelline.Pictorelle"));

    // A window already runs: it takes this start's files and comes to the front, and this start
    // ends before it builds a window or opens the settings store.
    const QString instance_name = single_instance::server_name();
    const QStringList arguments = QApplication::arguments().mid(1);
    switch (single_instance::hand_over(instance_name, local_paths_from_arguments(arguments),
                                       QDir::currentPath())) {
        case single_instance::HandOver::Delivered:
            return 0;
        case single_instance::HandOver::Failed:
            qWarning("Pictorelle: the running window did not take the files");
            return 1;
        case single_instance::HandOver::NoRunningWindow:
            break;
    }
    InstanceServer instance_server;
    if (!instance_server.listen(instance_name)) {
        // Another start took the name a moment ago: that one shows the window.
        if (single_instance::hand_over(instance_name, local_paths_from_arguments(arguments),
                                       QDir::currentPath(), 30000) ==
            single_instance::HandOver::Delivered) {
            return 0;
        }
        // Without the socket the program works as before, only a later start opens a window too.
        qWarning("Pictorelle: later starts cannot reach this window (%s)",
                 qUtf8Printable(instance_name));
    }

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
    instance_server.attach(&window);
    // "Open with" passes the chosen files; they are added once the window is up, as a drop is.
    QTimer::singleShot(0, &window, [&window, arguments] {
        open_files_from_arguments(window, arguments);
    });
    const int code = app.exec();
    // The window is gone, but this process may still wait for an image of a stopped run that the
    // encoder cannot cut short; a start meanwhile must not hand its files to it.
    instance_server.close();
    return code;
}
