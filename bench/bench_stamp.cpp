// What stamps add to a conversion: one 4000 x 3000 output (no long-edge limit) prepared and
// encoded as the batch run does, with and without a text and a logo stamp, and the stamp stage
// alone. Set PICTORELLE_BENCH_PHOTO to a photo to use it instead of a generated image.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vips/vips8>

#include "core/convert/batch.h"
#include "core/convert/prepare.h"
#include "core/intake/image_loader.h"
#include "core/stamp/render.h"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "pictorelle-bench-stamp";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

std::string photo() {
    static const std::string path = [] {
        pictorelle::ensure_vips_started();
        if (const char* given = std::getenv("PICTORELLE_BENCH_PHOTO"); given && *given) {
            return std::string(given);
        }
        const fs::path p = scratch() / "photo-4000x3000.jpg";
        if (!fs::exists(p)) {
            vips::VImage noise =
                vips::VImage::gaussnoise(4000, 3000, vips::VImage::option()->set("sigma", 40.0));
            vips::VImage xy = vips::VImage::xyz(4000, 3000);
            (noise + xy[0] / 20 + xy[1] / 15)
                .bandjoin({noise * 0.5 + 90, xy[1] / 14 + 20})
                .cast(VIPS_FORMAT_UCHAR)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                .jpegsave(p.string().c_str(), vips::VImage::option()->set("Q", 90));
        }
        return p.string();
    }();
    return path;
}

// A round badge with soft edges: a logo with real alpha.
std::string logo() {
    const fs::path p = scratch() / "logo.png";
    if (!fs::exists(p)) {
        vips::VImage xy = vips::VImage::xyz(600, 400) - std::vector<double>{300, 200};
        vips::VImage d = (xy[0] * xy[0] + xy[1] * xy[1]).pow(0.5);
        vips::VImage alpha = (190 - d).linear(3.0, 0.0);
        (vips::VImage::black(600, 400, vips::VImage::option()->set("bands", 3)) +
         std::vector<double>{30, 110, 220})
            .bandjoin(alpha)
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .pngsave(p.string().c_str());
    }
    return p.string();
}

pictorelle::StampSettings stamps() {
    pictorelle::StampSettings s;
    s.stamp_text_enabled = true;
    s.stamp_logo_enabled = true;
    pictorelle::recompute_stamp_switches(s);
    s.stamp_text = "札幌 2026 ©";
    s.stamp_logo_path = logo();
    return s;
}

pictorelle::PrepSettings full_size(bool stamped) {
    pictorelle::PrepSettings settings;
    settings.resize_long_edge = 0;
    if (stamped) {
        settings.stamp_effective = true;
        settings.stamp = pictorelle::stamp_hook_for(stamps());
    }
    return settings;
}

void BM_ConvertFullSize(benchmark::State& state) {
    const bool stamped = state.range(0) != 0;
    const auto settings = full_size(stamped);
    const std::string path = photo();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pictorelle::encoded_size_in_memory(path, settings, 85, 6));
    }
    state.SetLabel(stamped ? "text and logo" : "no stamp");
}
BENCHMARK(BM_ConvertFullSize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4);

// The stamp stage alone on a decoded 4000 x 3000 image: layout, text, logo, compositing.
void BM_StampStageOnly(benchmark::State& state) {
    const vips::VImage image = pictorelle::load_source_image(photo(), 0).copy_memory();
    const pictorelle::StampSettings s = stamps();
    for (auto _ : state) {
        const vips::VImage out = pictorelle::apply_stamp_to_image(image, s);
        benchmark::DoNotOptimize(out.copy_memory());
    }
}
BENCHMARK(BM_StampStageOnly)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
