// The double-click path for a TMDb film already in the plug-in's cache, from
// the result list's double-click to the cover drawn in the frame: tmdb.so
// loaded by the dialog, the sheet and the 342 x 513 poster (TMDb's default
// w342) taken from the cache and written, read back, the JPEG decoded to 128
// colours and the cover stretched and painted. The local server that filled
// the cache is stopped before the timing, so no network is used. The
// reference does the bare work underneath in the same run: the two files
// copied from the cache and a bare libjpeg decode with the same settings.
// Target: under 50 ms for the whole path, as for the demo site.
#include "app/coverapp.h"
#include "app/coverframe.h"
#include "app/resultlist.h"
#include "bench/benchreport.h"
#include "bench/coverdialog.h"
#include "bench/photo_jpeg.h"
#include "platform/message.h"
#include "tests/tmdb/tmdbserver.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const QString kTitle = QString::fromUtf8("L'Été d'Éloïse");

struct Setup {
    fs::path dir;    // start-up directory, with tmdb.conf and Film.id2
    std::string server;  // the local server as cache entries name it
    fs::path cache;  // XDG_CACHE_HOME
    std::unique_ptr<CCoverSearchDlg> dlg;
};
Setup* g_setup = nullptr;

// The film shows once the dialog says so; a host that fetches on a worker
// thread shows it a few events later.
bool ShowFilm(CCoverSearchDlg& dlg) {
    dlg.OnDblClkResults();
    QElapsedTimer waited;
    waited.start();
    while (dlg.m_wndLine1->text() != kTitle && waited.elapsed() < 5000) QApplication::processEvents();
    dlg.m_wndCover->repaint();
    return dlg.m_wndLine1->text() == kTitle;
}

void BM_TmdbDoubleClickToCover(benchmark::State& state) {
    CCoverSearchDlg& dlg = *g_setup->dlg;
    for (auto _ : state) {
        dlg.m_wndLine1->clear();
        dlg.m_wndCover->GetDC()->Fill(0);
        if (!ShowFilm(dlg)) {
            state.SkipWithError("the film was not shown");
            break;
        }
    }
}

bool CopyFile(const fs::path& from, const fs::path& to) {
    std::error_code error;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}

void BM_BareCacheCopyAndDecode(benchmark::State& state) {
    const fs::path entries = g_setup->cache / "talvore" / "tmdb";
    const fs::path poster = g_setup->dir / "ref.jpg";
    for (auto _ : state) {
        if (!CopyFile(entries / ("movie-" + g_setup->server + "-550-fr-FR.json"), g_setup->dir / "ref.film") ||
            !CopyFile(entries / ("poster-" + g_setup->server + "-w342-poster.jpg"), poster) ||
            benchphoto::DecodeBareLibjpeg(poster.string(), false) == 0) {
            state.SkipWithError("cache entries missing");
            break;
        }
    }
}

BENCHMARK(BM_TmdbDoubleClickToCover)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCacheCopyAndDecode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const coverdialog::Headless headless(argv[0]);

    Setup setup;
    setup.dir = fs::temp_directory_path() / ("talvore-tmdb-cover-bench-" + std::to_string(::getpid()));
    setup.cache = setup.dir / "cache";
    fs::create_directories(setup.cache);
    ::setenv("XDG_CACHE_HOME", setup.cache.c_str(), 1);
    ::setenv("no_proxy", "*", 1);
    if (!fs::exists(fs::path(argv[0]).parent_path() / "tmdb.so")) {
        std::fprintf(stderr, "tmdb.so is not beside the benchmark\n");
        return 1;
    }

    auto server = std::make_unique<tmdbtest::Server>();
    tmdbtest::ServeFilmAndPoster(*server, tmdbtest::FilmWithPoster(), tmdbtest::PosterJpeg());
    if (!server->Start()) return 1;
    std::ofstream(setup.dir / "tmdb.conf") << tmdbtest::ConfFor(*server);
    std::ofstream(setup.dir / "Film.id2", std::ios::binary) << "tmdb\t550\tL'ETE D'ELOISE\n";
    setup.server = "127.0.0.1_" + std::to_string(server->port());
    // tmdb.so reads tmdb.conf from the start-up directory, the current one.
    fs::current_path(setup.dir);

    setup.dlg = coverdialog::StartOnFirstMatch(setup.dir.string(), QStringLiteral("ELOISE"));
    // The first double-click fills the cache; then the server goes away.
    if (!ShowFilm(*setup.dlg)) {
        std::fprintf(stderr, "the first fetch from the local server failed\n");
        return 1;
    }
    server.reset();
    g_setup = &setup;

    benchreport::TimeKeeper reporter;
    coverdialog::RunInterleaved(argc, argv, reporter);

    g_setup = nullptr;
    setup.dlg.reset();
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(setup.dir);

    coverdialog::ReportPath(reporter, "BM_TmdbDoubleClickToCover", "BM_BareCacheCopyAndDecode",
                            "cached TMDb film to cover", "bare copy + libjpeg", "tmdb cached cover double-click (abs)");
    return 0;
}
