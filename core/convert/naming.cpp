#include "core/convert/naming.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/common/constants.h"
#include "core/common/format.h"
#include "core/common/unicode_text.h"
#include "core/intake/image_probe.h"
#include "core/intake/paths.h"
#include "core/intake/source_file.h"

namespace pictorelle {

namespace {

// Unicode white space as a string trim understands it: the separators (U+3000 among them) and
// the ASCII and C1 control characters that count as space.
bool is_trim_space(char32_t c) {
    return is_unicode_space(c) || (c >= 0x1C && c <= 0x1F) || c == 0x85;
}

// Code points of UTF-8 text; a stray or malformed byte is not a character of the title.
std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || static_cast<std::size_t>(end - p) < length) {
            ++p;
            continue;
        }
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = true;
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) valid = false;
            c = (c << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters either.
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!valid || c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            ++p;
            continue;
        }
        out.push_back(c);
        p += length;
    }
    return out;
}

std::size_t utf8_length(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

void append_utf8(std::string& out, char32_t c) {
    const std::size_t length = utf8_length(c);
    if (length == 1) {
        out.push_back(static_cast<char>(c));
        return;
    }
    static constexpr unsigned char lead_bits[] = {0, 0, 0xC0, 0xE0, 0xF0};
    char buf[4];
    for (std::size_t i = length - 1; i > 0; --i) {
        buf[i] = static_cast<char>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    buf[0] = static_cast<char>(lead_bits[length] | c);
    out.append(buf, length);
}

bool entry_exists(const std::filesystem::path& path) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(path, ec);
    if (ec) return false;  // an error while testing counts as free
    return status.type() != std::filesystem::file_type::not_found;
}

std::string numbered(const std::string& name, int k) {
    auto dot = name.rfind('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    char num[16];
    std::snprintf(num, sizeof num, "-%03d", k);
    return stem + num + ext;
}

// The first free name of `name`, `name` numbered 1..9999; empty when all are taken.
std::string first_free(const std::filesystem::path& folder, const std::string& name) {
    if (!entry_exists(folder / fs_path(name))) return path_text(folder / fs_path(name));
    for (int k = 1; k < 10000; ++k) {
        auto candidate = folder / fs_path(numbered(name, k));
        if (!entry_exists(candidate)) return path_text(candidate);
    }
    return {};
}

// Names Windows gives to devices in every folder; "CON.webp" opens the console, not a file.
bool is_windows_device_name(const std::string& name) {
    std::string upper;
    for (char c : name)
        upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    if (upper.rfind("COM", 0) != 0 && upper.rfind("LPT", 0) != 0) return false;
    const std::string digit = upper.substr(3);
    // 1 to 9, and the superscript digits one, two and three, which Windows treats the same way.
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\u00B9" ||
           digit == "\u00B2" || digit == "\u00B3";
}

// A result that grew by less than 0.05 % still shows its minus sign ("-0.0"): the file got larger.
std::string percent_one_decimal(double value) {
    return format_fixed1(value);
}

}  // namespace

std::string sanitize_title(std::string_view title) {
    std::vector<char32_t> chars = decode_utf8(title);
    std::size_t begin = 0;
    std::size_t end = chars.size();
    while (begin < end && is_trim_space(chars[begin])) ++begin;
    while (end > begin && is_trim_space(chars[end - 1])) --end;

    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        char32_t c = chars[i];
        if (c == ' ' || c == '/' || c == '\\' || c == '.' || c == ',' || c == '-') {
            if (out.empty() || out.back() != '-') out.push_back('-');
        } else if (c == '_' || is_unicode_letter_or_digit(c)) {
            append_utf8(out, c);
        }
    }
    std::size_t first = out.find_first_not_of("-_");
    if (first == std::string::npos) return {};
    std::size_t last = out.find_last_not_of("-_");
    return out.substr(first, last - first + 1);
}

std::string output_base_name(std::string_view base, int total, PathStyle style) {
    // The longest suffix a run appends: "-{index}" (at least three digits, more from the
    // thousandth image on), the collision number "-9999" and ".webp".
    std::size_t index_digits = std::max<std::size_t>(3, std::to_string(std::max(total, 1)).size());
    std::size_t suffix = (total > 1 ? 1 + index_digits : 0) + 5 + 5;
    std::size_t budget = MAX_FILE_NAME_UNITS - suffix;

    std::string out;
    std::size_t used = 0;
    for (char32_t c : decode_utf8(base)) {
        std::size_t units = style == PathStyle::Windows ? (c > 0xFFFF ? 2 : 1) : utf8_length(c);
        if (used + units > budget) break;
        used += units;
        append_utf8(out, c);
    }
    if (style == PathStyle::Windows && is_windows_device_name(out)) out += "_";
    return out;
}

std::string desired_output_name(std::string_view base, int index, int total) {
    if (total == 1) return std::string(base) + ".webp";
    char num[16];
    std::snprintf(num, sizeof num, "-%03d", index);
    return std::string(base) + num + ".webp";
}

std::string time_of_day_text() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

std::string next_output_path(const std::string& folder, const std::string& name,
                             const std::function<std::string()>& time_text) {
    auto dir = fs_path(folder);
    std::string found = first_free(dir, name);
    if (!found.empty()) return found;
    // Every numbered name is taken: the time-of-day name, which must not replace a file either.
    found = first_free(dir, time_text() + ".webp");
    if (!found.empty()) return found;
    throw std::runtime_error("出力ファイル名の空きがありません: " + name);
}

bool webp_needs_reencode(const std::string& source, const OutputChanges& changes) {
    if (lower_suffix(source) != ".webp") return true;
    if (changes.resize_long_edge > 0) return true;
    if (changes.stamp_effective) return true;
    if (changes.rotation % 360 != 0) return true;
    if (changes.has_crop) return true;
    return changes.quality != WEBP_QUALITY_DEFAULT;
}

namespace {

bool is_webp_content(const std::string& source) {
    return lower_suffix(source) == ".webp" && sniff_image_format(source) == ImageFormat::Webp;
}

}  // namespace

bool webp_taken_as_is(const std::string& source, const OutputChanges& changes) {
    return is_webp_content(source) && !webp_needs_reencode(source, changes);
}

OutputAction classify_output_action(const std::string& source, std::string_view base, int index,
                                    int total, const std::string& folder,
                                    const OutputChanges& changes) {
    OutputAction out;
    out.desired_name = desired_output_name(base, index, total);
    std::string desired_path = path_text(fs_path(folder) / fs_path(out.desired_name));
    // Only WebP content may be copied: whatever its name, any other file is converted, so that
    // every output really is a WebP file.
    if (!is_webp_content(source)) {
        out.action = "convert";
    } else if (webp_needs_reencode(source, changes)) {
        out.action = "process";
    } else if (same_existing_file(source, desired_path)) {
        // Equal path texts are not enough: "out/link/../t.webp" is another file when "link"
        // leads elsewhere, and skipping it would write nothing for that image.
        out.action = "skip";
        out.destination = desired_path;
        return out;
    } else {
        out.action = "rename";
    }
    out.destination = next_output_path(folder, out.desired_name);
    return out;
}

std::vector<std::string> compression_summary(std::int64_t source_bytes, std::int64_t output_bytes) {
    if (source_bytes <= 0) return {"圧縮率: 元サイズ不明"};
    double reduction =
        100.0 - static_cast<double>(output_bytes) / static_cast<double>(source_bytes) * 100.0;
    return {"容量: " + format_size(source_bytes) + " → " + format_size(output_bytes),
            "削減 " + percent_one_decimal(reduction) + "%"};
}

std::vector<std::string> result_summary_lines(const RunCounters& c) {
    std::vector<std::string> lines;
    if (c.finished == 0) lines.push_back("処理できませんでした。");

    std::string parts;
    auto add = [&parts](const char* label, int count, bool always) {
        if (count == 0 && !always) return;
        if (!parts.empty()) parts += " / ";
        parts += std::string(label) + " " + std::to_string(count) + "枚";
    };
    add("変換", c.converted, false);
    add("加工保存", c.processed, false);
    add("リネーム成功", c.copied, false);
    add("スキップ", c.skipped, false);
    add("失敗", c.failed, true);
    lines.push_back("変換結果: " + parts);

    int written = c.converted + c.processed + c.copied;
    if (written > 0) {
        for (auto& line : compression_summary(c.source_bytes, c.output_bytes)) {
            lines.push_back(line);
        }
    } else if (c.skipped > 0) {
        lines.push_back("容量: 変更なし（スキップ）");
    } else {
        lines.push_back("容量: 計算不可（変換成功なし）");
    }
    return lines;
}

}  // namespace pictorelle
