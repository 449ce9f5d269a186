#pragma once

// Image files made on the spot for core tests: a scratch folder per test and writers for every
// supported format. Include only from test sources (it pulls in libvips).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include <vips/vips8>

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "core/intake/image_loader.h"

namespace pictorelle::testing {

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir() {
        std::random_device seed;
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            dir_ = base / ("pictorelle-test-" + std::to_string(seed()));
            if (std::filesystem::create_directory(dir_)) break;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    // Path text of `name` inside the folder.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

  private:
    std::filesystem::path dir_;
};

// An 8-bit sRGB test card: a horizontal ramp in red, a vertical one in green, blue constant,
// so that crops, turns and scaling are visible in the pixels.
inline vips::VImage test_card(int width, int height, int bands = 3) {
    ensure_vips_started();
    vips::VImage xy = vips::VImage::xyz(width, height);
    vips::VImage red = xy[0] * (255.0 / std::max(1, width - 1));
    vips::VImage green = xy[1] * (255.0 / std::max(1, height - 1));
    vips::VImage blue = vips::VImage::black(width, height) + 64;
    vips::VImage card = red.bandjoin(green).bandjoin(blue);
    if (bands == 4) card = card.bandjoin(vips::VImage::black(width, height) + 200);
    return card.cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Metadata fields to set before saving, e.g. {"exif-ifd2-DateTimeOriginal", "2021:05:06 07:08:09"}
// (libvips writes exif-ifdN-* strings into the EXIF block it saves).
using MetadataFields = std::map<std::string, std::string>;

// Writes `image` in the format its suffix names (.jpg/.jpeg, .png, .webp, .heic, .bmp), whatever
// the name; `format` overrides the suffix ("jpg", "png", "webp", "heic", "bmp").
inline void save_image(const vips::VImage& source, const std::string& path,
                       const std::string& format, const MetadataFields& fields = {}) {
    vips::VImage image = source.copy();
    for (const auto& [name, value] : fields) image.set(name.c_str(), value.c_str());
    if (format == "jpg" || format == "jpeg") {
        image.jpegsave(path.c_str());
    } else if (format == "png") {
        image.pngsave(path.c_str(), vips::VImage::option()->set("compression", 9));
    } else if (format == "webp") {
        image.webpsave(path.c_str());
    } else if (format == "heic") {
        image.heifsave(path.c_str(), vips::VImage::option()->set(
                                         "compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC));
    } else if (format == "bmp") {
        // Only ImageMagick writes BMP.
        image.magicksave(path.c_str(), vips::VImage::option()->set("format", "bmp"));
    } else {
        FAIL() << "no writer for format " << format;
    }
}

inline std::string format_of_suffix(const std::string& path) {
    std::string suffix = std::filesystem::path(path).extension().string();
    if (!suffix.empty()) suffix.erase(0, 1);
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return suffix;
}

// A test card of the given size saved to `path` in the format of its suffix.
inline std::string write_image(const std::string& path, int width, int height,
                               const MetadataFields& fields = {}) {
    save_image(test_card(width, height), path, format_of_suffix(path), fields);
    return path;
}

// Two-frame animated WebP (frames of width x height) through img2webp, which libvips 8.14
// cannot produce reliably.
inline std::string write_animated_webp(const TempDir& temp, const std::string& name, int width,
                                       int height) {
    const std::string first = temp.path(name + ".frame1.png");
    const std::string second = temp.path(name + ".frame2.png");
    save_image(test_card(width, height), first, "png");
    save_image(test_card(width, height).invert().cast(VIPS_FORMAT_UCHAR), second, "png");
    const std::string out = temp.path(name);
    const std::string command =
        "img2webp -loop 0 '" + first + "' -d 100 '" + second + "' -o '" + out + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::remove(first);
    std::filesystem::remove(second);
    return out;
}

inline std::string write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The names of the entries of `folder`, sorted.
inline std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Grows (with zero bytes after the image data, which decoders ignore) or cuts a file to `size`.
inline void resize_file(const std::string& path, std::uintmax_t size) {
    std::filesystem::resize_file(path, size);
}

// Sets the modification time to `seconds` after the Unix epoch.
inline void set_mtime(const std::string& path, double seconds) {
    const auto sys = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(seconds)));
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

#ifdef __linux__
// Makes an existing folder refuse new files for as long as this object lives, root included.
// Without privileges the permission bits do it. Root passes those, so for root the folder is
// covered by a read-only bind mount of itself in a mount namespace of this thread's own (a
// private copy: nothing of it is seen outside the test). `reason` tells why it could not be done.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(const std::filesystem::path& dir) : dir_(dir) {
        if (::geteuid() != 0) {
            std::filesystem::permissions(
                dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
            chmodded_ = true;
            return;
        }
        const char* where = dir_.c_str();
        if (::unshare(CLONE_NEWNS) != 0) {
            reason_ = std::string("the kernel refuses a mount namespace: ") + std::strerror(errno);
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(where, where, nullptr, MS_BIND, nullptr) != 0) {
            reason_ = std::string("cannot bind-mount the folder: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        if (::mount(nullptr, where, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            reason_ = std::string("cannot make the mount read-only: ") + std::strerror(errno);
        }
    }
    ~ReadOnlyFolder() {
        if (chmodded_) std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool ok() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }

  private:
    std::filesystem::path dir_;
    std::string reason_;
    bool chmodded_ = false;
    bool mounted_ = false;
};
#endif

}  // namespace pictorelle::testing
