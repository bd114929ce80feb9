// GIF decoding and encoding throughput against giflib, on the same pictures
// and files in one run: a photo-like picture (smooth gradients and noise, 256
// colours), a flat screenshot-like one (few colours, large flat areas, small
// text-like detail) and random noise, each 1000 x 1000.
//
// A last row reads a 1 x 1 interlaced picture from a 600 KB file, which must
// take under 10 ms whatever follows the picture's one pixel.
//
// Decoding: our CImageGif::Read against DGifSlurp, both from the file our
// writer made. Encoding: our CImageGif::Write against EGifPutLine row by row.
// The machine may be shared, so every benchmark runs in repetitions
// interleaved at random with the others, and the ratios printed at the end
// (giflib's time / ours) compare the least CPU time of each.
#include "image/gif.h"
#include "bench/benchreport.h"

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int SIDE = 1000;

struct Picture {
    std::string name;
    std::unique_ptr<CImageGif> image;
    std::string file;  // what our writer made of it
};

std::vector<Picture>& Pictures() {
    static std::vector<Picture> pictures;
    return pictures;
}

fs::path WorkDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("talvore-gif-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

BYTE Clamp(double v) { return BYTE(v < 0 ? 0 : v > 255 ? 255 : v); }

std::unique_ptr<CImageGif> MakePicture(int kind) {
    auto image = std::make_unique<CImageGif>("");
    image->Create(SIDE, SIDE, 8, -1);
    std::mt19937 rng(1234 + unsigned(kind));
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < SIDE; ++y) {
        BYTE* row = image->imageBits + std::size_t(SIDE - 1 - y) * image->imageBytesPerLine;
        for (int x = 0; x < SIDE; ++x) {
            BYTE v;
            if (kind == 0) {
                const double base = 128 + 60 * std::sin(x / 90.0) + 45 * std::cos(y / 70.0) + 15 * std::sin((x + y) / 37.0);
                v = Clamp(base + noise(rng));
            } else if (kind == 1) {
                // Windows with title bars and lines of small glyphs on a flat desktop.
                const bool window = (x / 250 + y / 200) % 2 == 0 && x % 250 > 10 && y % 200 > 10;
                const bool title = window && y % 200 < 30;
                const bool textLine = window && !title && (y % 200) % 18 < 11 && x % 250 > 20 && x % 250 < 230;
                const bool glyph = textLine && ((x * 7 + (y % 18) * 13 + (x / 9) * 5) % 11 < 4) && x % 9 != 0;
                v = glyph ? 1 : title ? 4 : window ? 7 : 3;
            } else {
                v = BYTE(rng() & 0xFF);
            }
            row[x] = v;
        }
    }
    BYTE red[256], green[256], blue[256];
    for (int i = 0; i < 256; ++i) red[i] = BYTE(i), green[i] = BYTE(255 - i), blue[i] = BYTE(i / 2);
    image->SetPalette(256, red, green, blue);
    return image;
}

void Setup() {
    const char* names[] = {"photo", "screenshot", "noise"};
    for (int kind = 0; kind < 3; ++kind) {
        Picture p{names[kind], MakePicture(kind), (WorkDir() / (std::string(names[kind]) + ".gif")).string()};
        if (!p.image->Write(p.file)) std::fprintf(stderr, "could not write %s\n", p.file.c_str());
        Pictures().push_back(std::move(p));
    }
}

// A 1 x 1 interlaced picture followed by about 600 KB of codes that expand
// to long strings: what a reader that decodes every code of the file would
// spend seconds on. Codes are packed least significant bit first at the
// widths a decoder reads them.
std::string MakeInterlacedBomb() {
    std::vector<unsigned char> file = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0xF7, 0, 0};
    for (int i = 0; i < 256; ++i) file.insert(file.end(), {BYTE(i), BYTE(i), BYTE(i)});
    file.insert(file.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x40, 8});
    std::vector<unsigned char> data;
    std::uint64_t accum = 0;
    int bits = 0, width = 9, next = 258;
    auto put = [&](int code) {
        accum |= std::uint64_t(code) << bits;
        bits += width;
        for (; bits >= 8; bits -= 8, accum >>= 8) data.push_back(BYTE(accum));
    };
    put(256);
    put(7);
    while (data.size() < 600000) {
        put(next < 4096 ? next : 4095);  // each string one pixel longer than the last
        if (next < 4096 && ++next == (1 << width) && width < 12) ++width;
    }
    put(257);
    if (bits > 0) data.push_back(BYTE(accum));
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        file.push_back(BYTE(n));
        file.insert(file.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
    }
    file.insert(file.end(), {0, 0x3B});
    const std::string path = (WorkDir() / "bomb.gif").string();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    return path;
}

std::string& BombFile() {
    static std::string path;
    return path;
}

void DecodeBomb(benchmark::State& state) {
    CImageGif image("");
    for (auto _ : state) {
        if (!image.Read(BombFile())) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(image.imageBits);
    }
}

void Throughput(benchmark::State& state) {
    state.SetItemsProcessed(std::int64_t(state.iterations()) * SIDE * SIDE);
}

void DecodeOurs(benchmark::State& state, const Picture* picture) {
    CImageGif image("");
    for (auto _ : state) {
        if (!image.Read(picture->file)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(image.imageBits);
    }
    Throughput(state);
}

void DecodeGiflib(benchmark::State& state, const Picture* picture) {
    for (auto _ : state) {
        int error = 0;
        GifFileType* gif = DGifOpenFileName(picture->file.c_str(), &error);
        if (!gif || DGifSlurp(gif) != GIF_OK) state.SkipWithError("giflib read failed");
        if (gif) {
            benchmark::DoNotOptimize(gif->SavedImages);
            DGifCloseFile(gif, &error);
        }
    }
    Throughput(state);
}

void EncodeOurs(benchmark::State& state, const Picture* picture) {
    const std::string out = (WorkDir() / ("ours-" + picture->name + ".gif")).string();
    for (auto _ : state)
        if (!picture->image->Write(out)) state.SkipWithError("write failed");
    Throughput(state);
}

void EncodeGiflib(benchmark::State& state, const Picture* picture) {
    const std::string out = (WorkDir() / ("giflib-" + picture->name + ".gif")).string();
    const CImageGif& image = *picture->image;
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i) {
        BYTE r = 0, g = 0, b = 0;
        picture->image->imagePalette->GetEntry(i, &r, &g, &b);
        colors[i] = GifColorType{r, g, b};
    }
    for (auto _ : state) {
        int error = 0;
        GifFileType* gif = EGifOpenFileName(out.c_str(), false, &error);
        ColorMapObject* map = GifMakeMapObject(256, colors);
        bool ok = gif && map && EGifPutScreenDesc(gif, SIDE, SIDE, 8, 0, map) == GIF_OK &&
                  EGifPutImageDesc(gif, 0, 0, SIDE, SIDE, false, nullptr) == GIF_OK;
        for (int y = 0; ok && y < SIDE; ++y) {
            BYTE* row = image.imageBits + std::size_t(SIDE - 1 - y) * image.imageBytesPerLine;
            ok = EGifPutLine(gif, row, SIDE) == GIF_OK;
        }
        GifFreeMapObject(map);
        if (gif && EGifCloseFile(gif, &error) != GIF_OK) ok = false;
        if (!ok) state.SkipWithError("giflib write failed");
    }
    Throughput(state);
}

double Least(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

void Register(const std::string& name, void (*function)(benchmark::State&, const Picture*), const Picture* p) {
    benchmark::RegisterBenchmark(name.c_str(), function, p)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(40)
        ->MinTime(0.03)
        ->ComputeStatistics("min", Least)
        ->ReportAggregatesOnly(true);
}

}  // namespace

int main(int argc, char** argv) {
    benchreport::Initialize(argc, argv, {"--benchmark_enable_random_interleaving=true"});
    Setup();
    for (const Picture& p : Pictures()) {
        Register("decode/ours/" + p.name, DecodeOurs, &p);
        Register("decode/giflib/" + p.name, DecodeGiflib, &p);
        Register("encode/ours/" + p.name, EncodeOurs, &p);
        Register("encode/giflib/" + p.name, EncodeGiflib, &p);
    }
    BombFile() = MakeInterlacedBomb();
    benchmark::RegisterBenchmark("decode/ours/interlaced-bomb", DecodeBomb)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(10)
        ->MinTime(0.01)
        ->ComputeStatistics("min", Least)
        ->ReportAggregatesOnly(true);
    benchreport::TimeKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Bounded by the picture's size, not the file's: an absolute target.
    if (const std::optional<benchreport::Times> bomb = reporter.Best("decode/ours/interlaced-bomb")) {
        std::printf("1 x 1 interlaced picture in a %ju-byte file: %.3f ms\n",
                    std::uintmax_t(fs::file_size(BombFile())), bomb->real);
        benchreport::Report("gif read 1x1 interlaced, 600 KB", bomb->real, -1, bomb->real, "< 10 ms", bomb->real < 10);
    }

    std::printf("\nspeed against giflib (giflib's least CPU time / ours; above 1 is faster):\n");
    for (const Picture& p : Pictures()) {
        for (const char* job : {"decode", "encode"}) {
            const std::string ours = std::string(job) + "/ours/" + p.name;
            const std::string theirs = std::string(job) + "/giflib/" + p.name;
            const std::optional<benchreport::Times> oursBest = reporter.Best(ours);
            const std::optional<benchreport::Times> theirsBest = reporter.Best(theirs);
            if (!oursBest || !theirsBest) continue;
            const double oursTime = oursBest->cpu, theirsTime = theirsBest->cpu;
            const double speed = theirsTime / oursTime;
            std::printf("  %s %-11s %5.2fx  (ours %.2f ms, giflib %.2f ms, file %ju bytes)\n", job, p.name.c_str(),
                        speed, oursTime, theirsTime, std::uintmax_t(fs::file_size(p.file)));
            const double least = std::string(job) == "decode" ? 1.5 : 1.0;
            char target[32];
            std::snprintf(target, sizeof target, ">= %.1fx giflib", least);
            benchreport::Report(std::string("gif ") + job + " " + p.name, oursTime, theirsTime, speed, target,
                                speed >= least);
        }
    }
    std::error_code ec;
    fs::remove_all(WorkDir(), ec);
    benchmark::Shutdown();
    return 0;
}
