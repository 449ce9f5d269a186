// Benchmarks of the image pipeline. Real photos come from PICTORELLE_BENCH_PHOTOS (a folder of
// JPEGs, e.g. made by scripts/make-sample-photos.sh); without it, 12-megapixel test images are
// generated once into a temporary folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <vips/vips8>

#include "core/common/thread_pool.h"
#include "core/convert/batch.h"
#include "core/convert/estimate.h"
#include "core/intake/image_loader.h"
#include "core/intake/image_probe.h"
#include "core/intake/integrity.h"
#include "core/intake/source_file.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> generated_photos() {
    const fs::path dir = fs::temp_directory_path() / "pictorelle-bench-photos";
    fs::create_directories(dir);
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        const fs::path p = dir / ("gen-" + std::to_string(i) + ".jpg");
        if (!fs::exists(p)) {
            // Noise plus gradients: closer to a photo's entropy than a flat image.
            vips::VImage noise =
                vips::VImage::gaussnoise(4000, 3000, vips::VImage::option()->set("sigma", 40.0));
            vips::VImage xy = vips::VImage::xyz(4000, 3000);
            vips::VImage img = (noise + xy[0] / 20 + xy[1] / 15 + i * 10)
                                   .bandjoin({noise * 0.5 + 90, xy[1] / 14 + 20});
            img.cast(VIPS_FORMAT_UCHAR)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                .jpegsave(p.string().c_str(), vips::VImage::option()->set("Q", 90));
        }
        paths.push_back(p.string());
    }
    return paths;
}

std::vector<std::string> photos() {
    static std::vector<std::string> list = [] {
        pictorelle::ensure_vips_started();
        std::vector<std::string> found;
        if (const char* dir = std::getenv("PICTORELLE_BENCH_PHOTOS")) {
            for (const auto& e : fs::directory_iterator(dir)) {
                if (e.path().extension() == ".jpg") found.push_back(e.path().string());
            }
            std::sort(found.begin(), found.end());
        }
        return found.empty() ? generated_photos() : found;
    }();
    return list;
}

// One size estimate as the window computes it: three samples, method 4, long edge 1200.
void BM_SizeEstimateThreePhotos(benchmark::State& state) {
    const auto all = photos();
    std::vector<std::string> three(all.begin(), all.begin() + std::min<std::size_t>(3, all.size()));
    pictorelle::PrepSettings settings;
    for (auto _ : state) {
        const std::string text =
            pictorelle::size_estimate_text(three, 85, [&](const std::string& path) {
                return std::optional<std::int64_t>(
                    pictorelle::encoded_size_in_memory(path, settings, 85, 4));
            });
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(three.size()));
}
BENCHMARK(BM_SizeEstimateThreePhotos)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same estimate with the samples encoded side by side, as the window now does it: wall time
// from the request to the result on a pool of one worker per processor.
void BM_SizeEstimateThreePhotosParallel(benchmark::State& state) {
    const auto all = photos();
    std::vector<std::string> three(all.begin(), all.begin() + std::min<std::size_t>(3, all.size()));
    pictorelle::PrepSettings settings;
    pictorelle::ThreadPool pool;
    for (auto _ : state) {
        std::optional<pictorelle::SizeEstimate> result;
        pictorelle::start_size_estimate(
            pool, three,
            [&](const std::string& path) {
                return std::optional<std::int64_t>(
                    pictorelle::encoded_size_in_memory(path, settings, 85, 4));
            },
            [&](std::optional<pictorelle::SizeEstimate> estimate) { result = estimate; });
        pool.wait_idle();
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(three.size()));
}
BENCHMARK(BM_SizeEstimateThreePhotosParallel)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Prepare and encode one photo as the batch run does (method 6), in memory.
void BM_ConvertOnePhoto(benchmark::State& state) {
    const auto all = photos();
    pictorelle::PrepSettings settings;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            pictorelle::encoded_size_in_memory(all[i++ % all.size()], settings, 85, 6));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertOnePhoto)->Unit(benchmark::kMillisecond)->Iterations(6);

// Listing 300 photos: header, size and the structure walk of every whole file, as add_files
// inspects them (the files are read from the page cache after the first round).
void BM_InspectThreeHundredPhotos(benchmark::State& state) {
    const auto all = photos();
    for (auto _ : state) {
        int readable = 0;
        for (int i = 0; i < 300; ++i) {
            readable +=
                pictorelle::inspect_image_file(all[static_cast<std::size_t>(i) % all.size()])
                    .readable;
        }
        if (readable != 300) state.SkipWithError("a photo was judged unreadable");
    }
    state.SetItemsProcessed(state.iterations() * 300);
}
BENCHMARK(BM_InspectThreeHundredPhotos)->Unit(benchmark::kMillisecond)->Iterations(5);

// The structure walk alone over 300 photos already in memory.
void BM_StructureCheckThreeHundredPhotos(benchmark::State& state) {
    const auto all = photos();
    std::vector<std::string> bytes;
    for (const std::string& path : all) bytes.push_back(pictorelle::SourceFile(path).read_all());
    std::int64_t total = 0;
    for (auto _ : state) {
        for (int i = 0; i < 300; ++i) {
            const std::string& file = bytes[static_cast<std::size_t>(i) % bytes.size()];
            benchmark::DoNotOptimize(
                pictorelle::structure_problem(file, pictorelle::ImageFormat::Jpeg));
            total += static_cast<std::int64_t>(file.size());
        }
    }
    state.SetBytesProcessed(total);
    state.SetItemsProcessed(state.iterations() * 300);
}
BENCHMARK(BM_StructureCheckThreeHundredPhotos)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
