#include "app/command_line.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "app/main_window.h"
#include "core/intake/paths.h"
#include "intake/image_list.h"

QStringList image_paths_from_arguments(const QStringList& arguments) {
    QStringList found;
    for (const QString& argument : arguments) {
        if (argument.isEmpty()) {
            continue;
        }
        // Desktops that pass URIs (%U) send file:// URLs; a remote URL has no local file.
        QString path = argument;
        if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const QUrl url(argument);
            path = url.isLocalFile() ? url.toLocalFile() : QString();
        }
        if (path.isEmpty()) {
            continue;
        }
        // "../photo.jpg" from a terminal names the same file as its plain absolute path, so it
        // is listed once.
        const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        const std::string normal = pictorelle::normal_path_form(absolute.toStdString());
        if (pictorelle::is_image_path(normal)) {
            found.append(QString::fromStdString(normal));
        }
    }
    return found;
}

void open_files_from_arguments(MainWindow& window, const QStringList& arguments) {
    window.image_list().handle_dropped_image_files(image_paths_from_arguments(arguments));
}
