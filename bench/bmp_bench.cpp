// Reading and writing a 4000 x 3000 24-bit BMP file through CImageBmp
// against one fread (into a new block) and one fwrite of the same bytes, in
// one run. Prints the ratios ours / plain stdio. Writing is measured twice:
// into a new file, and over an existing one, where our write puts a finished
// file in place by renaming it (which some file systems, ext4 among them,
// answer by pushing the new data towards the disk at once).
#include "image/image.h"
#include "bench/benchreport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

const fs::path& Directory() {
    static const fs::path dir = fs::temp_directory_path() / ("talvore-bmp-bench-" + std::to_string(getpid()));
    return dir;
}
std::string PathOf(const char* name) { return (Directory() / name).string(); }

std::vector<char>& FileBytes() {
    static std::vector<char> bytes;
    return bytes;
}

bool MakePicture() {
    fs::create_directories(Directory());
    CImageBmp image("");
    if (!image.Create(kWidth, kHeight, 24, -1)) return false;
    for (std::size_t i = 0; i < image.imageDib->biSizeImage; ++i) image.imageBits[i] = BYTE(i * 7 + i / 12000);
    if (!image.Write(PathOf("source.bmp"))) return false;
    std::FILE* file = std::fopen(PathOf("source.bmp").c_str(), "rb");
    if (!file) return false;
    FileBytes().resize(fs::file_size(PathOf("source.bmp")));
    const bool read = std::fread(FileBytes().data(), 1, FileBytes().size(), file) == FileBytes().size();
    std::fclose(file);
    return read;
}

void BM_BmpRead(benchmark::State& state) {
    CImageBmp image("");
    for (auto _ : state) {
        if (!image.Read(PathOf("source.bmp"))) state.SkipWithError("Read failed");
        benchmark::DoNotOptimize(image.imageBits);
    }
}

// What any reader of the file into a new picture must at least do.
void BM_Fread(benchmark::State& state) {
    const std::size_t size = FileBytes().size();
    for (auto _ : state) {
        char* block = static_cast<char*>(std::malloc(size));
        std::FILE* file = std::fopen(PathOf("source.bmp").c_str(), "rb");
        if (!block || !file || std::fread(block, 1, size, file) != size) state.SkipWithError("fread failed");
        benchmark::DoNotOptimize(block);
        std::fclose(file);
        std::free(block);
    }
}

// Writing a new file: what the bytes cost. The file of the previous
// iteration is removed outside the timing.
void BM_BmpWrite(benchmark::State& state) {
    CImageBmp image("");
    if (!image.Read(PathOf("source.bmp"))) state.SkipWithError("Read failed");
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(PathOf("ours.bmp").c_str());
        state.ResumeTiming();
        if (!image.Write(PathOf("ours.bmp"))) state.SkipWithError("Write failed");
    }
}

void BM_Fwrite(benchmark::State& state) {
    const std::vector<char>& bytes = FileBytes();
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(PathOf("plain.bmp").c_str());
        state.ResumeTiming();
        std::FILE* file = std::fopen(PathOf("plain.bmp").c_str(), "wb");
        if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) state.SkipWithError("fwrite failed");
        if (file) std::fclose(file);
    }
}

// Writing over the file of the previous iteration: ours puts a complete new
// file in its place, the plain write truncates it and writes again.
void BM_BmpOverwrite(benchmark::State& state) {
    CImageBmp image("");
    if (!image.Read(PathOf("source.bmp"))) state.SkipWithError("Read failed");
    for (auto _ : state)
        if (!image.Write(PathOf("ours-again.bmp"))) state.SkipWithError("Write failed");
}

void BM_FwriteOverwrite(benchmark::State& state) {
    const std::vector<char>& bytes = FileBytes();
    for (auto _ : state) {
        std::FILE* file = std::fopen(PathOf("plain-again.bmp").c_str(), "wb");
        if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) state.SkipWithError("fwrite failed");
        if (file) std::fclose(file);
    }
}

BENCHMARK(BM_BmpRead)->Unit(benchmark::kMillisecond)->Repetitions(7)->MinTime(0.5);
BENCHMARK(BM_Fread)->Unit(benchmark::kMillisecond)->Repetitions(7)->MinTime(0.5);
BENCHMARK(BM_BmpWrite)->Unit(benchmark::kMillisecond)->Repetitions(7)->MinTime(0.5);
BENCHMARK(BM_Fwrite)->Unit(benchmark::kMillisecond)->Repetitions(7)->MinTime(0.5);
BENCHMARK(BM_BmpOverwrite)->Unit(benchmark::kMillisecond)->Repetitions(7)->MinTime(0.5);
BENCHMARK(BM_FwriteOverwrite)->Unit(benchmark::kMillisecond)->Repetitions(7)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    if (!MakePicture()) {
        std::fprintf(stderr, "cannot make the picture in %s\n", Directory().c_str());
        return 1;
    }
    // Repetitions of ours and of the reference take turns, so both meet the
    // same load from the rest of the machine.
    benchreport::Initialize(argc, argv, {"--benchmark_enable_random_interleaving=true"});
    benchreport::TimeKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::error_code ec;
    fs::remove_all(Directory(), ec);
    // Judged on wall-clock time: the work is mostly file input and output,
    // which CPU time does not show.
    using benchreport::Judged;
    benchreport::PrintBestRatio(reporter, "BMP 4000x3000 24-bit read, ours / fread", "bmp read 4000x3000 (wall)",
                                "BM_BmpRead", "BM_Fread", 1.5, Judged::OnWallClock);
    benchreport::PrintBestRatio(reporter, "BMP 4000x3000 24-bit write of a new file, ours / fwrite",
                                "bmp write new file 4000x3000 (wall)", "BM_BmpWrite", "BM_Fwrite", 1.5,
                                Judged::OnWallClock);
    benchreport::PrintBestRatio(reporter, "BMP 4000x3000 24-bit write over the last file, ours / fwrite",
                                "bmp write over a file 4000x3000 (wall)", "BM_BmpOverwrite", "BM_FwriteOverwrite",
                                1.5, Judged::OnWallClock);
    return 0;
}
