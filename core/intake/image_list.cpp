/*
 * Turns a batch of given paths into a new image list plus a reason for each path left out, and
 * words the texts that report this. plan_add_files works on copies and returns everything in one
 * outcome: cheap checks by path come first, then file inspection in parallel, then a sequential
 * pass that accepts or refuses, and finally a re-sort by date. The message functions share no
 * state with it; they only format the names, notes and refusals it collected. Control characters
 * are escaped there, so the outcome itself holds the raw spelling.
 */
#include "core/intake/image_list.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/common/constants.h"
#include "core/common/format.h"
#include "core/common/thread_pool.h"
#include "core/intake/image_probe.h"
#include "core/intake/paths.h"

namespace pictorelle {

namespace {

constexpr std::size_t LISTED_IN_WARNING = 3;

// Needs inspection.size to be set; plan_add_files checks that before calling. Reaching either
// limit is enough, and a value equal to the limit already counts as too large. The product is
// taken in 64 bits because 50000x50000 is 2,500,000,000, more than a 32-bit int holds.
bool is_too_large(const ImageInspection& inspection) {
    const auto [width, height] = *inspection.size;
    const std::int64_t pixels = std::int64_t{width} * std::int64_t{height};
    return pixels >= LARGE_IMAGE_PIXELS_WARNING ||
           inspection.file_size >= static_cast<std::uint64_t>(LARGE_IMAGE_FILESIZE_WARNING);
}

// "{width}x{height} / {size}"
std::string size_note(const ImageInspection& inspection) {
    const auto [width, height] = *inspection.size;
    return std::to_string(width) + "x" + std::to_string(height) + " / " +
           format_size(static_cast<std::int64_t>(inspection.file_size));
}

// The name goes in unescaped; large_images_message escapes the whole note when it is shown.
std::string large_note(const std::string& name, const ImageInspection& inspection) {
    return name + " (" + size_note(inspection) + ")";
}

// Re-sorts by date key. Each key is read once: reading one opens the file, and a comparator
// asking again could see a file change between two calls and break the ordering. The default
// keys are read in parallel (each is a header read); a caller's key function is called in order.
void stable_sort_by_date(std::vector<std::string>& files,
                         const std::function<double(const std::string&)>& date_key) {
    std::vector<double> keys(files.size(), 0.0);
    // A key that cannot be read stays 0.0, so one bad file cannot stop the sort. NaN becomes 0.0
    // as well, since it compares false with everything and would break the strict weak ordering
    // std::stable_sort requires. Each call writes only its own slot of keys, which lets the calls
    // run in parallel.
    const auto read_key = [&](std::size_t i) {
        try {
            const double key = date_key ? date_key(files[i]) : exif_datetime_ts(files[i]);
            keys[i] = std::isnan(key) ? 0.0 : key;
        } catch (...) {
        }
    };
    if (date_key) {
        for (std::size_t i = 0; i < files.size(); ++i) read_key(i);
    } else {
        parallel_for(files.size(), read_key);
    }
    std::vector<std::pair<double, std::size_t>> keyed;
    keyed.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) keyed.emplace_back(keys[i], i);
    // Only the key is compared, so files with equal dates keep their previous relative order. Keys
    // {5, 0, 5} give the index order 1, 0, 2.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> sorted;
    sorted.reserve(files.size());
    // Each index occurs once in keyed, so no string is moved from twice.
    for (const auto& [key, index] : keyed) sorted.push_back(std::move(files[index]));
    files = std::move(sorted);
}

// Why a path that is_image_path turned down is not an image file. Only the file's status is
// read: a pipe must never be opened, since opening one waits for a writer.
Refusal refusal_of_non_image(const std::string& text) {
    // With the error_code overload a failed status call is reported through the type instead of
    // thrown. Symbolic links are followed: a link to a folder is Folder, a dangling one is
    // Missing.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(fs_path(text), error);
    switch (status.type()) {
        case std::filesystem::file_type::not_found:
            return Refusal::Missing;
        case std::filesystem::file_type::directory:
            return Refusal::Folder;
        case std::filesystem::file_type::regular:
            return Refusal::NotAnImage;
        case std::filesystem::file_type::none:
        case std::filesystem::file_type::unknown:
            return Refusal::Unexaminable;
        default:
            return error ? Refusal::Unexaminable : Refusal::NotAFile;
    }
}

}  // namespace

AddFilesOutcome plan_add_files(const std::vector<std::string>& current,
                               const std::vector<std::string>& given,
                               const std::function<double(const std::string&)>& date_key) {
    AddFilesOutcome outcome;
    outcome.files = current;
    std::unordered_set<std::string> listed;
    for (const std::string& path : current) listed.insert(path_identity(path));

    // Every file not yet listed is inspected once, in parallel: reading a few hundred headers one
    // after another is what keeps a big drop waiting.
    struct Candidate {
        // Points into given, which outlives the candidates; to_inspect holds the same kind of
        // pointer.
        const std::string* text;
        std::string identity;
        // Index into to_inspect and inspections, shared by candidates with the same identity.
        std::size_t inspection;
        std::size_t given_index;
    };
    std::vector<Candidate> candidates;
    std::vector<const std::string*> to_inspect;
    std::unordered_map<std::string, std::size_t> inspection_of;
    // Refusals are met in two passes; the given index puts them back in the caller's order.
    std::vector<std::pair<std::size_t, RefusedFile>> refused;
    const auto refuse = [&](std::size_t index, Refusal reason, std::string detail = {}) {
        refused.push_back({index, {given[index], reason, std::move(detail)}});
    };
    for (std::size_t index = 0; index < given.size(); ++index) {
        const std::string& text = given[index];
        try {
            if (!is_image_path(text)) {
                refuse(index, refusal_of_non_image(text));
                continue;
            }
            std::string identity = path_identity(text);
            if (listed.count(identity) != 0) {
                refuse(index, Refusal::AlreadyListed);
                continue;
            }
            // Two spellings of one file share a single inspection: for a, b, a the slots are 0, 1,
            // 0 and two files are inspected. The repeat stays a candidate because its fate depends
            // on the first: AlreadyListed if that one is added, otherwise judged by the same
            // inspection result.
            const auto [slot, fresh] = inspection_of.try_emplace(identity, to_inspect.size());
            if (fresh) to_inspect.push_back(&text);
            candidates.push_back({&text, std::move(identity), slot->second, index});
        } catch (...) {
            // An operating-system error on one path skips that path and nothing else.
            refuse(index, Refusal::Unexaminable);
        }
    }
    std::vector<std::optional<ImageInspection>> inspections(to_inspect.size());
    // Each task fills only its own element. An exception is swallowed here and leaves the element
    // empty, which the next loop reports as Unexaminable.
    parallel_for(to_inspect.size(), [&](std::size_t i) {
        try {
            inspections[i] = inspect_image_file(*to_inspect[i]);
        } catch (...) {
        }
    });

    for (Candidate& candidate : candidates) {
        try {
            const std::string& text = *candidate.text;
            // listed grows as this loop accepts files, so this catches a repeat within the same
            // call, which the first pass could not see. It relies on candidates being in given
            // order.
            if (listed.count(candidate.identity) != 0) {
                refuse(candidate.given_index, Refusal::AlreadyListed);
                continue;
            }
            const std::optional<ImageInspection>& inspection = inspections[candidate.inspection];
            if (!inspection) {
                refuse(candidate.given_index, Refusal::Unexaminable);
                continue;
            }
            const std::string name = file_name_of(text);
            // A readable image without a size is refused too; is_too_large and size_note
            // dereference the size.
            if (!inspection->readable || !inspection->size) {
                outcome.unreadable_names.push_back(name);
                refuse(candidate.given_index, Refusal::Unreadable);
                continue;
            }
            if (is_too_large(*inspection)) {
                outcome.large_notes.push_back(large_note(name, *inspection));
                refuse(candidate.given_index, Refusal::TooLarge, size_note(*inspection));
                continue;
            }
            std::string path = normal_path_form(text);
            outcome.last_added_dir = parent_dir_of(path);
            // path is copied here and moved on the next line, so the order of the two matters.
            outcome.facts.emplace_back(path, inspection->facts);
            outcome.files.push_back(std::move(path));
            listed.insert(std::move(candidate.identity));
            ++outcome.added;
        } catch (...) {
            refuse(candidate.given_index, Refusal::Unexaminable);
        }
    }

    // Old and new entries are sorted together. With nothing added the sort is skipped, because
    // current need not be in date order and could be rearranged.
    if (outcome.added > 0) {
        stable_sort_by_date(outcome.files, date_key);
    }
    // If the first pass refused index 2 and the second index 0, this restores 0, 2.
    std::stable_sort(refused.begin(), refused.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    outcome.refused.reserve(refused.size());
    for (auto& [index, file] : refused) outcome.refused.push_back(std::move(file));
    return outcome;
}

std::string unreadable_images_message(const std::vector<std::string>& names) {
    std::string listed;
    for (std::size_t i = 0; i < names.size() && i < LISTED_IN_WARNING; ++i) {
        if (i > 0) listed += "、";
        // A name is shown as it is spelled, so a line break in it cannot pass for a new entry.
        listed += escape_control_characters(names[i]);
    }
    if (names.size() > LISTED_IN_WARNING) listed += " ほか";
    return "次の画像は読み込めないため除外しました。\n" + listed;
}

std::string large_images_message(const std::vector<std::string>& notes) {
    std::string listed;
    for (std::size_t i = 0; i < notes.size() && i < LISTED_IN_WARNING; ++i) {
        if (i > 0) listed += "\n";
        listed += escape_control_characters(notes[i]);
    }
    if (notes.size() > LISTED_IN_WARNING) {
        // Counts only the notes left out: five notes show three and report 2 more.
        listed += "\nほか " + std::to_string(notes.size() - LISTED_IN_WARNING) + " 件";
    }
    // The limits are spelled out in this text and not derived from the constants is_too_large
    // uses, so changing those means revisiting this wording.
    return "極端に大きい画像は安全のため追加しませんでした。\n4,000万ピクセル以上、または 80MB "
           "以上の画像は既定で除外します。\n\n" +
           listed;
}

std::string refusal_reason_text(const RefusedFile& refused) {
    switch (refused.reason) {
        case Refusal::Missing:
            return "ファイルがありません";
        case Refusal::Folder:
            return "フォルダです";
        case Refusal::NotAFile:
            return "通常のファイルではありません";
        case Refusal::NotAnImage:
            return "対応していない種類のファイルです";
        case Refusal::AlreadyListed:
            return "すでにリストにあります";
        case Refusal::Unreadable:
            return "読み込めない画像です";
        case Refusal::TooLarge:
            return "極端に大きい画像です (" + refused.detail + ")";
        case Refusal::Unexaminable:
            // Shares the final return, which also covers a value outside the enumeration.
            break;
    }
    return "ファイルを調べられません";
}

std::string refusal_line(const RefusedFile& refused) {
    // The line break is appended after escaping, so it stays a real one and ends the entry.
    return "[REFUSED] " + escape_control_characters(refused.path) + ": " +
           escape_control_characters(refusal_reason_text(refused)) + "\n";
}

// The threshold itself already triggers the warning.
bool needs_many_images_warning(std::size_t count) {
    return count >= static_cast<std::size_t>(MAX_BATCH_WARNING_COUNT);
}

std::string many_images_message(std::size_t count) {
    return "現在 " + std::to_string(count) +
           " 枚あります。環境によっては動作が重くなる場合があります。";
}

}  // namespace pictorelle
