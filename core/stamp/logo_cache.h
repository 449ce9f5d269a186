#pragma once

// The decoded logo, kept for one path at a time. Shared by every thread that renders stamps:
// reads and refills are serialised, and what it hands out is an immutable image value.

#include <mutex>
#include <optional>
#include <string>
#include <vips/vips8>

namespace pictorelle {

class StampLogoCache {
  public:
    // The logo at `path` as 8-bit RGBA, decoded once per path through the allow-listed loaders.
    // Nothing for an empty path, a file that is gone, an image of 40,000,000 pixels or more, or
    // anything that does not decode; the cache is emptied then. Keyed by path only: a file
    // replaced under the same path keeps its old image until `clear`.
    std::optional<vips::VImage> load(const std::string& path);
    void clear();
    // The path the cached image was read from, empty when none is cached.
    std::string cached_path() const;

  private:
    mutable std::mutex _mutex;
    std::string _path;
    std::optional<vips::VImage> _image;
};

// Whether the file at `path` can serve as a logo as far as its header tells: an image in one of
// the allow-listed formats, under 40,000,000 pixels. Cheap enough for the GUI thread; a file that
// passes and still fails to decode is left out when stamps are drawn.
bool stamp_logo_usable(const std::string& path);

// The process-wide cache the program and the batch driver render with.
StampLogoCache& shared_stamp_logo_cache();

}  // namespace pictorelle
