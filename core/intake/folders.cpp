/*
 * Works out which folders the settings lead to, turns paths into display text and tells whether
 * the drive of a custom output folder has gone. Folder texts are first filtered by
 * usable_folder_text; first_existing_dir then asks the disk, while resolved_output_dir accepts a
 * usable text as it is. The two functions that change the settings recompute output_dir last,
 * because it is derived from the fields they have just set. For the drive check,
 * folder_fs_identity takes a record when the folder is chosen, and custom_output_drive_missing
 * later compares it with what `stat` reports.
 */
#include "core/intake/folders.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace pictorelle {

namespace {

// Only ASCII blanks are cut, so a full-width space at either end stays part of the text.
std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// Empty pieces are dropped, so doubled, leading and trailing separators leave no crumb:
// "/home//me/" gives "home" and "me".
std::vector<std::string> pieces_of(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        // After the last piece `end` is text.size(), so `start` lands one past it and the loop
        // ends.
        start = end + 1;
    }
    return pieces;
}

// Starting at `from` lets a share's server name be shown apart from the rest; a `from` past the
// end gives an empty text.
std::string joined(const std::vector<std::string>& pieces, std::size_t from = 0) {
    std::string text;
    for (std::size_t i = from; i < pieces.size(); ++i) {
        if (i > from) text += " > ";
        text += pieces[i];
    }
    return text;
}

bool is_drive_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "\\?\" lets Windows paths pass 260 characters; it names no folder, so "\\?\C:\x" shows as
// "C:\x" and "\\?\UNC\server\share" as "\\server\share".
std::string without_long_path_prefix(const std::string& text) {
    constexpr std::string_view prefix = "\\\\?\\";
    if (!text.starts_with(prefix)) return text;
    const std::string_view rest = std::string_view(text).substr(prefix.size());
    if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':') return std::string(rest);
    // Upper-casing touches only this copy of four characters, so "unc\" matches too and the path
    // itself keeps its case.
    std::string head(rest.substr(0, 4));
    std::transform(head.begin(), head.end(), head.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    if (head == "UNC\\" && rest.size() > 4) {
        return "\\\\" + std::string(rest.substr(4));
    }
    // With neither a drive nor a share behind the prefix, the text stays whole.
    return text;
}

bool is_folder(std::string_view text) {
    std::error_code error;
    // The error_code form turns a failed look-up, such as a denied one, into false instead of an
    // exception.
    return std::filesystem::is_directory(fs_path(text), error) && !error;
}

std::string normal_or_empty(std::string_view text) {
    return text.empty() ? std::string() : normal_path_form(text);
}

// A platform folder, or `fallback` when the platform named none.
std::string known_or(const std::string& folder, const std::string& fallback) {
    // Only the text is tested, not the disk, so a chosen folder that does not exist yet is still
    // returned.
    const std::string usable = usable_folder_text(folder);
    return usable.empty() ? fallback : normal_path_form(usable);
}

}  // namespace

int clamp_input_slot(int slot) {
    return std::clamp(slot, 0, INPUT_SLOT_COUNT - 1);
}

std::string usable_folder_text(std::string_view text, PathStyle style) {
    std::string folder = trimmed(text);
    if (folder.empty()) return {};
    bool absolute = false;
    if (style == PathStyle::Posix) {
        absolute = folder.front() == '/';
    } else {
        const auto is_sep = [](char c) { return c == '\\' || c == '/'; };
        // A drive needs a separator behind its colon: "C:\x" passes, while "C:x" depends on that
        // drive's current folder and is refused.
        const bool drive =
            folder.size() >= 3 && folder[1] == ':' && is_sep(folder[2]) &&
            ((folder[0] >= 'a' && folder[0] <= 'z') || (folder[0] >= 'A' && folder[0] <= 'Z'));
        absolute = drive || is_sep(folder.front());
    }
    return absolute ? folder : std::string();
}

std::string first_existing_dir(const std::vector<std::optional<std::string>>& candidates,
                               std::string_view home) {
    // The order of the list is the order of preference; blank, relative and missing folders are
    // passed over without an error.
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        const std::string folder = usable_folder_text(*candidate);
        if (!folder.empty() && is_folder(folder)) return normal_path_form(folder);
    }
    return normal_or_empty(home);
}

// The home folder is both the last candidate and the fallback: as a candidate it must exist, as
// the fallback it is returned even when it does not.
std::string default_input_dir(const KnownFolders& known) {
    return first_existing_dir({known.pictures, known.downloads, known.home}, known.home);
}

std::string default_output_dir(const KnownFolders& known) {
    return first_existing_dir({known.downloads, known.pictures, known.home}, known.home);
}

std::string input_slot_default(std::string_view nas_root, const KnownFolders& known) {
    const std::string share = usable_folder_text(nas_root);
    if (!share.empty() && is_folder(share)) return normal_path_form(share);
    return default_input_dir(known);
}

std::string format_path_breadcrumb(std::string_view path, PathStyle style) {
    if (path.empty()) return std::string(FOLDER_NOT_SET);
    std::string text(path);
    if (style == PathStyle::Posix) {
        const std::vector<std::string> pieces = pieces_of(text, '/');
        if (pieces.empty()) return text;
        // The root is a crumb of its own, so an absolute folder never reads as a relative one.
        return text.front() == '/' ? "/ > " + joined(pieces) : joined(pieces);
    }
    // Slashes are turned first, since the tests below look for backslashes. The long-path prefix
    // has to go before the share test, because it begins with two backslashes as well and
    // "\\?\C:\x" would be shown as a share.
    std::replace(text.begin(), text.end(), '/', '\\');
    text = without_long_path_prefix(text);
    if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
        // The leading backslashes are cut before splitting and put back on the server name:
        // "\\server\share\a" becomes "\\server > share > a".
        const std::vector<std::string> pieces = pieces_of(std::string_view(text).substr(2), '\\');
        if (pieces.empty()) return text;
        const std::string head = "\\\\" + pieces.front();
        return pieces.size() == 1 ? head : head + " > " + joined(pieces, 1);
    }
    std::string drive;
    std::string_view rest = text;
    if (text.size() >= 2 && text[1] == ':' && is_drive_letter(text[0])) {
        drive = text.substr(0, 2);
        rest.remove_prefix(2);
    }
    // "C:\Users\me" arrives here as the drive "C:" and the rest "\Users\me". A bare "C:\" leaves
    // no pieces and shows as "C:"; a lone "\" is returned unchanged.
    const std::vector<std::string> pieces = pieces_of(rest, '\\');
    if (!drive.empty()) return pieces.empty() ? drive : drive + " > " + joined(pieces);
    return pieces.empty() ? text : joined(pieces);
}

std::string normalize_fs_path(std::string_view path, PathStyle style) {
    return comparable_path(path, style);
}

std::string subfolder_segment(std::string_view name) {
    const std::string segment = trimmed(name);
    // The name is appended as one folder: a separator would nest folders or, with "..", lead out
    // of the output folder (a stored "../x" wrote beside it). Both separators count on every
    // platform, since a name stored on Windows comes back on Linux and the other way round.
    const bool not_one_folder =
        segment == "." || segment == ".." || segment.find_first_of("/\\") != std::string::npos;
    return segment.empty() || not_one_folder ? std::string(DEFAULT_SUBFOLDER_NAME) : segment;
}

std::string resolved_output_dir(const FolderSettings& folders, const KnownFolders& known) {
    const std::string& key = folders.output_preset_key;
    // Worked out before the key is looked at, so a call may test folders on disk even when the
    // fallback is not needed.
    const std::string fallback = default_output_dir(known);
    if (key == "pictures") return known_or(known.pictures, fallback);
    if (key == "desktop") return known_or(known.desktop, fallback);
    if (key == "input1") return known_or(folders.input_dirs[0], fallback);
    if (key == "input2") return known_or(folders.input_dirs[1], fallback);
    if (key == "custom") return known_or(folders.output_custom_dir, fallback);
    // An unknown key ends here too and is treated like "downloads".
    return known_or(known.downloads, fallback);
}

std::string effective_output_dir(const FolderSettings& folders, const KnownFolders& known) {
    const std::string folder = resolved_output_dir(folders, known);
    if (!folders.subfolder_enabled) return folder;
    const char separator = NATIVE_PATH_STYLE == PathStyle::Windows ? '\\' : '/';
    return normal_path_form(folder + separator + subfolder_segment(folders.subfolder_name));
}

std::string nas_target_dir(const FolderSettings& folders, int slot, const KnownFolders& known) {
    // default_input_dir runs while the list is being built, even when the slot's own folder is
    // then taken.
    return first_existing_dir(
        {folders.input_dirs[clamp_input_slot(slot)], folders.nas_root, default_input_dir(known)},
        known.home);
}

void record_input_dir(FolderSettings& folders, std::string_view path, int slot,
                      const KnownFolders& known) {
    const int index = clamp_input_slot(slot);
    // A path that is not an existing folder is replaced rather than refused, and the slot still
    // counts as set by the user.
    folders.input_dirs[index] =
        first_existing_dir({std::string(path), default_input_dir(known)}, known.home);
    folders.input_dir_user_set[index] = true;
    folders.output_dir = effective_output_dir(folders, known);
}

std::optional<FolderStat> stat_folder(const std::string& path) {
#ifdef _WIN32
    (void)path;
    // With this as `stat`, folder_fs_identity records nothing, and custom_output_drive_missing
    // answers false.
    return std::nullopt;
#else
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FolderStat{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino), S_ISDIR(info.st_mode)};
#endif
}

namespace {

// The folders above `folder`, nearest first, ending at the root.
std::vector<std::string> parents_of(std::string_view folder) {
    std::vector<std::string> parents;
    std::filesystem::path path = fs_path(normal_path_form(folder));
    // The parent of a root is the root itself, which ends the loop: "/mnt/usb" gives "/mnt" and
    // "/", while "/" gives an empty list.
    for (std::filesystem::path up = path.parent_path(); up != path; up = path.parent_path()) {
        path = up;
        parents.push_back(path.string());
    }
    return parents;
}

std::optional<FolderStat> nearest_existing_parent(std::string_view folder,
                                                  const FolderStatFn& stat) {
    for (const std::string& parent : parents_of(folder)) {
        const std::optional<FolderStat> found = stat(parent);
        // A parent that is missing or is no folder does not end the search; it goes on upwards.
        if (found && found->is_folder) return found;
    }
    return std::nullopt;
}

// A folder on another device than its parent, or its own parent (the root), tops a file system.
bool is_mount_point(std::string_view folder, const FolderStat& info, const FolderStatFn& stat) {
    const std::vector<std::string> parents = parents_of(folder);
    if (parents.empty()) return true;
    const std::optional<FolderStat> parent = stat(parents.front());
    // An unknown parent proves nothing, so the folder is not called a mount point.
    if (!parent) return false;
    return parent->device != info.device || parent->inode == info.inode;
}

}  // namespace

std::optional<FolderFsIdentity> folder_fs_identity(std::string_view folder,
                                                   const FolderStatFn& stat) {
    const std::string text = usable_folder_text(folder);
    if (text.empty()) return std::nullopt;
    if (const std::optional<FolderStat> own = stat(text); own && own->is_folder) {
        return FolderFsIdentity{own->device, is_mount_point(text, *own, stat)};
    }
    if (const std::optional<FolderStat> parent = nearest_existing_parent(text, stat)) {
        // A folder that is not there cannot be a mount point; the device is that of the file
        // system it would be made on.
        return FolderFsIdentity{parent->device, false};
    }
    return std::nullopt;
}

void set_custom_output_dir(FolderSettings& folders, std::string_view path,
                           const KnownFolders& known, const FolderStatFn& stat) {
    const std::string folder = trimmed(path);
    // A relative path is stored as given: it gets no identity below, and resolved_output_dir puts
    // the default folder in its place.
    folders.output_custom_dir = folder.empty() ? default_output_dir(known) : folder;
    folders.output_custom_fs = folder_fs_identity(folders.output_custom_dir, stat);
    folders.output_preset_key = "custom";
    // Needs the custom folder and the "custom" key to be in place already, or it would give the
    // folder of the previous choice.
    folders.output_dir = effective_output_dir(folders, known);
}

bool custom_output_drive_missing(const FolderSettings& folders, const FolderStatFn& stat) {
    if (folders.output_preset_key != "custom" || !folders.output_custom_fs) return false;
    const std::string folder = usable_folder_text(folders.output_custom_dir);
    if (folder.empty()) return false;  // the default output folder stands in
    const FolderFsIdentity& chosen = *folders.output_custom_fs;
    // Say /mnt/usb was chosen as a mount point on device 50. Once unmounted, the bare folder
    // reports the same device as /mnt, so is_mount_point is false and the drive counts as missing.
    if (const std::optional<FolderStat> own = stat(folder); own && own->is_folder) {
        // The empty folder a drive was mounted on is still there once the drive is gone.
        return chosen.mount_point && !is_mount_point(folder, *own, stat);
    }
    if (chosen.mount_point) return true;
    // Say /mnt/usb/out was chosen on device 50. If only "out" was deleted, /mnt/usb still reports
    // 50 and the answer is false; if the drive is gone, the nearest parent reports the disk
    // underneath and the answer is true.
    const std::optional<FolderStat> parent = nearest_existing_parent(folder, stat);
    return !parent || parent->device != chosen.device;
}

std::string input_dir_label(const FolderSettings& folders, int slot, PathStyle style) {
    const int index = clamp_input_slot(slot);
    const std::string head = "入力先" + std::to_string(index + 1) + ": ";
    // The flag decides, not the stored text: a slot can hold a folder and still be shown as not
    // set.
    if (!folders.input_dir_user_set[index]) return head + std::string(FOLDER_NOT_SET);
    return head + format_path_breadcrumb(folders.input_dirs[index], style);
}

}  // namespace pictorelle
