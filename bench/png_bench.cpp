// Reading a 2000 x 2000 RGB PNG file through CImage::ReadFile against a bare
// libpng read with the same transforms (background, 16 to 8 bits, BGR) into
// a picture-sized buffer, in one run. Prints the ratio ours / libpng.
#include "image/image.h"
#include "bench/benchreport.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kSize = 2000;

std::string PicturePath() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("talvore-png-bench-" + std::to_string(getpid()) + ".png")).string();
    return path;
}

// A photograph-like picture: smooth gradients with a little noise, so the
// file compresses the way real pictures do.
bool WritePicture(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> row(std::size_t(kSize) * 3);
    unsigned noise = 1;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, kSize, kSize, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int n = int((noise >> 16) & 7);
            row[std::size_t(x) * 3] = png_byte((x * 255 / kSize + n) & 0xFF);
            row[std::size_t(x) * 3 + 1] = png_byte((y * 255 / kSize + n) & 0xFF);
            row[std::size_t(x) * 3 + 2] = png_byte(((x + y) * 127 / kSize + n) & 0xFF);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

struct BareRead {  // plain data for the setjmp frame
    png_structp png = nullptr;
    png_infop info = nullptr;
    BYTE* pixels = nullptr;
};

bool DecodeBare(BareRead& r, std::FILE* file) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_init_io(r.png, file);
    png_read_info(r.png, r.info);
    const png_color_16 background{0, 31, 127, 255, 0};
    png_set_background(r.png, &background, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    if (png_get_bit_depth(r.png, r.info) == 16) png_set_strip_16(r.png);
    png_set_bgr(r.png);
    const int passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    const std::size_t rowBytes = png_get_rowbytes(r.png, r.info);
    const png_uint_32 height = png_get_image_height(r.png, r.info);
    r.pixels = static_cast<BYTE*>(std::malloc(rowBytes * height));
    if (!r.pixels) return false;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(r.png, r.pixels + y * rowBytes, nullptr);
    png_read_end(r.png, r.info);
    return true;
}

void BM_ReadFile(benchmark::State& state) {
    for (auto _ : state) {
        CImage image;
        if (!image.ReadFile(PicturePath(), IMAGE_UNKNOWN)) state.SkipWithError("ReadFile failed");
        benchmark::DoNotOptimize(image.GetBits());
    }
}

void BM_BareLibpng(benchmark::State& state) {
    for (auto _ : state) {
        std::FILE* file = std::fopen(PicturePath().c_str(), "rb");
        BareRead r;
        r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        r.info = png_create_info_struct(r.png);
        if (!DecodeBare(r, file)) state.SkipWithError("libpng failed");
        benchmark::DoNotOptimize(r.pixels);
        std::free(r.pixels);
        png_destroy_read_struct(&r.png, &r.info, nullptr);
        std::fclose(file);
    }
}

BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond)->Repetitions(7)->MinTime(0.5);
BENCHMARK(BM_BareLibpng)->Unit(benchmark::kMillisecond)->Repetitions(7)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    if (!WritePicture(PicturePath())) {
        std::fprintf(stderr, "cannot write %s\n", PicturePath().c_str());
        return 1;
    }
    // Repetitions of ours and of the reference take turns, so both meet the
    // same load from the rest of the machine.
    benchreport::Initialize(argc, argv, {"--benchmark_enable_random_interleaving=true"});
    benchreport::TimeKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::remove(PicturePath().c_str());
    // Judged on CPU time: the decode is computation, and the CPU time is what
    // the loaded machine disturbs least.
    benchreport::PrintBestRatio(reporter, "PNG read 2000x2000 RGB, ours / bare libpng", "png ReadFile 2000x2000 (CPU)",
                                "BM_ReadFile", "BM_BareLibpng", 1.05, benchreport::Judged::OnCpu);
    return 0;
}
