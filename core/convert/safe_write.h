#pragma once

// Writing new files without ever replacing one: the data goes into a temporary file of our own
// in the target folder first and is then linked to a free name in one step that fails, instead
// of replacing, when the name is taken meanwhile.

#include <cstdint>
#include <string>
#include <string_view>

namespace pictorelle {

struct WrittenFile {
    std::string path;         // where it ended up
    std::uint64_t bytes = 0;  // its size
};

// Prefix and suffix of our temporary files (hidden, never a ".webp" name).
inline constexpr std::string_view TEMP_FILE_PREFIX = ".pictorelle-";
inline constexpr std::string_view TEMP_FILE_SUFFIX = ".tmp";

// Writes `bytes` as a new file in `folder` named `desired_name`, or the next free numbered name
// (next_output_path). On failure throws std::runtime_error and leaves nothing behind.
WrittenFile write_new_file(const std::string& folder, const std::string& desired_name,
                           std::string_view bytes);

// The same for a byte-for-byte copy of `source`, which keeps the source's modification time.
WrittenFile copy_to_new_file(const std::string& source, const std::string& folder,
                             const std::string& desired_name);

}  // namespace pictorelle
