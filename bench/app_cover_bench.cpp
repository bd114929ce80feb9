// The double-click path, from the result list's double-click to the cover
// drawn in the frame: the site plug-in's library (a test plug-in that only
// copies a sheet and a 1000 x 1500 colour JPEG), temp.film and temp.jpg read
// back, the JPEG decoded to 128 colours, the eight fields set and the cover
// stretched into the frame and painted. The reference does the bare work
// underneath in the same run: the two file copies and a bare libjpeg decode
// with the same settings. The last lines give the best times and their ratio
// (target: under 50 ms for the whole path).
#include "app/coverapp.h"
#include "app/coverframe.h"
#include "app/resultlist.h"
#include "bench/benchreport.h"
#include "platform/message.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <jpeglib.h>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 1500;

struct Setup {
    fs::path dir;          // start-up directory
    std::string source;    // what the plug-in copies: source + ".film" / ".jpg"
    std::unique_ptr<CCoverSearchDlg> dlg;
};
Setup* g_setup = nullptr;

// Soft gradients, a disc and some grain: close enough to a photo for the
// quantizer's histogram and the dithering to do their usual work.
bool WritePhotoJpeg(const std::string& name) {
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
            unsigned char* p = &rgb[(std::size_t(y) * kWidth + std::size_t(x)) * 3];
            p[0] = static_cast<unsigned char>(std::clamp(int(r) + noise, 0, 255));
            p[1] = static_cast<unsigned char>(std::clamp(int(g) + noise, 0, 255));
            p[2] = static_cast<unsigned char>(std::clamp(int(b) + noise, 0, 255));
        }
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
        JSAMPROW row = &rgb[std::size_t(cinfo.next_scanline) * kWidth * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(file) == 0;
}

void BM_DoubleClickToCover(benchmark::State& state) {
    CCoverSearchDlg& dlg = *g_setup->dlg;
    for (auto _ : state) {
        // Every round shows the film anew, as if another one had been shown before.
        dlg.m_wndLine1->clear();
        dlg.m_wndCover->GetDC()->Fill(0);
        dlg.OnDblClkResults();
        dlg.m_wndCover->repaint();
        if (dlg.m_wndLine1->text() != QStringLiteral("Bench film")) {
            state.SkipWithError("the film was not shown");
            break;
        }
    }
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) return false;
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) std::fwrite(buffer, 1, got, out);
    std::fclose(in);
    return std::fclose(out) == 0;
}

// The same copies as the plug-in, then libjpeg alone with the reader's
// settings (128 colours, two passes, Floyd-Steinberg) into a fresh buffer.
void BM_BareCopyAndDecode(benchmark::State& state) {
    const std::string sheet = (g_setup->dir / "ref.film").string();
    const std::string picture = (g_setup->dir / "ref.jpg").string();
    for (auto _ : state) {
        if (!CopyFile(g_setup->source + ".film", sheet) || !CopyFile(g_setup->source + ".jpg", picture)) {
            state.SkipWithError("copy failed");
            break;
        }
        std::FILE* file = std::fopen(picture.c_str(), "rb");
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
        JSAMPARRAY sample = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                       cinfo.output_width, 1);
        unsigned char* destination = pixels.data() + stride * (cinfo.output_height - 1);
        while (cinfo.output_scanline < cinfo.output_height) {
            jpeg_read_scanlines(&cinfo, sample, 1);
            std::memcpy(destination, sample[0], cinfo.output_width);
            if (cinfo.output_scanline < cinfo.output_height) destination -= stride;
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(file);
        benchmark::DoNotOptimize(pixels.data());
    }
}

BENCHMARK(BM_DoubleClickToCover)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCopyAndDecode)->Unit(benchmark::kMillisecond);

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
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    ScopedMessageRecorder messages;  // a failure must not wait on a box

    Setup setup;
    setup.dir = fs::temp_directory_path() / ("talvore-cover-bench-" + std::to_string(::getpid()));
    fs::create_directories(setup.dir / "src");
    setup.source = (setup.dir / "src" / "bench").string();
    if (!WritePhotoJpeg(setup.source + ".jpg")) {
        std::fprintf(stderr, "cannot write the picture\n");
        return 1;
    }
    std::ofstream(setup.source + ".film", std::ios::binary)
        << "Bench film\nBench film\n2024\nA. Director\nA. Actor, B. Actress\nDrama\n100 min\n"
           "A synopsis long enough to wrap in the multi-line field, as real ones do.\n";
    std::ofstream(setup.dir / "Film.id2", std::ios::binary)
        << "talvore-test-copy\t" << setup.source << "\tBENCH FILM\n";
    if (!fs::exists(fs::path(argv[0]).parent_path() / "talvore-test-copy.so")) {
        std::fprintf(stderr, "talvore-test-copy.so is not beside the benchmark: build the tests' plug-ins\n");
        return 1;
    }

    setup.dlg = std::make_unique<CCoverSearchDlg>();
    setup.dlg->m_strDir = setup.dir.string() + "/";
    setup.dlg->OnInitDialog();
    setup.dlg->show();
    setup.dlg->m_wndWords->setText(QStringLiteral("BENCH"));
    setup.dlg->OnSearch();
    QAbstractItemModel* model = setup.dlg->m_wndResults->model();
    setup.dlg->m_wndResults->selectionModel()->select(model->index(0, 0), QItemSelectionModel::ClearAndSelect |
                                                                              QItemSelectionModel::Rows);
    QApplication::processEvents();
    g_setup = &setup;

    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=15";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions.data(), interleave.data()});
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    BestTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    g_setup = nullptr;
    setup.dlg.reset();
    fs::remove_all(setup.dir);

    const auto ours = reporter.best.find("BM_DoubleClickToCover");
    const auto bare = reporter.best.find("BM_BareCopyAndDecode");
    if (ours != reporter.best.end() && bare != reporter.best.end()) {
        std::printf("best wall-clock: double-click to cover %.2f ms, bare copy + libjpeg %.2f ms, ratio %.3f"
                    " (target: under 50 ms)\n",
                    ours->second.real, bare->second.real, ours->second.real / bare->second.real);
        std::printf("best CPU:        double-click to cover %.2f ms, bare copy + libjpeg %.2f ms, ratio %.3f\n",
                    ours->second.cpu, bare->second.cpu, ours->second.cpu / bare->second.cpu);
        // The target is the user's wait, so the wall-clock time is judged; the
        // bare work is there to show how much of it the path itself adds.
        benchreport::Report("cover double-click (abs)", ours->second.real, bare->second.real,
                            ours->second.real / bare->second.real, "< 50 ms", ours->second.real < 50.0);
    }
    return 0;
}
