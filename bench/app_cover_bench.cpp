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
#include "bench/coverdialog.h"
#include "bench/photo_jpeg.h"
#include "platform/message.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Setup {
    fs::path dir;          // start-up directory
    std::string source;    // what the plug-in copies: source + ".film" / ".jpg"
    std::unique_ptr<CCoverSearchDlg> dlg;
};
Setup* g_setup = nullptr;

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
        if (benchphoto::DecodeBareLibjpeg(picture, false) == 0) {
            state.SkipWithError("cannot open the copy");
            break;
        }
    }
}

BENCHMARK(BM_DoubleClickToCover)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCopyAndDecode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const coverdialog::Headless headless(argv[0]);

    Setup setup;
    setup.dir = fs::temp_directory_path() / ("talvore-cover-bench-" + std::to_string(::getpid()));
    fs::create_directories(setup.dir / "src");
    setup.source = (setup.dir / "src" / "bench").string();
    if (!benchphoto::WritePhotoJpeg(setup.source + ".jpg")) {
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

    setup.dlg = coverdialog::StartOnFirstMatch(setup.dir.string(), QStringLiteral("BENCH"));
    g_setup = &setup;

    benchreport::Initialize(argc, argv,
                            {"--benchmark_repetitions=15", "--benchmark_enable_random_interleaving=true"});
    benchreport::TimeKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    g_setup = nullptr;
    setup.dlg.reset();
    fs::remove_all(setup.dir);

    coverdialog::ReportPath(reporter, "BM_DoubleClickToCover", "BM_BareCopyAndDecode", "double-click to cover",
                            "bare copy + libjpeg", "cover double-click (abs)");
    return 0;
}
