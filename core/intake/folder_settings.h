#pragma once

// The folder settings as values: light enough for the window's header.

#include <array>
#include <cstdint>
#include <optional>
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

// The file system a custom output folder was on when it was chosen. A removable or network
// drive that is unmounted later leaves an empty mount folder, or none, on the disk underneath;
// comparing with this tells that apart from a folder that was merely deleted.
struct FolderFsIdentity {
    std::uint64_t device = 0;  // of the folder, or of its nearest existing parent
    bool mount_point = false;  // the folder was itself the top of a mounted file system
    bool operator==(const FolderFsIdentity&) const = default;
};

// Everything the folder settings hold; the window keeps one of these.
struct FolderSettings {
    std::array<std::string, INPUT_SLOT_COUNT> input_dirs;
    std::array<bool, INPUT_SLOT_COUNT> input_dir_user_set{false, false};
    int active_input_slot = 0;  // not persisted
    std::string output_preset_key = "downloads";
    std::string output_custom_dir;
    // Taken when the custom folder is chosen; empty when unknown (settings from before it was
    // kept, or a platform without device numbers), and then the folder is made as before.
    std::optional<FolderFsIdentity> output_custom_fs;
    bool subfolder_enabled = false;
    std::string subfolder_name = "webp";
    std::string output_dir;  // the effective output folder as last computed
    bool remember_input_dirs = true;
    bool remember_output_dir = true;
    // Network-share root offered before the default input folder; a site setting, may be empty.
    std::string nas_root;
};

}  // namespace pictorelle
