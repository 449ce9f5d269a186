#pragma once

// Path rules and file helpers. Paths are UTF-8 text throughout the core.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace pictorelle {

enum class PathStyle { Windows, Posix };

#ifdef _WIN32
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::Windows;
#else
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::Posix;
#endif

// UTF-8 text -> filesystem path, and back (never throws for valid UTF-8).
std::filesystem::path fs_path(std::string_view utf8);
std::string path_text(const std::filesystem::path& path);

// Normal form of a path as the platform path type renders it.
// Windows: "/" -> "\", runs of separators collapse (the two leading ones of a UNC path stay),
// "." segments and a trailing separator dropped; ".." and letter case kept.
// Posix: the same with "/" as the separator.
std::string normal_path_form(std::string_view path, PathStyle style = NATIVE_PATH_STYLE);

// Key under which all per-image state is filed: the normal form.
std::string path_key(std::string_view path, PathStyle style = NATIVE_PATH_STYLE);

// Whether two paths name the same list entry: equal normal forms, ignoring letter case
// (Unicode case folding) on Windows, exactly equal on Posix.
bool paths_equal(std::string_view a, std::string_view b, PathStyle style = NATIVE_PATH_STYLE);

// The text on which paths_equal compares: two paths are equal exactly when these are. Lets a
// caller de-duplicate many paths through a set instead of comparing every pair.
std::string path_identity(std::string_view path, PathStyle style = NATIVE_PATH_STYLE);

// Comparison form for "is the source already the destination": separators unified, ".." and "."
// resolved by text, trailing separator removed, case-folded on Windows only.
std::string comparable_path(std::string_view path, PathStyle style = NATIVE_PATH_STYLE);

// Last path component ("" for none), the folder part, and the lower-cased suffix from the last
// dot of the last component ("" when the name only begins with a dot or has none).
std::string file_name_of(std::string_view path, PathStyle style = NATIVE_PATH_STYLE);
std::string parent_dir_of(std::string_view path, PathStyle style = NATIVE_PATH_STYLE);
std::string lower_suffix(std::string_view path, PathStyle style = NATIVE_PATH_STYLE);

// Never-failing file helpers: an operating-system error gives false or 0.
bool safe_mkdir(std::string_view path);
bool safe_path_exists(std::string_view path);
bool safe_path_is_file(std::string_view path);
std::uint64_t safe_file_size(std::string_view path);

// An existing regular file whose lower-cased suffix is one of SUPPORTED_IMAGE_SUFFIXES.
bool is_image_path(std::string_view path);

}  // namespace pictorelle
