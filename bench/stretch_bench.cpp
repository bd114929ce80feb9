// Stretch of a 640 x 480 8-bit picture into the cover frame's 107 x 137 and
// into 1280 x 960, plainly and with a transparent index, against a bare
// nearest-neighbour loop that reads the same bytes through a 256-entry colour
// table into the same surface. The ratios are printed at the end.
#include "image/image.h"
#include "bench/benchreport.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct Size {
    const char* name;
    int width, height;
};
constexpr Size kSizes[] = {{"107x137", 107, 137}, {"1280x960", 1280, 960}};

// The picture with a 256-colour palette and a pattern that uses every index.
void MakePicture(CImageImpl& image) {
    image.Create(kWidth, kHeight, 8, -1);
    std::array<BYTE, 3 * 256> rgb{};
    for (int i = 0; i < 256; ++i) {
        rgb[3 * i] = BYTE(i);
        rgb[3 * i + 1] = BYTE(255 - i);
        rgb[3 * i + 2] = BYTE(i * 7);
    }
    image.SetPaletteRGB(256, rgb.data());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            image.imageBits[y * image.imageBytesPerLine + x] = BYTE((x * 3 + y * 5) ^ (x >> 3));
}

CImageImpl& Picture() {
    static CImageImpl image;
    if (!image.imageDib) MakePicture(image);
    return image;
}

void StretchPicture(benchmark::State& state, Size size, int transparentIndex) {
    CImageImpl& image = Picture();
    image.transparentIndex = transparentIndex;
    CDC dc(size.width, size.height);
    dc.SelectPalette(image.imagePalette, FALSE);
    for (auto _ : state) {
        image.Stretch(&dc, 0, 0, size.width, size.height, 0, 0, -1, -1);
        benchmark::DoNotOptimize(dc.Bits());
        benchmark::ClobberMemory();
    }
    image.transparentIndex = -1;
    state.SetItemsProcessed(state.iterations() * size.width * size.height);
}

// The reference: the colour table and the column map made once, then one
// table look-up and store per destination pixel.
void ReferenceLoop(benchmark::State& state, Size size) {
    CImageImpl& image = Picture();
    CDC dc(size.width, size.height);
    std::array<std::uint32_t, 256> colors{};
    for (int i = 0; i < 256; ++i) {
        BYTE r = 0, g = 0, b = 0;
        image.imagePalette->GetEntry(i, &r, &g, &b);
        colors[i] = std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | b;
    }
    std::vector<int> columns(std::size_t(size.width));
    for (int x = 0; x < size.width; ++x) columns[std::size_t(x)] = x * kWidth / size.width;
    for (auto _ : state) {
        std::uint32_t* out = dc.Bits();
        for (int y = 0; y < size.height; ++y) {
            const BYTE* row = image.imageBits + (kHeight - 1 - y * kHeight / size.height) * image.imageBytesPerLine;
            for (int x = 0; x < size.width; ++x) *out++ = colors[row[columns[std::size_t(x)]]];
        }
        benchmark::DoNotOptimize(dc.Bits());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * size.width * size.height);
}

}  // namespace

int main(int argc, char** argv) {
    for (const Size& size : kSizes) {
        const std::string suffix = std::string("/") + size.name;
        benchmark::RegisterBenchmark(("reference" + suffix).c_str(), ReferenceLoop, size);
        benchmark::RegisterBenchmark(("plain" + suffix).c_str(), StretchPicture, size, -1);
        benchmark::RegisterBenchmark(("transparent" + suffix).c_str(), StretchPicture, size, 0);
    }
    benchmark::Initialize(&argc, argv);
    // The median when repeated: other work on the machine makes single runs noisy.
    benchreport::TimeKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Size& size : kSizes) {
        const std::string suffix = std::string("/") + size.name;
        const std::optional<benchreport::Times> reference = reporter.Median("reference" + suffix);
        if (!reference || reference->real <= 0) continue;
        for (const char* path : {"plain", "transparent"}) {
            const std::optional<benchreport::Times> ours = reporter.Median(path + suffix);
            if (!ours) continue;
            const double limit = std::string(path) == "plain" ? 1.5 : 4.0;
            std::printf("ratio %s%s / reference: %.2f (target %s)\n", path, suffix.c_str(),
                        ours->real / reference->real, std::string(path) == "plain" ? "<= 1.5" : "<= 4");
            // The reporter keeps nanoseconds (the benchmarks' unit); the table speaks in ms.
            benchreport::ReportAtMost(std::string("stretch ") + path + " " + size.name, ours->real / 1e6,
                                      reference->real / 1e6, limit);
        }
    }
    benchmark::Shutdown();
    return 0;
}
