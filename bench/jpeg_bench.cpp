// CImage::ReadFile of a 1000 x 1500 colour JPEG against libjpeg driven
// directly with the same settings (128 colours, two passes, Floyd-Steinberg,
// rows copied into a new buffer). Repetitions are interleaved so that both
// sides see the same load; the last lines give the ratios of the best times.
#include "image/image.h"
#include "bench/benchreport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <jpeglib.h>

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 1500;

std::string g_pictureName;

// Soft gradients, a few shapes and some grain: close enough to a photo for
// the quantizer's histogram and the dithering to do their usual work.
std::vector<unsigned char> PhotoLikeRows() {
    std::vector<unsigned char> rgb(std::size_t(kWidth) * kHeight * 3);
    unsigned grain = 2024;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            grain = grain * 1103515245u + 12345u;
            const int noise = int((grain >> 16) % 13) - 6;
            const double dx = x - 500.0, dy = y - 600.0;
            const bool disc = dx * dx + dy * dy < 300.0 * 300.0;
            const double sky = double(y) / kHeight;
            const double r = disc ? 200 + 40 * std::sin(x * 0.02) : 60 + 120 * sky;
            const double g = disc ? 120 + 60 * std::cos(y * 0.015) : 90 + 100 * std::sin(x * 0.004 + sky);
            const double b = disc ? 40 + 30 * std::sin((x + y) * 0.01) : 200 - 150 * sky;
            unsigned char* p = &rgb[(std::size_t(y) * kWidth + x) * 3];
            p[0] = static_cast<unsigned char>(std::clamp(int(r) + noise, 0, 255));
            p[1] = static_cast<unsigned char>(std::clamp(int(g) + noise, 0, 255));
            p[2] = static_cast<unsigned char>(std::clamp(int(b) + noise, 0, 255));
        }
    return rgb;
}

bool WritePicture(const std::string& name) {
    const std::vector<unsigned char> rgb = PhotoLikeRows();
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) return false;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[std::size_t(cinfo.next_scanline) * kWidth * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(file) == 0;
}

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

// The same decode without the image library: a fresh buffer of the picture's
// size, rows from libjpeg's one-row sample array copied into it.
void BM_BareLibjpeg(benchmark::State& state) {
    int colours = 0;
    for (auto _ : state) {
        std::FILE* file = std::fopen(g_pictureName.c_str(), "rb");
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr error{};
        cinfo.err = jpeg_std_error(&error);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, file);
        jpeg_read_header(&cinfo, TRUE);
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 128;
        jpeg_start_decompress(&cinfo);
        const std::size_t stride = (cinfo.output_width + 3) & ~3u;
        std::vector<unsigned char> pixels(stride * cinfo.output_height);
        std::vector<unsigned char> palette(std::size_t(cinfo.actual_number_of_colors) * 3);
        for (int i = 0; i < cinfo.actual_number_of_colors; ++i)
            for (int c = 0; c < 3; ++c) palette[std::size_t(i) * 3 + c] = cinfo.colormap[c][i];
        JSAMPARRAY sample = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                       JPOOL_IMAGE, cinfo.output_width, 1);
        unsigned char* destination = pixels.data() + stride * (cinfo.output_height - 1);
        while (cinfo.output_scanline < cinfo.output_height) {
            jpeg_read_scanlines(&cinfo, sample, 1);
            std::memcpy(destination, sample[0], cinfo.output_width);
            if (cinfo.output_scanline < cinfo.output_height) destination -= stride;
        }
        colours = cinfo.actual_number_of_colors;
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(file);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::DoNotOptimize(palette.data());
    }
    state.counters["colours"] = colours;
}

BENCHMARK(BM_CImageReadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibjpeg)->Unit(benchmark::kMillisecond);

// Keeps the best wall-clock and CPU times of every benchmark over its
// repetitions; on a shared machine the CPU time is the steadier of the two.
class BestTimeReporter : public benchmark::ConsoleReporter {
public:
    BestTimeReporter() : ConsoleReporter(::isatty(1) ? OO_ColorTabular : OO_Tabular) {}
    struct Best {
        double real;
        double cpu;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const Best time{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            auto [it, added] = best.emplace(run.run_name.function_name, time);
            if (!added) {
                it->second.real = std::min(it->second.real, time.real);
                it->second.cpu = std::min(it->second.cpu, time.cpu);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Best> best;
};

}  // namespace

int main(int argc, char** argv) {
    g_pictureName = (std::filesystem::temp_directory_path() /
                     ("talvore-jpeg-bench-" + std::to_string(::getpid()) + ".jpg"))
                        .string();
    if (!WritePicture(g_pictureName)) {
        std::fprintf(stderr, "cannot write %s\n", g_pictureName.c_str());
        return 1;
    }

    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=15";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions.data(), interleave.data()});
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());

    BestTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove(g_pictureName);

    const auto ours = reporter.best.find("BM_CImageReadFile");
    const auto bare = reporter.best.find("BM_BareLibjpeg");
    if (ours != reporter.best.end() && bare != reporter.best.end()) {
        std::printf("best wall-clock: CImage::ReadFile %.2f ms, bare libjpeg %.2f ms, ratio %.3f\n",
                    ours->second.real, bare->second.real, ours->second.real / bare->second.real);
        std::printf("best CPU:        CImage::ReadFile %.2f ms, bare libjpeg %.2f ms, ratio %.3f"
                    " (target <= 1.05)\n",
                    ours->second.cpu, bare->second.cpu, ours->second.cpu / bare->second.cpu);
        benchreport::ReportAtMost("jpeg ReadFile 1000x1500 (CPU)", ours->second.cpu, bare->second.cpu, 1.05);
    }
    return 0;
}
