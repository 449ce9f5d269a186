#pragma once

// Writing new files without ever replacing one: the data goes into a temporary file of our own
// in the target folder first (unnamed where the system allows) and is then linked to a free name
// in one step that fails, instead of replacing, when the name is taken meanwhile.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace pictorelle {

struct WrittenFile {
    std::string path;         // where it ended up
    std::uint64_t bytes = 0;  // its size
};

// Prefix and suffix of our named temporary files (hidden, never a ".webp" name), with eight
// characters of [a-z0-9] between them. Linux writes through unnamed files and needs none.
inline constexpr std::string_view TEMP_FILE_PREFIX = ".pictorelle-";
inline constexpr std::string_view TEMP_FILE_SUFFIX = ".tmp";

// Writes `bytes` as a new file in `folder` named `desired_name`, or the next free numbered name
// (next_output_path). On failure throws std::runtime_error and leaves nothing behind.
WrittenFile write_new_file(const std::string& folder, const std::string& desired_name,
                           std::string_view bytes);

// The same for a byte-for-byte copy of `source`, which keeps the source's modification time.
WrittenFile copy_to_new_file(const std::string& source, const std::string& folder,
                             const std::string& desired_name);

// Why no file can be written into `folder` (an error text), or empty when one can: it makes the
// same kind of temporary file a write would, and removes it again.
std::string output_folder_problem(const std::string& folder);

// Removes temporary files of our own (the name pattern above, plain files only) that were last
// written at least `min_age` ago: what a crash between writing and publishing left behind. A
// younger one may belong to a run going on right now. Returns how many were removed; never throws.
int remove_stale_temp_files(const std::string& folder,
                            std::chrono::seconds min_age = std::chrono::hours(1));

}  // namespace pictorelle
