/*
 * Holds the fixed names, window sizes, file suffixes, warning thresholds and conversion defaults
 * as compile-time constants that any source can include without a second definition.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pictorelle {

inline constexpr std::string_view APP_TITLE = "Pictorelle";
inline constexpr std::string_view APP_VERSION = "Ver.1.0";
inline constexpr std::string_view APP_ID = "Orvelline.Quorvane";
inline constexpr std::string_view SETTINGS_ORG = "Orvelline";
inline constexpr std::string_view SETTINGS_APP = "Quorvane";

inline constexpr int DEFAULT_WINDOW_WIDTH = 2580;
inline constexpr int DEFAULT_WINDOW_HEIGHT = 1783;
inline constexpr int MIN_WINDOW_WIDTH = 1200;
inline constexpr int MIN_WINDOW_HEIGHT = 760;
inline constexpr int INPUT_SLOT_COUNT = 2;

inline constexpr std::array<std::string_view, 6> SUPPORTED_IMAGE_SUFFIXES = {
    ".bmp", ".heic", ".jpeg", ".jpg", ".png", ".webp"};
// Repeats the suffixes above as one string; a new format has to be added to both.
inline constexpr std::string_view IMAGE_FILE_DIALOG_FILTER =
    "Images (*.bmp *.heic *.jpeg *.jpg *.png *.webp)";

inline constexpr int MAX_BATCH_WARNING_COUNT = 300;
// Reached, for example, by an image of 8000 x 5000 pixels.
inline constexpr std::int64_t LARGE_IMAGE_PIXELS_WARNING = 40000000;
inline constexpr std::int64_t LARGE_IMAGE_FILESIZE_WARNING = 83886080;  // 80 MiB

inline constexpr int WEBP_QUALITY_DEFAULT = 85;
// The batch tool starts from this limit; there, 0 turns the limit off.
inline constexpr int MAX_LONG_EDGE = 1200;
inline constexpr bool NO_UPSCALE = true;
inline constexpr int EXIF_ORIENTATION_TAG = 274;

}  // namespace pictorelle
