#pragma once

// Files handed to the program on its command line, as a file manager's "Open with" does. This is
// the only use of the arguments: the program has no options.

#include <QString>
#include <QStringList>

class MainWindow;

// The image files among `arguments` (without the program's own name), in order and in normal
// form: paths (relative ones from `working_dir`, the current folder when empty) and local file
// URLs. Anything that is not an existing image file is ignored.
QStringList image_paths_from_arguments(const QStringList& arguments,
                                       const QString& working_dir = QString());

// `arguments` with file URLs turned into local paths and remote URLs and empty ones left out;
// paths stay as given (relative ones too). What a second start hands to the running window.
QStringList local_paths_from_arguments(const QStringList& arguments);

// Adds the image files among `arguments` to the window's list exactly as a drop of them would.
void open_files_from_arguments(MainWindow& window, const QStringList& arguments,
                               const QString& working_dir = QString());
