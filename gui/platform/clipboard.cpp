/*
 * Collects what a paste can learn from Qt's clipboard, the Win32 clipboard readers and Explorer's
 * selection, which is fetched through a PowerShell process. A BudgetedClipboard stands in front of
 * a ClipboardSource: it decides whether a question still goes out and remembers the answer, while
 * the source does the asking under the deadline it is handed. The list of formats gates the other
 * questions, so content that is not offered is not requested. The Windows readers stand outside
 * that budget and give empty results on other platforms.
 */
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMimeData>
#include <QUrl>

#ifdef PICTORELLE_XCB_CLIPBOARD
#include "platform/clipboard_xcb.h"
#endif

#ifdef _WIN32
#include <windows.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/clipboard_win32.h"
#endif

// The paths reach ConvertTo-Json through the pipeline, so no selection prints nothing, one path
// prints a bare string and several print an array. explorer_paths_from_json has to accept all
// three shapes. A window or item that throws is skipped without losing the paths of the others.
const QString EXPLORER_SELECTION_COMMAND = QStringLiteral(
    "$ErrorActionPreference='SilentlyContinue'; $shell=New-Object -ComObject Shell.Application; "
    "$paths=@(); foreach($window in $shell.Windows()) {   try { "
    "$items=$window.Document.SelectedItems() } catch { continue }   foreach($item in $items) {     "
    "try { $path=$item.Path } catch { $path=$null }     if($path) { $paths += $path }   } } "
    "@($paths) | ConvertTo-Json -Compress");

QStringList explorer_paths_from_json(const QByteArray& output) {
    const QByteArray text = output.trimmed();
    if (text.isEmpty()) {
        return {};
    }
    // Qt reads only arrays and objects at the top, so the output is read as the one element of
    // an array around it.
    QJsonParseError error{};
    // A bare "a.png" becomes ["a.png"], an array of size 1 whose first element is the real value.
    // Output with two values side by side, such as 1,2, would parse as size 2 and is refused by
    // the size check below.
    const QJsonDocument document = QJsonDocument::fromJson("[" + text + "]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() ||
        document.array().size() != 1) {
        return {};
    }
    const QJsonValue value = document.array().first();
    if (value.isString()) {
        return {value.toString()};
    }
    if (!value.isArray()) {
        return {};
    }
    QStringList paths;
    // Elements are kept by truthiness and turned into text: ["a.png", "", null, 0, 12, true] gives
    // "a.png", "12" and "True". Nested arrays and objects match no branch and are dropped.
    for (const QJsonValue& element : value.toArray()) {
        if (element.isString() && !element.toString().isEmpty()) {
            paths.append(element.toString());
        } else if (element.isDouble() && element.toDouble() != 0.0) {
            paths.append(QString::number(element.toDouble()));
        } else if (element.isBool() && element.toBool()) {
            paths.append(QStringLiteral("True"));
        }
    }
    return paths;
}

QStringList file_manager_copied_paths(const QMimeData* data) {
    if (data == nullptr || !data->hasFormat(FILE_MANAGER_COPIED_FORMAT)) {
        return {};
    }
    return file_manager_copied_paths(data->data(FILE_MANAGER_COPIED_FORMAT));
}

QStringList file_manager_copied_paths(const QByteArray& bytes) {
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList paths;
    // The first line is the verb ("copy" or "cut"); the program never moves anything either way.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QUrl url(lines[i].trimmed());
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    return paths;
}

// ---- one paste's questions ----

namespace {

// Reads through Qt's clipboard. The deadline is checked only before a question goes out; a Qt call
// that has begun is not interrupted. The QMimeData belongs to the clipboard and can be replaced
// when its content changes, so it is fetched again for each question and never stored.
class SystemClipboardSource : public ClipboardSource {
  public:
    QStringList formats(Deadline deadline) override {
        const QMimeData* data = mime(deadline);
        return data != nullptr ? data->formats() : QStringList();
    }
    QByteArray data(const QString& format, Deadline deadline) override {
        const QMimeData* data = mime(deadline);
        return data != nullptr ? data->data(format) : QByteArray();
    }
    QList<QUrl> urls(Deadline deadline) override {
        const QMimeData* data = mime(deadline);
        return data != nullptr ? data->urls() : QList<QUrl>();
    }
    QString text(Deadline deadline) override {
        const QMimeData* data = mime(deadline);
        return data != nullptr ? data->text() : QString();
    }
    QImage image(Deadline deadline) override {
        const QMimeData* data = mime(deadline);
        // Image data that is absent or cannot be converted gives a null QImage, which callers test
        // with isNull().
        return data != nullptr ? qvariant_cast<QImage>(data->imageData()) : QImage();
    }

  private:
    // Asking for the object costs no question to the owner; what is asked of it does.
    static const QMimeData* mime(Deadline deadline) {
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        const QClipboard* clipboard = QGuiApplication::clipboard();
        return clipboard != nullptr ? clipboard->mimeData() : nullptr;
    }
};

}  // namespace

std::unique_ptr<ClipboardSource> make_system_clipboard_source() {
#ifdef PICTORELLE_XCB_CLIPBOARD
    // On X11 the clipboard is read over a connection of our own that keeps to the deadline.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // A null result means this reader is not available, and control falls through to Qt's
        // clipboard below.
        if (auto source = make_xcb_clipboard_source(nullptr, std::make_unique<SystemClipboardSource>())) {
            return source;
        }
    }
#endif
    return std::make_unique<SystemClipboardSource>();
}

BudgetedClipboard::BudgetedClipboard(ClipboardSource& source, std::chrono::milliseconds budget)
    : _source(source), _budget(budget) {}

// The clock starts with the first question, not at construction, and the deadline then stays
// fixed. Later questions share what is left: if the formats take 300 ms of a 1000 ms budget, 700
// ms remain for everything else.
ClipboardSource::Deadline BudgetedClipboard::deadline() {
    if (!_deadline) _deadline = std::chrono::steady_clock::now() + _budget;
    return *_deadline;
}

// False as long as no question has been asked, because there is no deadline yet.
bool BudgetedClipboard::spent() const {
    return _deadline && std::chrono::steady_clock::now() >= *_deadline;
}

const QStringList& BudgetedClipboard::formats() {
    if (!_formats) {
        // Taken before spent() is called, since this is what starts the clock. An empty answer is
        // stored too, so a failed or late formats question is not repeated and leaves every other
        // kind of content looking unoffered.
        const ClipboardSource::Deadline until = deadline();
        _formats = spent() ? QStringList() : _source.formats(until);
    }
    return *_formats;
}

bool BudgetedClipboard::offers(const QString& format) {
    return formats().contains(format);
}

bool BudgetedClipboard::offers_prefix(const QString& prefix) {
    for (const QString& format : formats()) {
        if (format.startsWith(prefix)) return true;
    }
    return false;
}

QByteArray BudgetedClipboard::data(const QString& format) {
    if (!offers(format)) return {};
    const auto found = _data.constFind(format);
    if (found != _data.cend()) return *found;
    // Once the budget is spent, an empty array is stored for a format not read before, while
    // formats read earlier still return their bytes from the cache.
    const QByteArray bytes = spent() ? QByteArray() : _source.data(format, deadline());
    _data.insert(format, bytes);
    return bytes;
}

QList<QUrl> BudgetedClipboard::urls() {
    if (!_urls) {
        // On a first call spent() is false, and offers() then asks for the formats and so starts
        // the clock. The empty list is stored as the answer whether the budget ran out or no URLs
        // are offered.
        _urls = spent() || !offers(QStringLiteral("text/uri-list")) ? QList<QUrl>()
                                                                    : _source.urls(deadline());
    }
    return *_urls;
}

QString BudgetedClipboard::text() {
    if (!_text) {
        // Matched by prefix because text formats often carry a parameter, as in
        // "text/plain;charset=utf-8".
        _text = spent() || !offers_prefix(QStringLiteral("text/plain")) ? QString()
                                                                        : _source.text(deadline());
    }
    return *_text;
}

QImage BudgetedClipboard::image() {
    if (!_image) {
        // Qt can announce a picture under its own "application/x-qt-image" name, without any
        // "image/" type, so both are accepted.
        const bool offered = offers_prefix(QStringLiteral("image/")) ||
                             offers(QStringLiteral("application/x-qt-image"));
        // The source decodes the picture inside this call, so a QImageReader allocation limit has
        // to be raised before the first image() call; later calls return the stored picture.
        _image = spent() || !offered ? QImage() : _source.image(deadline());
    }
    return *_image;
}

#ifdef _WIN32

namespace {

QStringList from_utf8(const std::vector<std::string>& texts) {
    QStringList list;
    for (const std::string& text : texts) list.append(QString::fromStdString(text));
    return list;
}

}  // namespace

bool _open_windows_clipboard_with_retry(int retries, double delay_s) {
    return win32_clipboard::open_with_retry(retries, delay_s);
}

QStringList windows_clipboard_file_paths() {
    return from_utf8(win32_clipboard::drop_paths());
}

QStringList windows_clipboard_filename_paths() {
    return from_utf8(win32_clipboard::file_name_paths());
}

QString windows_clipboard_text() {
    return QString::fromStdString(win32_clipboard::unicode_text());
}

QStringList windows_explorer_selected_paths() {
    QString windows = qEnvironmentVariable("WINDIR");
    if (windows.isEmpty()) {
        windows = QStringLiteral("C:\\Windows");
    }
    const QString program =
        QDir(windows).filePath(QStringLiteral("System32/WindowsPowerShell/v1.0/powershell.exe"));
    if (!QFileInfo::exists(program)) {
        return {};
    }
    QProcess process;
    // Without this flag a console window would flash up during the paste.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
    process.start(
        QDir::toNativeSeparators(program),
        {QStringLiteral("-NoProfile"), QStringLiteral("-Command"), EXPLORER_SELECTION_COMMAND});
    // One budget for starting and running.
    QElapsedTimer clock;
    clock.start();
    if (!process.waitForStarted(EXPLORER_SELECTION_TIMEOUT_MS)) {
        return {};
    }
    // If starting took 400 ms, 2100 ms are left for running. The max keeps the value from going
    // negative, which waitForFinished would take as no time limit.
    const int left = std::max(0, EXPLORER_SELECTION_TIMEOUT_MS - static_cast<int>(clock.elapsed()));
    if (!process.waitForFinished(left)) {
        process.kill();
        // kill() does not wait, so the process gets a moment to end before its QProcess is
        // destroyed.
        process.waitForFinished(500);
        return {};
    }
    // Undecodable bytes are dropped rather than shown as replacement characters.
    QString text = QString::fromUtf8(process.readAllStandardOutput());
    text.remove(QChar(QChar::ReplacementCharacter));
    return explorer_paths_from_json(text.toUtf8());
}

#else

// Off Windows the functions below exist with empty results, so Paste::clipboard_image_paths can
// call them without platform checks.
bool _open_windows_clipboard_with_retry(int, double) {
    return false;
}

QStringList windows_clipboard_file_paths() {
    return {};
}

QStringList windows_clipboard_filename_paths() {
    return {};
}

QString windows_clipboard_text() {
    return {};
}

QStringList windows_explorer_selected_paths() {
    return {};
}

#endif
