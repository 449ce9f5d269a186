// Paste: image files named on the clipboard, Explorer's selection, or a copied picture saved as a
// temporary PNG file.

#include "intake/paste.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <chrono>

#include "app/app_paths.h"
#include "app/text_lists.h"
#include "core/intake/paths.h"
#include "intake/folders.h"
#include "intake/image_list.h"
#include "platform/clipboard.h"
#include "platform/folders.h"

namespace {

const QString PASTE_ADDED_LINE =
    QStringLiteral("貼り付け追加: クリップボード画像を画像ファイルリストへ追加しました。");
const QString NOTHING_TO_PASTE_LINE = QStringLiteral("貼り付け追加できる画像がありません。");
// Read when first shown, after the platform's name for its file manager is known.
QString nothing_to_paste_hint() {
    return QStringLiteral("%1で画像をコピーするか、%1で画像を選んでから貼り付けしてください。")
        .arg(file_manager_name());
}

// Names that are taken are numbered instead; no paste ever replaces a file.
constexpr int MAX_PASTE_NAME_TRIES = 1000;

// Collects image paths once each, in the order they are met.
class PathCollector {
  public:
    void offer(const QString& candidate) {
        QString text = candidate.trimmed();
        while (text.startsWith(QLatin1Char('"'))) {
            text.remove(0, 1);
        }
        while (text.endsWith(QLatin1Char('"'))) {
            text.chop(1);
        }
        if (text.isEmpty()) {
            return;
        }
        const std::string normal = pictorelle::normal_path_form(text.toStdString());
        const QString key = QString::fromStdString(normal);
        if (_seen.contains(key) || !pictorelle::is_image_path(normal)) {
            return;
        }
        _seen.insert(key);
        _paths.append(key);
    }
    void offer_all(const QStringList& candidates) {
        for (const QString& candidate : candidates) {
            offer(candidate);
        }
    }
    const QStringList& paths() const { return _paths; }

  private:
    QSet<QString> _seen;
    QStringList _paths;
};

// "%Y%m%d_%H%M%S_%f" of the local time now.
QString paste_timestamp() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000);
    return local.toString(QStringLiteral("yyyyMMdd_HHmmss_")) +
           QStringLiteral("%1").arg(micros % 1000000, 6, 10, QLatin1Char('0'));
}

// The picture on the clipboard as the bytes of a PNG file, empty when there is none. PNG data
// offered as such is taken as it is: nothing is decoded, so no size limit of Qt's image reader
// applies and nothing is encoded again. Other image types are decoded by Qt, with its allocation
// limit raised for this one read, so that pictures beyond the list's large-image warning still
// arrive and get that warning rather than a "no image" line.
QByteArray clipboard_png_bytes(BudgetedClipboard& clipboard) {
    static const QByteArray PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);
    QByteArray offered = clipboard.data(QStringLiteral("image/png"));
    if (offered.startsWith(PNG_SIGNATURE)) return offered;
    constexpr int PASTE_ALLOCATION_LIMIT_MB = 2048;  // 12000 x 9000 at 16 bits per channel
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(PASTE_ALLOCATION_LIMIT_MB);
    const QImage image = clipboard.image();
    QImageReader::setAllocationLimit(limit);
    if (image.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    return bytes;
}

}  // namespace

Paste::Paste(ImageList& images, Folders& folders, QObject* parent)
    : QObject(parent),
      _images(images),
      _folders(folders),
      _clipboard_source(make_system_clipboard_source()) {
    // A pasted picture whose add was dropped unfinished is never listed.
    connect(&_images, &ImageList::adds_dropped, this, &Paste::forget);
}

Paste::~Paste() = default;

bool Paste::is_temporary(const QString& path) const {
    return _temporary_pasted_files.contains(path_key_of(path));
}

void Paste::forget(const QStringList& paths) {
    for (const QString& path : paths) {
        // Only files this program wrote for pasted image data are ever deleted.
        if (_temporary_pasted_files.remove(path_key_of(path)) &&
            pictorelle::safe_path_is_file(path.toStdString())) {
            QFile::remove(path);
        }
    }
}

void Paste::set_clipboard_source(std::unique_ptr<ClipboardSource> source) {
    _clipboard_source = source ? std::move(source) : make_system_clipboard_source();
}

QStringList Paste::clipboard_image_paths() const {
    BudgetedClipboard clipboard(*_clipboard_source, PASTE_CLIPBOARD_BUDGET);
    return clipboard_image_paths(clipboard);
}

QStringList Paste::clipboard_image_paths(BudgetedClipboard& clipboard) const {
    PathCollector found;
    found.offer_all(windows_clipboard_file_paths());
    found.offer_all(windows_clipboard_filename_paths());

    for (const QUrl& url : clipboard.urls()) {
        if (url.isLocalFile()) {
            found.offer(url.toLocalFile());
        }
    }
    found.offer_all(file_manager_copied_paths(clipboard.data(FILE_MANAGER_COPIED_FORMAT)));

    QString text = clipboard.text().trimmed();
    if (text.isEmpty()) {
        text = windows_clipboard_text().trimmed();
    }
    if (!text.isEmpty()) {
        static const QRegularExpression line_break(
            QStringLiteral("\r\n|[\n\r\v\f\x1c\x1d\x1e\u0085\u2028\u2029]"));
        found.offer_all(text.split(line_break));
        static const QRegularExpression quoted_run(QStringLiteral("\"([^\"]+)\""));
        auto matches = quoted_run.globalMatch(text);
        while (matches.hasNext()) {
            found.offer(matches.next().captured(1));
        }
        if (found.paths().isEmpty()) {
            static const QRegularExpression separators(QStringLiteral("[;\r\n\t]+"));
            found.offer_all(text.split(separators));
        }
    }

    // The slowest source, asked only when the clipboard names no image file.
    if (found.paths().isEmpty()) {
        found.offer_all(windows_explorer_selected_paths());
    }
    return found.paths();
}

QString Paste::pasted_image_temp_dir() const {
    const QString folder = QDir::toNativeSeparators(
        QDir(app_local_data_dir()).filePath(QStringLiteral("temp/pasted_images")));
    pictorelle::safe_mkdir(folder.toStdString());
    return folder;
}

std::optional<QString> Paste::save_clipboard_image_to_temp() {
    BudgetedClipboard clipboard(*_clipboard_source, PASTE_CLIPBOARD_BUDGET);
    return save_clipboard_image_to_temp(clipboard);
}

std::optional<QString> Paste::save_clipboard_image_to_temp(BudgetedClipboard& clipboard) {
    const QByteArray png = clipboard_png_bytes(clipboard);
    if (png.isEmpty()) {
        return std::nullopt;
    }
    const QDir folder(pasted_image_temp_dir());
    const QString stem = QStringLiteral("pasted_") + paste_timestamp();
    for (int k = 0; k < MAX_PASTE_NAME_TRIES; ++k) {
        const QString name =
            k == 0 ? stem + QStringLiteral(".png") : QStringLiteral("%1-%2.png").arg(stem).arg(k);
        const QString path = QDir::toNativeSeparators(folder.filePath(name));
        QFile file(path);
        // Created exclusively: a name taken meanwhile (two pastes in one microsecond, a file
        // left from before) moves on to the next number.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.exists()) {
                continue;
            }
            return std::nullopt;
        }
        const bool written = file.write(png) == png.size() && file.flush();
        file.close();
        if (!written || file.error() != QFileDevice::NoError) {
            QFile::remove(path);
            return std::nullopt;
        }
        const QString key = QString::fromStdString(pictorelle::path_key(path.toStdString()));
        _temporary_pasted_files.insert(key);
        return key;
    }
    return std::nullopt;
}

bool Paste::paste_images_from_clipboard() {
    // One budget for the whole paste, whatever the clipboard's owner does.
    BudgetedClipboard clipboard(*_clipboard_source, PASTE_CLIPBOARD_BUDGET);
    const QStringList paths = clipboard_image_paths(clipboard);
    if (!paths.isEmpty()) {
        const int slot = _folders.current_input_slot();
        try {
            _folders.remember_input_dir(
                QString::fromStdString(pictorelle::parent_dir_of(paths.first().toStdString())),
                slot);
        } catch (...) {
        }
        _images.add_files(paths, slot);
        return true;
    }
    if (const std::optional<QString> saved = save_clipboard_image_to_temp(clipboard)) {
        // Said once the picture is listed, after what listing it shows.
        _images.add_files({*saved}, std::nullopt,
                          [this] { Q_EMIT information({PASTE_ADDED_LINE}); });
        return true;
    }
    Q_EMIT information({NOTHING_TO_PASTE_LINE, nothing_to_paste_hint()});
    return false;
}
