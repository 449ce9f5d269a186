#pragma once

// The two remembered input folders and the output folder, and the path helpers that show and
// compare folders. Pure rules: the platform's own folders come in as KnownFolders.

#include <cstdint>
#include <functional>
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

// The subfolder segment: the name trimmed; "webp" when blank, ".", ".." or holding a "/" or "\",
// so the segment always names one folder inside the output folder.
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

// What the drive checks need to know of a path: its device and inode (links followed).
struct FolderStat {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool is_folder = false;
};
using FolderStatFn = std::function<std::optional<FolderStat>(const std::string& path)>;

// stat(2) of `path`; empty when it does not exist or cannot be examined, and always on Windows.
std::optional<FolderStat> stat_folder(const std::string& path);

// The file system `folder` is on now: the device of the folder or of its nearest existing parent
// folder, and whether the folder is the top of a mounted file system. Empty when unknown.
std::optional<FolderFsIdentity> folder_fs_identity(std::string_view folder,
                                                   const FolderStatFn& stat = stat_folder);

// Makes `path` (trimmed; the default output folder when blank) the custom output folder and
// records the file system it is on.
void set_custom_output_dir(FolderSettings& folders, std::string_view path,
                           const KnownFolders& known, const FolderStatFn& stat = stat_folder);

// True when the custom output folder is in use and its drive is not there now: the folder is
// missing and was a mount point, or its nearest existing parent is on another file system than
// when it was chosen; or it was a mount point and is now a plain folder of the disk underneath.
// Then the folder must not be made or written: the caller warns as for any unusable output
// folder. False when nothing was recorded.
bool custom_output_drive_missing(const FolderSettings& folders,
                                 const FolderStatFn& stat = stat_folder);

// "入力先{n}: {breadcrumb}" for a user-set slot, "入力先{n}: 未設定" otherwise.
std::string input_dir_label(const FolderSettings& folders, int slot,
                            PathStyle style = NATIVE_PATH_STYLE);

}  // namespace pictorelle
