#pragma once

// The folder settings as values: light enough for the window's header.

#include <array>
#include <string>

#include "core/common/constants.h"

namespace pictorelle {

// The user's folders as the platform names them (on Linux the XDG user folders, so a
// localised "ダウンロード" is found; on Windows the known folders).
struct KnownFolders {
    std::string home;
    std::string downloads;
    std::string pictures;
    std::string desktop;
};

// Everything the folder settings hold; the window keeps one of these.
struct FolderSettings {
    std::array<std::string, INPUT_SLOT_COUNT> input_dirs;
    std::array<bool, INPUT_SLOT_COUNT> input_dir_user_set{false, false};
    int active_input_slot = 0;  // not persisted
    std::string output_preset_key = "downloads";
    std::string output_custom_dir;
    bool subfolder_enabled = false;
    std::string subfolder_name = "webp";
    std::string output_dir;  // the effective output folder as last computed
    bool remember_input_dirs = true;
    bool remember_output_dir = true;
    // Network-share root offered before the default input folder; a site setting, may be empty.
    std::string nas_root;
};

}  // namespace pictorelle
