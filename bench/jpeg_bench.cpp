// CImage::ReadFile of a 1000 x 1500 colour JPEG against libjpeg driven
// directly with the same settings (128 colours, two passes, Floyd-Steinberg,
// rows copied into a new buffer). Repetitions are interleaved so that both
// sides see the same load; the last lines give the ratios of the best times.
#include "image/image.h"
#include "bench/benchreport.h"
#include "bench/photo_jpeg.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

std::string g_pictureName;

void BM_CImageReadFile(benchmark::State& state) {
    CImage image;
    for (auto _ : state) {
        if (!image.ReadFile(g_pictureName, IMAGE_UNKNOWN)) {
            state.SkipWithError("ReadFile failed");
            break;
        }
        benchmark::DoNotOptimize(image.GetBits());
    }
    state.counters["colours"] = image.GetPalette() ? image.GetPalette()->GetEntryCount() : 0;
}

// The same decode without the image library.
void BM_BareLibjpeg(benchmark::State& state) {
    int colours = 0;
    for (auto _ : state) {
        colours = benchphoto::DecodeBareLibjpeg(g_pictureName, true);
        if (colours == 0) {
            state.SkipWithError("cannot open the picture");
            break;
        }
    }
    state.counters["colours"] = colours;
}

BENCHMARK(BM_CImageReadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibjpeg)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    g_pictureName = (std::filesystem::temp_directory_path() /
                     ("talvore-jpeg-bench-" + std::to_string(::getpid()) + ".jpg"))
                        .string();
    if (!benchphoto::WritePhotoJpeg(g_pictureName)) {
        std::fprintf(stderr, "cannot write %s\n", g_pictureName.c_str());
        return 1;
    }

    benchreport::Initialize(argc, argv,
                            {"--benchmark_repetitions=15", "--benchmark_enable_random_interleaving=true"});
    benchreport::TimeKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove(g_pictureName);

    const std::optional<benchreport::Times> ours = reporter.Best("BM_CImageReadFile");
    const std::optional<benchreport::Times> bare = reporter.Best("BM_BareLibjpeg");
    if (ours && bare) {
        std::printf("best wall-clock: CImage::ReadFile %.2f ms, bare libjpeg %.2f ms, ratio %.3f\n", ours->real,
                    bare->real, ours->real / bare->real);
        std::printf("best CPU:        CImage::ReadFile %.2f ms, bare libjpeg %.2f ms, ratio %.3f"
                    " (target <= 1.05)\n",
                    ours->cpu, bare->cpu, ours->cpu / bare->cpu);
        benchreport::ReportAtMost("jpeg ReadFile 1000x1500 (CPU)", ours->cpu, bare->cpu, 1.05);
    }
    return 0;
}
