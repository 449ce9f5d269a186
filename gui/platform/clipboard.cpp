#include "platform/clipboard.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMimeData>
#include <QUrl>

#ifdef _WIN32
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>
#endif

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
    static const QString FORMAT = QStringLiteral("x-special/gnome-copied-files");
    if (data == nullptr || !data->hasFormat(FORMAT)) {
        return {};
    }
    const QStringList lines =
        QString::fromUtf8(data->data(FORMAT)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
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

#ifdef _WIN32

namespace {

// Closes the clipboard when the reader is done, whatever happened.
struct ClipboardGuard {
    bool open = _open_windows_clipboard_with_retry();
    ~ClipboardGuard() {
        if (open) {
            CloseClipboard();
        }
    }
};

// The NUL-terminated UTF-16 text of a clipboard handle.
QString locked_wide_text(HANDLE handle) {
    if (handle == nullptr) {
        return {};
    }
    const auto* data = static_cast<const wchar_t*>(GlobalLock(handle));
    if (data == nullptr) {
        return {};
    }
    const SIZE_T bytes = GlobalSize(handle);
    const SIZE_T limit = bytes / sizeof(wchar_t);
    SIZE_T length = 0;
    while (length < limit && data[length] != L'\0') {
        ++length;
    }
    QString text = QString::fromWCharArray(data, static_cast<qsizetype>(length));
    GlobalUnlock(handle);
    return text;
}

QString locked_ansi_text(HANDLE handle) {
    if (handle == nullptr) {
        return {};
    }
    const auto* data = static_cast<const char*>(GlobalLock(handle));
    if (data == nullptr) {
        return {};
    }
    const SIZE_T limit = GlobalSize(handle);
    SIZE_T length = 0;
    while (length < limit && data[length] != '\0') {
        ++length;
    }
    QString text;
    const int wide = MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(length), nullptr, 0);
    if (wide > 0) {
        std::vector<wchar_t> buffer(static_cast<std::size_t>(wide));
        MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(length), buffer.data(), wide);
        text = QString::fromWCharArray(buffer.data(), wide);
    }
    GlobalUnlock(handle);
    return text;
}

}  // namespace

bool _open_windows_clipboard_with_retry(int retries, double delay_s) {
    for (int attempt = 0; attempt < retries; ++attempt) {
        if (OpenClipboard(nullptr) != 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(delay_s));
    }
    return false;
}

QStringList windows_clipboard_file_paths() {
    ClipboardGuard clipboard;
    if (!clipboard.open) {
        return {};
    }
    auto* drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
    if (drop == nullptr) {
        return {};
    }
    QStringList paths;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
        const UINT copied = DragQueryFileW(drop, i, buffer.data(), length + 1);
        const QString path = QString::fromWCharArray(buffer.data(), static_cast<qsizetype>(copied));
        if (!path.isEmpty()) {
            paths.append(path);
        }
    }
    return paths;
}

QStringList windows_clipboard_filename_paths() {
    ClipboardGuard clipboard;
    if (!clipboard.open) {
        return {};
    }
    QStringList paths;
    const UINT wide_format = RegisterClipboardFormatW(L"FileNameW");
    if (wide_format != 0) {
        const QString path = locked_wide_text(GetClipboardData(wide_format)).trimmed();
        if (!path.isEmpty()) {
            paths.append(path);
        }
    }
    const UINT ansi_format = RegisterClipboardFormatW(L"FileName");
    if (ansi_format != 0) {
        const QString path = locked_ansi_text(GetClipboardData(ansi_format)).trimmed();
        if (!path.isEmpty()) {
            paths.append(path);
        }
    }
    return paths;
}

QString windows_clipboard_text() {
    ClipboardGuard clipboard;
    if (!clipboard.open) {
        return {};
    }
    return locked_wide_text(GetClipboardData(CF_UNICODETEXT));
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
    const int left = std::max(0, EXPLORER_SELECTION_TIMEOUT_MS - static_cast<int>(clock.elapsed()));
    if (!process.waitForFinished(left)) {
        process.kill();
        process.waitForFinished(500);
        return {};
    }
    // Undecodable bytes are dropped rather than shown as replacement characters.
    QString text = QString::fromUtf8(process.readAllStandardOutput());
    text.remove(QChar(QChar::ReplacementCharacter));
    return explorer_paths_from_json(text.toUtf8());
}

#else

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
