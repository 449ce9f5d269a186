/*
 * Treats a path as text in two steps: split_path cuts it into an anchor, a root flag and segments,
 * and join_path writes them back. The normal form, identity, comparison form, file name, parent
 * and suffix all start from that split, so they agree on what a segment is, and since the style is
 * an argument, Windows rules can run on any platform. The helpers at the end do ask the disk: they
 * turn the text into a path with fs_path, use the calls that report through an error code, and
 * answer false or 0 on failure.
 */
#include "core/intake/paths.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/common/constants.h"
#include "core/common/unicode_text.h"

namespace pictorelle {

namespace {

// A path split the way the platform path type sees it: drive ("C:" or the "\\" of a network
// path), root separator, and the segments between separators.
struct PathParts {
    std::string anchor;
    bool rooted = false;
    std::vector<std::string> segments;
};

char separator_of(PathStyle style) {
    return style == PathStyle::Windows ? '\\' : '/';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

PathParts split_path(std::string_view path, PathStyle style) {
    PathParts parts;
    const char sep = separator_of(style);
    std::string text(path);
    if (style == PathStyle::Windows) std::replace(text.begin(), text.end(), '/', '\\');
    std::string_view rest = text;
    auto sep_at = [&](std::size_t i) { return i < rest.size() && rest[i] == sep; };
    // A third separator rules the network form out: "//host/a" keeps both leading ones, while
    // "///a" falls through and comes out as the plain rooted "/a".
    if (sep_at(0) && sep_at(1) && !sep_at(2)) {
        // Exactly two leading separators: a network path on Windows, and a name the POSIX rules
        // leave to the implementation; either way they are kept as they are.
        parts.anchor = std::string(2, sep);
        rest.remove_prefix(2);
    } else if (style == PathStyle::Windows && rest.size() >= 2 && is_ascii_letter(rest[0]) &&
               rest[1] == ':') {
        parts.anchor = std::string(rest.substr(0, 2));
        rest.remove_prefix(2);
    }
    // Tells "C:\a", which is rooted, from "C:a", which is relative to the drive's current folder.
    // A network anchor gets no root flag, since join_path would then write a third separator after
    // it.
    if (parts.anchor.size() != 2 || parts.anchor[0] != sep) {
        if (!rest.empty() && rest[0] == sep) parts.rooted = true;
    }
    std::size_t start = 0;
    // The bound is inclusive, so a trailing separator leads to one last pass at start ==
    // rest.size(). That pass yields an empty segment, which is dropped, and the step past the end
    // then stops the loop.
    while (start <= rest.size()) {
        std::size_t end = rest.find(sep, start);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view segment = rest.substr(start, end - start);
        // "a//b/./" leaves just "a" and "b". A ".." is kept, because behind a symbolic link
        // removing it by text could name another file.
        if (!segment.empty() && segment != ".") parts.segments.emplace_back(segment);
        start = end + 1;
    }
    return parts;
}

// `segment_count` must not exceed the number of segments; a smaller count leaves out the last
// ones, which is how parent_dir_of climbs.
std::string join_path(const PathParts& parts, PathStyle style, std::size_t segment_count) {
    const char sep = separator_of(style);
    std::string text = parts.anchor;
    if (parts.rooted) text += sep;
    for (std::size_t i = 0; i < segment_count; ++i) {
        // Nothing is added before the first segment: the anchor and root already stand there, and
        // a separator would turn "C:a" into "C:\a".
        if (i > 0) text += sep;
        text += parts.segments[i];
    }
    // "", "." and "./" all end up as ".", so they compare equal.
    return text.empty() ? std::string(".") : text;
}

std::string join_path(const PathParts& parts, PathStyle style) {
    return join_path(parts, style, parts.segments.size());
}

std::string case_fold(std::string_view text) {
    return utf8_case_fold(text);
}

std::string lower_case(std::string_view text) {
    return utf8_lower(text);
}

}  // namespace

std::filesystem::path fs_path(std::string_view utf8) {
    try {
        // The char8_t view marks the bytes as UTF-8. Plain char would be read in the active code
        // page on Windows and garble names outside ASCII.
        return std::filesystem::path(
            std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
    } catch (...) {
        // A failed conversion becomes an empty path, which the file helpers below then report as
        // missing.
        return {};
    }
}

std::string path_text(const std::filesystem::path& path) {
    try {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    } catch (...) {
        return {};
    }
}

std::string normal_path_form(std::string_view path, PathStyle style) {
    return join_path(split_path(path, style), style);
}

// Letter case survives here even on Windows, so "A.jpg" and "a.jpg" have different keys although
// paths_equal matches them.
std::string path_key(std::string_view path, PathStyle style) {
    return normal_path_form(path, style);
}

std::string path_identity(std::string_view path, PathStyle style) {
    std::string normal = normal_path_form(path, style);
    return style == PathStyle::Windows ? case_fold(normal) : normal;
}

bool paths_equal(std::string_view a, std::string_view b, PathStyle style) {
    return path_identity(a, style) == path_identity(b, style);
}

// Works on the text alone and follows no links: "a/b/../c" gives "a/c", "/../a" gives "/a", and
// "../../a" stays as it is.
std::string comparable_path(std::string_view path, PathStyle style) {
    PathParts parts = split_path(path, style);
    std::vector<std::string> resolved;
    for (std::string& segment : parts.segments) {
        if (segment != "..") {
            resolved.push_back(std::move(segment));
        } else if (!resolved.empty() && resolved.back() != "..") {
            // Only a real segment can be cancelled. Without the test for "..", the second half of
            // "../.." would remove the first.
            resolved.pop_back();
        } else if (!parts.rooted && (parts.anchor.empty() || parts.anchor.back() == ':')) {
            // A relative path may climb above its start; a rooted one stops at the root.
            resolved.push_back(std::move(segment));
        }
    }
    // The old segments have been moved from by now, so they must be replaced before join_path
    // reads them.
    parts.segments = std::move(resolved);
    std::string text = join_path(parts, style);
    return style == PathStyle::Windows ? case_fold(text) : text;
}

std::string file_name_of(std::string_view path, PathStyle style) {
    const PathParts parts = split_path(path, style);
    return parts.segments.empty() ? std::string() : parts.segments.back();
}

// Climbing ends at a fixed point: "/a/b" gives "/a", then "/", then "/" again, and a bare "a"
// gives ".".
std::string parent_dir_of(std::string_view path, PathStyle style) {
    const PathParts parts = split_path(path, style);
    if (parts.segments.empty()) return join_path(parts, style);
    return join_path(parts, style, parts.segments.size() - 1);
}

std::string lower_suffix(std::string_view path, PathStyle style) {
    const std::string name = file_name_of(path, style);
    const auto dot = name.rfind('.');
    // ".png" and "name." have no suffix; "photo.old.JPG" has ".jpg", dot included.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return lower_case(std::string_view(name).substr(dot));
}

bool safe_mkdir(std::string_view path) {
    if (path.empty()) return false;
    std::error_code error;
    const std::filesystem::path target = fs_path(path);
    // The error is not consulted, because the question is whether the folder is there afterwards,
    // whoever made it. A plain file of that name still gives false.
    std::filesystem::create_directories(target, error);
    std::error_code check;
    return std::filesystem::is_directory(target, check);
}

bool safe_path_exists(std::string_view path) {
    if (path.empty()) return false;
    std::error_code error;
    return std::filesystem::exists(fs_path(path), error);
}

bool safe_path_is_file(std::string_view path) {
    if (path.empty()) return false;
    std::error_code error;
    return std::filesystem::is_regular_file(fs_path(path), error);
}

std::uint64_t safe_file_size(std::string_view path) {
    if (path.empty()) return 0;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(fs_path(path), error);
    // On failure file_size returns the largest value of its type, so the error has to be checked
    // first. A result of 0 can also mean an empty file.
    return error ? 0 : static_cast<std::uint64_t>(size);
}

bool is_image_path(std::string_view path) {
    if (!safe_path_is_file(path)) return false;
    // The list is searched with a lower-case suffix that includes its dot, so only entries written
    // that way can match.
    const std::string suffix = lower_suffix(path);
    return std::find(SUPPORTED_IMAGE_SUFFIXES.begin(), SUPPORTED_IMAGE_SUFFIXES.end(), suffix) !=
           SUPPORTED_IMAGE_SUFFIXES.end();
}

}  // namespace pictorelle
