#include "app/command_line.h"

#include <QDir>
#include <QUrl>

#include "app/main_window.h"
#include "core/intake/paths.h"
#include "intake/image_list.h"

QStringList local_paths_from_arguments(const QStringList& arguments) {
    QStringList paths;
    for (const QString& argument : arguments) {
        // Desktops that pass URIs (%U) send file:// URLs; a remote URL has no local file.
        QString path = argument;
        if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const QUrl url(argument);
            path = url.isLocalFile() ? url.toLocalFile() : QString();
        }
        if (!path.isEmpty()) {
            paths.append(path);
        }
    }
    return paths;
}

QStringList image_paths_from_arguments(const QStringList& arguments, const QString& working_dir) {
    const QDir base(working_dir.isEmpty() ? QDir::currentPath() : working_dir);
    QStringList found;
    for (const QString& path : local_paths_from_arguments(arguments)) {
        // "../photo.jpg" from a terminal names the same file as its plain absolute path, so it
        // is listed once.
        const QString absolute = QDir::cleanPath(base.absoluteFilePath(path));
        const std::string normal = pictorelle::normal_path_form(absolute.toStdString());
        if (pictorelle::is_image_path(normal)) {
            found.append(QString::fromStdString(normal));
        }
    }
    return found;
}

void open_files_from_arguments(MainWindow& window, const QStringList& arguments,
                               const QString& working_dir) {
    window.image_list().handle_dropped_image_files(
        image_paths_from_arguments(arguments, working_dir));
}
