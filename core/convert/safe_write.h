#pragma once

// Writing new files without ever replacing one: the data goes into a temporary file of our own
// in the target folder first (unnamed where the system allows) and is then linked to a free name
// in one step that fails, instead of replacing, when the name is taken meanwhile.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pictorelle {

struct WrittenFile {
    std::string path;         // where it ended up
    std::uint64_t bytes = 0;  // its size
};

// Prefix and suffix of our named temporary files (hidden, never a ".webp" name). Between them:
// eight characters of [a-z0-9] naming the computer, the writer's process id in decimal and eight
// random characters of [a-z0-9], joined by "-" (files of older versions carry only the random
// part). Linux writes through unnamed files where the file system has them.
inline constexpr std::string_view TEMP_FILE_PREFIX = ".pictorelle-";
inline constexpr std::string_view TEMP_FILE_SUFFIX = ".tmp";

// A temporary file name of that pattern for process `pid` on this computer, with a fresh random
// part.
std::string temp_file_name_for(std::uint64_t pid);

// Writes `bytes` as a new file in `folder` named `desired_name`, or the next free numbered name
// (next_output_path). On failure throws std::runtime_error and leaves nothing behind.
WrittenFile write_new_file(const std::string& folder, const std::string& desired_name,
                           std::string_view bytes);

// The same with a last look at the bytes: `check` runs once they are written and before the file
// gets its name; when it throws, nothing is published and the temporary file goes.
WrittenFile write_new_file(const std::string& folder, const std::string& desired_name,
                           std::string_view bytes,
                           const std::function<void(std::string_view)>& check);

// What an encoded WebP holds: its canvas size and whether it carries an alpha channel.
struct WebpShape {
    int width = 0;
    int height = 0;
    bool alpha = false;
    bool operator==(const WebpShape&) const = default;
};

// Defined in webp_check.cpp, beside libwebp.
// Parses the header of WebP `bytes` (WebPGetFeatures) and throws std::runtime_error unless they
// are a WebP of exactly the `expected` shape.
void check_webp_shape(std::string_view bytes, const WebpShape& expected);

// write_new_file for encoded WebP bytes: before the file is published its bytes are parsed back
// and must hold the `expected` shape, else it throws and leaves nothing behind.
WrittenFile write_new_webp(const std::string& folder, const std::string& desired_name,
                           std::string_view bytes, const WebpShape& expected);

// The same for a byte-for-byte copy of `source`, which keeps the source's modification time.
WrittenFile copy_to_new_file(const std::string& source, const std::string& folder,
                             const std::string& desired_name);

// The same for a copy of `source` whose bytes `edit` may change (it gets the whole file and
// returns what is written); it keeps the source's modification time as well.
WrittenFile copy_to_new_file(const std::string& source, const std::string& folder,
                             const std::string& desired_name,
                             const std::function<std::string(std::string)>& edit);

// Why no file can be written into `folder` (an error text), or empty when one can: it makes the
// same kind of temporary file a write would, and removes it again.
std::string output_folder_problem(const std::string& folder);

// Removes temporary files of our own (the name pattern above, plain files only) that a crash
// between writing and publishing left behind: those written on this computer by a process that
// is gone, and any other that was last written at least `min_age` ago (a younger one may belong
// to a write going on right now, perhaps on another computer sharing the folder). The first write
// into a folder in a process does this too. Returns how many were removed; never throws.
int remove_stale_temp_files(const std::string& folder,
                            std::chrono::seconds min_age = std::chrono::hours(1));

}  // namespace pictorelle
