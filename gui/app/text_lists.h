#pragma once

// Conversions between the window's Qt texts and the core's UTF-8 strings.

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "core/intake/paths.h"

inline std::vector<std::string> to_std_strings(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& text : list) {
        out.push_back(text.toStdString());
    }
    return out;
}

inline QStringList to_qstring_list(const std::vector<std::string>& list) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(list.size()));
    for (const std::string& text : list) {
        out.append(QString::fromStdString(text));
    }
    return out;
}

// The key under which the window files every per-image state of a path.
inline QString path_key_of(const QString& path) {
    return QString::fromStdString(pictorelle::path_key(path.toStdString()));
}
