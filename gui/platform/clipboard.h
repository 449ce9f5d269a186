#pragma once

// What the clipboard and the file manager name, beyond what Qt's clipboard shows. The Win32
// clipboard formats and Explorer's selection are read on Windows; elsewhere those readers give
// empty results. Every reader turns any failure into an empty result.

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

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
// The same out of the bytes of that format.
QStringList file_manager_copied_paths(const QByteArray& bytes);
inline const QString FILE_MANAGER_COPIED_FORMAT = QStringLiteral("x-special/gnome-copied-files");

// ---- one paste's questions to the clipboard ----

// The clipboard as a paste asks it. Each call may wait for the program that owns the clipboard;
// a source gives up at `deadline` (or as soon after as the platform lets it) with an empty
// result.
class ClipboardSource {
  public:
    using Deadline = std::chrono::steady_clock::time_point;
    virtual ~ClipboardSource() = default;
    // The formats offered, as MIME types.
    virtual QStringList formats(Deadline deadline) = 0;
    // The raw bytes of one format.
    virtual QByteArray data(const QString& format, Deadline deadline) = 0;
    // The URLs offered ("text/uri-list").
    virtual QList<QUrl> urls(Deadline deadline) = 0;
    // The plain text offered.
    virtual QString text(Deadline deadline) = 0;
    // The picture offered in whatever image format, decoded.
    virtual QImage image(Deadline deadline) = 0;
};

// The system's clipboard: on X11 our own reader (platform/clipboard_xcb.h), which keeps to the
// deadline; elsewhere Qt's clipboard, where a question is never asked once its deadline has
// passed.
std::unique_ptr<ClipboardSource> make_system_clipboard_source();

// One paste's view of the clipboard: the formats are asked once, each kind of content is read at
// most once (later asks get the first answer), and nothing more is asked once `budget` has passed
// since the first question, so an owner that does not answer costs one budget, not one time-out
// per question.
class BudgetedClipboard {
  public:
    BudgetedClipboard(ClipboardSource& source, std::chrono::milliseconds budget);

    const QStringList& formats();
    bool offers(const QString& format);
    // Whether a format of the given prefix is offered ("image/", "text/plain").
    bool offers_prefix(const QString& prefix);
    QByteArray data(const QString& format);
    QList<QUrl> urls();
    QString text();
    QImage image();
    // Whether the budget has run out.
    bool spent() const;

  private:
    ClipboardSource::Deadline deadline();

    ClipboardSource& _source;
    std::chrono::milliseconds _budget;
    std::optional<ClipboardSource::Deadline> _deadline;
    std::optional<QStringList> _formats;
    QHash<QString, QByteArray> _data;
    std::optional<QList<QUrl>> _urls;
    std::optional<QString> _text;
    std::optional<QImage> _image;
};

// The time one paste may spend asking the clipboard.
inline constexpr std::chrono::milliseconds PASTE_CLIPBOARD_BUDGET{1000};
