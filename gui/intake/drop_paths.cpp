/*
 * Image paths are pulled out of MIME data in up to three passes, and a later pass runs only when
 * the earlier ones found nothing. Every candidate goes through normal_form before is_image, so
 * what callers receive is spelled one way. Drags are classified from the same test for URLs or
 * text, without looking at the paths themselves.
 */
#include "intake/drop_paths.h"

#include <QDropEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>

#include "core/intake/paths.h"

namespace {

QString normal_form(const QString& path) {
    return QString::fromStdString(pictorelle::normal_path_form(path.toStdString()));
}

bool is_image(const QString& path) {
    return !path.isEmpty() && pictorelle::is_image_path(path.toStdString());
}

QString strip_quotes(QString text) {
    while (text.startsWith(QLatin1Char('"'))) {
        text.remove(0, 1);
    }
    while (text.endsWith(QLatin1Char('"'))) {
        text.chop(1);
    }
    return text;
}

}  // namespace

QStringList image_paths_from_drop(const QMimeData* data) {
    QStringList found;
    if (data == nullptr || !(data->hasUrls() || data->hasText())) {
        return found;
    }
    for (const QUrl& url : data->urls()) {
        // A URL that is not a local file becomes an empty string here, so its web address is never
        // tried as a path.
        const QString path = normal_form(url.isLocalFile() ? url.toLocalFile() : QString());
        if (is_image(path)) {
            found.append(path);
        }
    }
    if (!found.isEmpty() || !data->hasText()) {
        return found;
    }

    const QString text = data->text().trimmed();
    if (text.isEmpty()) {
        return found;
    }
    // Every kind of line break a text may carry, not only "\n".
    static const QRegularExpression line_break(
        QStringLiteral("\r\n|[\n\r\v\f\x1c\x1d\x1e\u0085\u2028\u2029]"));
    // Because "\r\n" is the first alternative, a Windows line end splits once instead of leaving
    // an empty line between two paths.
    for (const QString& line : text.split(line_break)) {
        const QString path = normal_form(strip_quotes(line.trimmed()));
        if (is_image(path)) {
            found.append(path);
        }
    }
    if (!found.isEmpty()) {
        return found;
    }

    // Several quoted names may share a line: "a.png" "b.png" yields a.png and b.png. An empty pair
    // of quotes does not match.
    static const QRegularExpression quoted_run(QStringLiteral("\"([^\"]+)\""));
    auto matches = quoted_run.globalMatch(text);
    while (matches.hasNext()) {
        const QString path = normal_form(matches.next().captured(1));
        if (is_image(path)) {
            found.append(path);
        }
    }
    return found;
}

PathDrag classify_path_drag(const QDropEvent* event) {
    const QMimeData* data = event != nullptr ? event->mimeData() : nullptr;
    if (data == nullptr || !(data->hasUrls() || data->hasText())) {
        return PathDrag::NotPaths;
    }
    // The event cannot be null here, as data could only have come from it.
    return event->possibleActions().testFlag(Qt::CopyAction) ? PathDrag::Copy : PathDrag::Refused;
}
