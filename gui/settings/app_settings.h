#pragma once

// Every choice the program keeps between runs, as one value, with the functions that read it from
// and write it to the platform's per-user store. Reading is tolerant: a value outside its list is
// replaced by its default one by one; a number that does not parse means the store is damaged.

#include <QByteArray>
#include <QString>

#include "core/common/constants.h"
#include "core/intake/folder_settings.h"
#include "core/stamp/stamp_settings.h"

class QSettings;

struct AppSettings {
    QByteArray window_geometry;  // empty: the window's default size
    int quality = pictorelle::WEBP_QUALITY_DEFAULT;
    QString title;
    pictorelle::FolderSettings folders;
    // Carried through the store unchanged for the file browser of another version.
    QString browser_sort_key = QStringLiteral("名前");
    QString browser_order_key = QStringLiteral("昇順");
    QString browser_thumb_size = QStringLiteral("中");
    QString theme_name = QStringLiteral("dark");
    bool keep_metadata_enabled = false;
    int resize_long_edge = pictorelle::MAX_LONG_EDGE;
    pictorelle::StampSettings stamp;
};

// The settings of a first start on a machine with these folders. The share root is a site
// setting and is kept through a reset.
AppSettings default_settings(const pictorelle::KnownFolders& known,
                             const std::string& nas_root = {});

struct SettingsRead {
    AppSettings settings;
    // The store held a value that made it unreadable; `settings` are the defaults then.
    bool damaged = false;
};

// Reads every key; never throws.
SettingsRead read_settings(QSettings& store, const pictorelle::KnownFolders& known);

// Writes every key at once (the flush to disk is the caller's).
void write_settings(QSettings& store, const AppSettings& settings);
