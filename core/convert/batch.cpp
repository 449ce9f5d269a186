#include "core/convert/batch.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "core/convert/encode.h"
#include "core/convert/prepare.h"
#include "core/convert/safe_write.h"
#include "core/intake/paths.h"

namespace pictorelle {

namespace {

OutputChanges changes_of(const PrepSettings& settings, int quality) {
    OutputChanges changes;
    changes.quality = quality;
    changes.resize_long_edge = settings.resize_long_edge;
    changes.stamp_effective = settings.stamp_effective;
    changes.rotation = settings.rotation;
    changes.has_crop = settings.crop.has_value() || settings.frozen_output != nullptr;
    return changes;
}

std::int64_t source_size(const std::string& source) {
    std::error_code ec;
    auto size = std::filesystem::file_size(fs_path(source), ec);
    if (ec) throw std::runtime_error("ファイルサイズを取得できません: " + source);
    return static_cast<std::int64_t>(size);
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // C1 controls (NEL among them) in UTF-8.
            const auto d = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += HEX[d >> 4];
            out += HEX[d & 15];
        } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            // Unicode line and paragraph separators.
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string failure_line(const std::string& source, const std::string& error) {
    // A file name may hold a line break; escaped, it can never pass for a line of its own.
    return "[FAILED] " + escape_control_characters(source) + ": " +
           escape_control_characters(error) + "\n";
}

void print_failure_line(const std::string& source, const std::string& error) {
    const std::string line = failure_line(source, error);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

BatchResult run_batch(std::vector<std::string> files, const BatchOptions& options,
                      const PrepSettingsProvider& settings_for, const BatchProgress& on_progress,
                      const BatchFailure& on_failure) {
    BatchResult result;
    RunCounters& c = result.counters;
    const int total = static_cast<int>(files.size());
    const std::string base = output_base_name(options.base_name, total);
    // What an interrupted earlier run left in this folder goes now; nothing else ever removes it.
    remove_stale_temp_files(options.folder);
    // A folder that takes no file fails every image; found now, before any image is decoded.
    const std::string folder_problem = output_folder_problem(options.folder);
    for (int i = 1; i <= total; ++i) {
        const std::string& source = files[static_cast<std::size_t>(i - 1)];
        if (on_progress) on_progress(i - 1, total);
        try {
            if (!folder_problem.empty()) throw std::runtime_error(folder_problem);
            PrepSettings settings = settings_for ? settings_for(source) : PrepSettings{};
            OutputAction action = classify_output_action(source, base, i, total, options.folder,
                                                         changes_of(settings, options.quality));
            if (action.action == "skip") {
                ++c.skipped;
                ++c.finished;
            } else if (action.action == "rename") {
                // A copy counts as a success only when the file is a picture a browser can show;
                // a damaged one fails like any unreadable source.
                verify_source_decodes(source);
                std::int64_t in = source_size(source);
                WrittenFile out = copy_to_new_file(source, options.folder, action.desired_name);
                result.written.push_back(out.path);
                ++c.copied;
                ++c.finished;
                c.source_bytes += in;
                c.output_bytes += static_cast<std::int64_t>(out.bytes);
            } else {
                vips::VImage image = prepare_image_for_output(source, settings);
                std::int64_t in = source_size(source);
                std::string bytes =
                    encode_webp(image, webp_save_params(source, options.quality, options.method,
                                                        settings.keep_metadata));
                WrittenFile out = write_new_file(options.folder, action.desired_name, bytes);
                result.written.push_back(out.path);
                ++(action.action == "process" ? c.processed : c.converted);
                ++c.finished;
                c.source_bytes += in;
                c.output_bytes += static_cast<std::int64_t>(out.bytes);
            }
        } catch (const SourceLoadError& e) {
            // The user sees which image; the log line also says why the decoder refused it.
            ++c.failed;
            if (on_failure) on_failure(source, std::string(e.what()) + " (" + e.cause() + ")");
        } catch (const std::exception& e) {
            ++c.failed;
            if (on_failure) on_failure(source, e.what());
        } catch (...) {
            ++c.failed;
            if (on_failure) on_failure(source, "unknown error");
        }
        if (on_progress) on_progress(i, total);
    }
    return result;
}

std::size_t encoded_size_in_memory(const std::string& source, const PrepSettings& settings,
                                   int quality, int method) {
    vips::VImage image = prepare_image_for_output(source, settings);
    return encode_webp(image, webp_save_params(source, quality, method, settings.keep_metadata))
        .size();
}

}  // namespace pictorelle
