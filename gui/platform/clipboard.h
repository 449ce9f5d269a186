#pragma once

// What the clipboard and the file manager name, beyond what Qt's clipboard shows. The Win32
// clipboard formats and Explorer's selection are read on Windows; elsewhere those readers give
// empty results. Every reader turns any failure into an empty result.

#include <QByteArray>
#include <QString>
#include <QStringList>

class QMimeData;

// Opens the Windows clipboard (no owner window), trying `retries` times `delay_s` apart.
bool _open_windows_clipboard_with_retry(int retries = 8, double delay_s = 0.03);
// Paths of CF_HDROP, in the clipboard's order.
QStringList windows_clipboard_file_paths();
// The path of "FileNameW", then the one of "FileName".
QStringList windows_clipboard_filename_paths();
// CF_UNICODETEXT, or empty.
QString windows_clipboard_text();
// Paths of the items selected in every open Explorer window (PowerShell, 2.5 s at most).
QStringList windows_explorer_selected_paths();

// The command that lists Explorer's selection as compact JSON.
extern const QString EXPLORER_SELECTION_COMMAND;
inline constexpr int EXPLORER_SELECTION_TIMEOUT_MS = 2500;

// Paths out of the command's output: a JSON string is one path, an array gives its elements
// that are not empty, null, false or zero; anything else (or no JSON) gives none.
QStringList explorer_paths_from_json(const QByteArray& output);

// Local file paths a file manager put on the clipboard with a copy or a cut, as GNOME-style
// file managers write them ("x-special/gnome-copied-files": the verb, then one URL a line).
QStringList file_manager_copied_paths(const QMimeData* data);
