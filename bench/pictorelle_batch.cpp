// pictorelle-batch: the conversion run without the window, for benchmarks and acceptance checks.
// It lists the given files as the program's image list would and converts them with the same
// run loop.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/common/constants.h"
#include "core/common/format.h"
#include "core/common/thread_pool.h"
#include "core/convert/batch.h"
#include "core/convert/encode.h"
#include "core/convert/estimate.h"
#include "core/convert/naming.h"
#include "core/convert/safe_write.h"
#include "core/intake/image_list.h"
#include "core/intake/image_loader.h"
#include "core/intake/paths.h"
#include "core/stamp/render.h"
#include "core/stamp/stamp_settings.h"

namespace {

// The defaults in this text are typed by hand: 85 repeats WEBP_QUALITY_DEFAULT and 1200 repeats
// MAX_LONG_EDGE, so a change to either constant has to be made here too.
constexpr const char* USAGE =
    "usage: pictorelle-batch --out DIR --title TEXT [--quality N] [--long-edge N] "
    "[--keep-metadata] [--jobs N] [stamp options] FILE...\n"
    "  --quality N     WebP quality 1-100 (default 85)\n"
    "  --long-edge N   long-edge limit in pixels, 0 keeps the size (default 1200)\n"
    "  --keep-metadata carry ICC profile, XMP and EXIF (without orientation or thumbnail)\n"
    "                  into the output\n"
    "  --jobs N        images converted at once, 0 = one per processor (default 0)\n"
    "  --estimate      before the run, print the window's first size estimate (three\n"
    "                  samples) and its refined one, and after it how far each was off\n"
    "  --stamp-text TEXT        text stamp (at most 32 characters)\n"
    "  --stamp-logo FILE        logo stamp (BMP, HEIC, JPEG, PNG or WebP)\n"
    "  --stamp-position CELL    text cell 0-35, row by row from the top left (default 35)\n"
    "  --stamp-logo-position CELL  logo cell 0-35 (default 0)\n"
    "  --stamp-size KEY         text size: small, medium, large, xlarge (default medium)\n"
    "  --stamp-logo-size KEY    logo size: small, medium, large (default medium)\n"
    "  --stamp-opacity N        opacity of both stamps, 10-100 (default 100)\n"
    "  --stamp-color KEY        black, white, gray, navy, blue, brown, red, orange, pink,\n"
    "                           purple, deep_green, green, lime, yellow, burgundy (default white)\n"
    "  --stamp-font KEY         meiryo, yugothic, msgothic, msmincho, uddigital (default "
    "yugothic)\n";

// Returns the exit status so that main can report and leave in one statement. Status 2 stands for
// a command line that cannot be used; 1 is kept for an unusable output folder or a run in which no
// image finished.
int usage_error(const std::string& message) {
    std::cerr << "pictorelle-batch: " << message << "\n" << USAGE;
    return 2;
}

// Accepts the text only if stol consumed all of it: "85" passes, while "85x" stops after two of
// three characters and is refused. The range is checked on the long, before the cast to int can
// cut anything off, and `value` is written only on success, so a caller's default survives a
// refusal.
bool parse_int(const std::string& text, int low, int high, int& value) {
    try {
        std::size_t used = 0;
        long parsed = std::stol(text, &used);
        if (used != text.size() || parsed < low || parsed > high) return false;
        value = static_cast<int>(parsed);
        return true;
    } catch (const std::exception&) {
        // stol throws when the text has no digits ("abc") and when the number does not fit a long;
        // both count as an ordinary refusal.
        return false;
    }
}

}  // namespace

// Parses the whole command line before touching the disk, then checks title and folder, lists the
// files, settles the stamp, optionally estimates, runs the batch and reports. The order matters:
// the estimates and the run share one PrepSettings, which must be complete, stamp hook included,
// before either starts.
int main(int argc, char** argv) {
    using namespace pictorelle;
    std::string out_dir;
    std::string title;
    // Kept apart from the text so that a title given as empty is not reported as a missing option;
    // it goes on to the check of the sanitized name instead.
    bool have_title = false;
    int quality = WEBP_QUALITY_DEFAULT;
    int long_edge = MAX_LONG_EDGE;
    int jobs = 0;
    bool keep_metadata = false;
    bool with_estimate = false;
    std::vector<std::string> given;
    StampSettings stamp;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as the option's value and moves `i` past it, so the loop does
        // not see it again. Whatever follows is taken, even if it begins with dashes; null means
        // the command line ended. The lambda ignores its own argument.
        auto value = [&](const char*) -> const char* {
            if (i + 1 >= argc) return nullptr;
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            return 0;
        } else if (arg == "--out") {
            const char* v = value("--out");
            if (!v) return usage_error("--out needs a folder");
            out_dir = v;
        } else if (arg == "--title") {
            const char* v = value("--title");
            if (!v) return usage_error("--title needs a text");
            title = v;
            have_title = true;
        } else if (arg == "--quality") {
            const char* v = value("--quality");
            // The null test has to come first: parse_int takes a std::string, which must not be
            // built from a null pointer. The other numeric options rely on the same order.
            if (!v || !parse_int(v, 1, 100, quality)) {
                return usage_error("--quality needs a number from 1 to 100");
            }
        } else if (arg == "--long-edge") {
            const char* v = value("--long-edge");
            if (!v || !parse_int(v, 0, 1000000, long_edge)) {
                return usage_error("--long-edge needs a number of pixels (0 keeps the size)");
            }
        } else if (arg == "--jobs") {
            const char* v = value("--jobs");
            if (!v || !parse_int(v, 0, 256, jobs)) {
                return usage_error("--jobs needs a number from 0 to 256");
            }
        } else if (arg == "--keep-metadata") {
            keep_metadata = true;
        } else if (arg == "--estimate") {
            with_estimate = true;
        } else if (arg == "--stamp-text") {
            const char* v = value(arg.c_str());
            if (!v) return usage_error("--stamp-text needs a text");
            // Trimming comes first, so the length limit is applied to the trimmed text.
            stamp.stamp_text = limit_stamp_text(trim_stamp_text(v));
            stamp.stamp_text_enabled = true;
        } else if (arg == "--stamp-logo") {
            const char* v = value(arg.c_str());
            if (!v) return usage_error("--stamp-logo needs a file");
            stamp.stamp_logo_path = v;
            stamp.stamp_logo_enabled = true;
        } else if (arg == "--stamp-position" || arg == "--stamp-logo-position") {
            const char* v = value(arg.c_str());
            int cell = 0;
            // The accepted range follows STAMP_GRID_COUNT, but the message and USAGE spell out 35,
            // so they must be edited along with the grid. The opacity option has the same split
            // between its constants and its texts.
            if (!v || !parse_int(v, 0, STAMP_GRID_COUNT - 1, cell)) {
                return usage_error(arg + " needs a cell from 0 to 35");
            }
            move_stamp_position(stamp, arg == "--stamp-position" ? "text" : "logo",
                                stamp_normalized_position_from_index(cell).x,
                                stamp_normalized_position_from_index(cell).y);
        } else if (arg == "--stamp-size" || arg == "--stamp-logo-size") {
            const char* v = value(arg.c_str());
            const bool text = arg == "--stamp-size";
            if (!v || !(text ? is_text_size_key(v) : is_logo_size_key(v))) {
                return usage_error(arg + (text ? " needs small, medium, large or xlarge"
                                               : " needs small, medium or large"));
            }
            (text ? stamp.stamp_size_key : stamp.logo_size_key) = v;
        } else if (arg == "--stamp-opacity") {
            const char* v = value(arg.c_str());
            if (!v || !parse_int(v, STAMP_OPACITY_MIN, STAMP_OPACITY_MAX, stamp.stamp_opacity)) {
                return usage_error("--stamp-opacity needs a number from 10 to 100");
            }
        } else if (arg == "--stamp-color") {
            const char* v = value(arg.c_str());
            if (!v || !is_text_color_key(v)) return usage_error("--stamp-color needs a colour key");
            stamp.stamp_text_color = v;
        } else if (arg == "--stamp-font") {
            const char* v = value(arg.c_str());
            if (!v || !is_font_key(v)) return usage_error("--stamp-font needs a font key");
            stamp.stamp_font_key = v;
        } else if (arg == "--") {
            // Everything after a bare "--" is a file, which allows names that begin with two
            // dashes. The inner loop runs `i` up to argc, and that ends the outer loop as well.
            for (++i; i < argc; ++i) given.emplace_back(argv[i]);
        } else if (arg.rfind("--", 0) == 0) {
            // Only a double dash marks an unknown option. An argument with a single dash, other
            // than -h, falls through and is taken as a file name.
            return usage_error("unknown option " + arg);
        } else {
            given.push_back(arg);
        }
    }
    if (out_dir.empty()) return usage_error("--out is required");
    if (!have_title) return usage_error("--title is required");
    if (given.empty()) return usage_error("no image files given");

    // Sanitizing can leave nothing of a title that was not empty, so the result is tested, not the
    // input.
    const std::string base = sanitize_title(title);
    if (base.empty()) {
        std::cerr << "出力ファイル名が未入力です: 変換前に出力ファイル名を入力してください。\n";
        return 2;
    }
    // The tests short-circuit from left to right: the folder is created first, and
    // output_folder_problem is asked only about a path that exists and is not a file. Doing this
    // before listing means a bad folder costs no image work.
    if (!safe_mkdir(out_dir) || !safe_path_exists(out_dir) || safe_path_is_file(out_dir) ||
        !output_folder_problem(out_dir).empty()) {
        std::cerr
            << "出力先エラー: 出力先フォルダを作成または利用できません。設定を確認してください。\n";
        return 1;
    }

    // libvips has to be initialised before its operations are used, so this precedes the logo, the
    // estimates, the run and the vips_concurrency_set call.
    ensure_vips_started();
    AddFilesOutcome listed = plan_add_files({}, given);
    // Unlike the window's boxes, which name three files, a log names every file left out.
    for (const RefusedFile& refused : listed.refused) std::cerr << refusal_line(refused);
    // Only a notice: unlike a dialog, it asks nothing and the run goes on.
    if (needs_many_images_warning(listed.files.size())) {
        std::cerr << MANY_IMAGES_TITLE << ": " << many_images_message(listed.files.size()) << "\n";
    }

    // Must follow the option loop, which sets the text and logo flags one by one, and precede
    // stamp_would_draw and stamp_hook_for, which are given the same settings.
    recompute_stamp_switches(stamp);
    if (stamp.stamp_logo_enabled && !shared_stamp_logo_cache().load(stamp.stamp_logo_path)) {
        std::cerr << "pictorelle-batch: the logo cannot be used and is left out: "
                  << stamp.stamp_logo_path << "\n";
    }

    PrepSettings settings;
    settings.resize_long_edge = long_edge;
    settings.keep_metadata = keep_metadata;
    settings.stamp_effective = stamp_would_draw(stamp);
    settings.stamp = stamp_hook_for(stamp);
    // Both stay empty without --estimate and also when no figure could be worked out, so the
    // comparison at the end tests each one separately.
    std::optional<SizeEstimate> first_figure;
    std::optional<RefinedEstimate> refined_figure;
    if (with_estimate) {
        const auto estimate_started = std::chrono::steady_clock::now();
        // The estimates encode with WEBP_METHOD_ESTIMATE while the run passes method 6, so the
        // deviation printed at the end includes any size difference between the two methods.
        first_figure = compute_size_estimate(
            listed.files, [&](const std::string& path) -> std::optional<std::int64_t> {
                return static_cast<std::int64_t>(
                    encoded_size_in_memory(path, settings, quality, WEBP_METHOD_ESTIMATE));
            });
        std::cout << "first estimate:\n" << size_estimate_text(quality, first_figure) << "\n";
        const EstimatePlan plan = plan_refined_estimate(listed.files);
        std::vector<SampleResult> results(plan.files.size());
        // `order` holds indices into plan.files and only decides which sample is measured when.
        // Each result goes into the slot of its file, because refine_size_estimate receives plan
        // and results side by side.
        for (std::size_t i : plan.order) {
            try {
                results[i] = {SampleResult::State::measured,
                              expected_output_bytes(plan.files[i], settings, quality,
                                                    WEBP_METHOD_ESTIMATE)};
            } catch (const std::exception&) {
                // A sample that throws is recorded as failed, so one bad file does not end the
                // program and its 0 is marked as no measurement.
                results[i] = {SampleResult::State::failed, 0};
            }
        }
        refined_figure = refine_size_estimate(plan, results);
        std::cout << "refined estimate:\n"
                  << (refined_figure ? format_refined_estimate(quality, *refined_figure)
                                     : SIZE_ESTIMATE_UNAVAILABLE_TEXT)
                  << "\n";
        std::printf("estimates took %.2f s on one thread\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                  estimate_started)
                        .count());
    }

    // Started after the estimates, so the rate below covers the conversion alone.
    const auto started = std::chrono::steady_clock::now();
    // The run asks for settings by path; here each path gets a copy of the same ones. The lambda
    // holds a reference, so `settings` must stay alive and unchanged until the run returns.
    const auto same_settings = [&settings](const std::string&) { return settings; };
    const int workers = jobs > 0 ? jobs : default_worker_count();
    // Each worker converts one image at a time; libvips's own threads on top would only
    // compete with the other workers.
    if (workers > 1) vips_concurrency_set(1);
    // With one worker the plain loop is used and libvips keeps its own threading, so --jobs 1 does
    // not mean a single busy thread.
    BatchResult result =
        workers == 1
            ? run_batch(listed.files, {base, out_dir, quality, 6}, same_settings)
            : run_batch_parallel(listed.files, {base, out_dir, quality, 6}, same_settings, workers);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    for (const std::string& line : result_summary_lines(result.counters)) {
        std::cout << line << "\n";
    }
    // Counts the listed files, including those that fail during the run. For example, 300 listed
    // files in 60 seconds give 5.00 images/s.
    const std::size_t count = listed.files.size();
    char rate[128];
    std::snprintf(rate, sizeof rate, "%zu images in %.2f s: %.2f images/s", count, seconds,
                  seconds > 0 ? static_cast<double>(count) / seconds : 0.0);
    std::cout << rate << "\n";
    if (with_estimate) {
        // Prints the signed deviation from the bytes written: an estimate of 1,100,000 against
        // 1,000,000 gives +10.0%. If nothing was written, 0.0 is shown to avoid dividing by zero.
        const auto off = [&](const char* name, std::int64_t figure) {
            std::printf("%s: %s against %s written (%+.1f%%)\n", name, format_size(figure).c_str(),
                        format_size(result.counters.output_bytes).c_str(),
                        result.counters.output_bytes > 0
                            ? 100.0 * static_cast<double>(figure - result.counters.output_bytes) /
                                  static_cast<double>(result.counters.output_bytes)
                            : 0.0);
        };
        if (first_figure) off("first estimate", first_figure->estimated_bytes);
        if (refined_figure) off("refined estimate", refined_figure->estimate.estimated_bytes);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in units of 1024 bytes, hence the factor: 524288 becomes "512.0 MB".
    // The peak is that of the whole process, estimates included.
    std::cout << "peak memory: " << format_size(static_cast<std::int64_t>(usage.ru_maxrss) * 1024)
              << "\n";
    // One finished image is enough for status 0, so a script that needs all of them must read the
    // summary lines.
    return result.counters.finished > 0 ? 0 : 1;
}
