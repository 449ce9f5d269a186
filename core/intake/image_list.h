#pragma once

// The rules of adding images to the list, shared by the program and the batch driver.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/intake/image_probe.h"

namespace pictorelle {

// Why a given path was not added to the list.
enum class Refusal {
    Missing,        // nothing by that name
    Folder,         // a folder, whatever its name
    NotAFile,       // a pipe, device or socket: never opened
    NotAnImage,     // a file without an image suffix
    AlreadyListed,  // the same file is listed, or was given earlier in the same call
    Unreadable,
    TooLarge,
    Unexaminable,  // the operating system refused to tell
};

struct RefusedFile {
    std::string path;  // as given
    Refusal reason = Refusal::Unexaminable;
    std::string detail;  // "{w}x{h} / {size}" for TooLarge, else empty
    bool operator==(const RefusedFile&) const = default;
};

struct AddFilesOutcome {
    std::vector<std::string> files;             // the whole list afterwards, sorted by date key
    int added = 0;                              // how many new entries
    std::vector<std::string> unreadable_names;  // file names, in the order met
    std::vector<std::string> large_notes;       // "{name} ({w}x{h} / {size})"
    std::optional<std::string> last_added_dir;  // folder of the last image added
    // Every given path not added, in the given order. The window words only the unreadable and
    // large ones; the batch driver names them all.
    std::vector<RefusedFile> refused;
    // The facts of each image added, by its path in `files`.
    std::vector<std::pair<std::string, SourceFacts>> facts;
};

// Filters, inspects, de-duplicates and stably re-sorts. `date_key` defaults to exif_datetime_ts.
// When nothing is added the returned list equals `current`.
AddFilesOutcome plan_add_files(const std::vector<std::string>& current,
                               const std::vector<std::string>& given,
                               const std::function<double(const std::string&)>& date_key = {});

// Warning box texts. Control characters in names are shown as escapes.
std::string unreadable_images_message(const std::vector<std::string>& names);
std::string large_images_message(const std::vector<std::string>& notes);
std::string many_images_message(std::size_t count);

// Why a file was refused, in words.
std::string refusal_reason_text(const RefusedFile& refused);

// "[REFUSED] {path}: {reason}" and a line break, control characters escaped as in the failure
// lines, so a name can never pass for a line of its own or reach the terminal as a command.
std::string refusal_line(const RefusedFile& refused);

// Whether a list of `count` images calls for the many-images warning after an addition.
bool needs_many_images_warning(std::size_t count);

inline constexpr const char* UNREADABLE_IMAGES_TITLE = "読めない画像を除外しました";
inline constexpr const char* LARGE_IMAGES_TITLE = "大きい画像を除外しました";
inline constexpr const char* MANY_IMAGES_TITLE = "画像枚数が多いです";

}  // namespace pictorelle
