#pragma once

// The two remembered input folders and the output folder, and the path helpers that show and
// compare folders. Pure rules: the platform's own folders come in as KnownFolders.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/intake/folder_settings.h"
#include "core/intake/paths.h"

namespace pictorelle {

inline constexpr std::array<std::string_view, 6> OUTPUT_PRESET_KEYS = {
    "downloads", "pictures", "desktop", "input1", "input2", "custom"};
inline constexpr std::string_view DEFAULT_SUBFOLDER_NAME = "webp";
inline constexpr std::string_view FOLDER_NOT_SET = "未設定";

// Any slot number into 0..INPUT_SLOT_COUNT-1.
int clamp_input_slot(int slot);

// A folder text worth testing: trimmed, not empty and absolute in `style` (a relative text
// would name a folder under whatever the working folder happens to be; a Windows share path
// is relative on POSIX). Empty when unusable.
std::string usable_folder_text(std::string_view text, PathStyle style = NATIVE_PATH_STYLE);

// Normal form of the first usable candidate that is an existing folder; `home` when none is
// (whether or not it exists).
std::string first_existing_dir(const std::vector<std::optional<std::string>>& candidates,
                               std::string_view home);

std::string default_input_dir(const KnownFolders& known);
std::string default_output_dir(const KnownFolders& known);
// The network-share root when it is an existing folder, else the default input folder.
std::string input_slot_default(std::string_view nas_root, const KnownFolders& known);

// Display form of a folder: "未設定" for an empty text; Windows: "C: > Users > me",
// "\\server > share"; POSIX: the root kept as the first crumb, "/ > home > me".
std::string format_path_breadcrumb(std::string_view path, PathStyle style = NATIVE_PATH_STYLE);

// Comparison form of a path: lexically normalised ("." and ".." resolved, no trailing
// separator beyond a root), case-folded in the Windows form only; on POSIX two names that
// differ in case are two files.
std::string normalize_fs_path(std::string_view path, PathStyle style = NATIVE_PATH_STYLE);

// The subfolder segment: the name trimmed, "webp" when blank.
std::string subfolder_segment(std::string_view name);

// The folder of the current output key (not tested for existence); an unusable custom folder
// counts as blank and gives the default output folder.
std::string resolved_output_dir(const FolderSettings& folders, const KnownFolders& known);
// The resolved folder plus the subfolder when enabled: where conversions write.
std::string effective_output_dir(const FolderSettings& folders, const KnownFolders& known);

// The folder a slot's Explorer button opens: first existing of (slot folder, share root,
// default input folder).
std::string nas_target_dir(const FolderSettings& folders, int slot, const KnownFolders& known);

// Records a folder in a slot (clamped): first existing of (path, default input folder), marks
// the slot user-set and recomputes output_dir, which follows an input slot under "input1"/"input2".
void record_input_dir(FolderSettings& folders, std::string_view path, int slot,
                      const KnownFolders& known);

// Makes `path` (trimmed; the default output folder when blank) the custom output folder.
void set_custom_output_dir(FolderSettings& folders, std::string_view path,
                           const KnownFolders& known);

// "入力先{n}: {breadcrumb}" for a user-set slot, "入力先{n}: 未設定" otherwise.
std::string input_dir_label(const FolderSettings& folders, int slot,
                            PathStyle style = NATIVE_PATH_STYLE);

}  // namespace pictorelle
