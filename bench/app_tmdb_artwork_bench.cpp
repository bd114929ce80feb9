// The pictures window of a film of 60 pictures (45 posters, 15 backdrops)
// with the real tmdb.so against a local server in TMDb's shapes: from the
// window shown to its last thumbnail in the grid, the longest stretch the
// window's thread is busy, seen from its own event loop. Measured twice:
// thumbnails from the network, then from the plug-in's cache, where they
// come fastest and the window has the least time between them. The
// window's first paint is left out. Target: a frame, 16 ms.
#include "app/artwork/artworkdlg.h"
#include "app/plugin/sitefolders.h"
#include "bench/benchreport.h"
#include "bench/windowhold.h"
#include "platform/message.h"
#include "tests/tmdb/artworkfixture.h"

#include <QApplication>
#include <QListWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

int Shown(const CArtworkDlg& dlg) {
    return dlg.Grid(ArtworkKind::kPoster)->count() + dlg.Grid(ArtworkKind::kFanart)->count();
}

// One opening of the window; false when its thumbnails did not all come.
bool MeasureOnce(const CSiteExports& site, const fs::path& dir, const char* what) {
    CArtworkDlg dlg(site, "550", dir.string() + "/", nullptr);
    dlg.show();
    // The window's first layout and paint are not the thumbnails' doing:
    // the measure starts once it is on screen (its call already runs).
    QApplication::processEvents();
    double at = 0, cpu = 0, mostCpu = 0;
    const double busy = windowhold::LongestBusyMs([&] { return !dlg.IsBusy() && Shown(dlg) == 60; }, at, cpu, mostCpu);
    if (Shown(dlg) != 60) {
        std::fprintf(stderr, "%s: %d thumbnails of 60 (%s)\n", what, Shown(dlg), dlg.StatusText().toUtf8().constData());
        return false;
    }
    std::printf("pictures window, 60 thumbnails %s: the window's thread busy at most %.2f ms at a stretch (%.2f ms of"
                " its own processor time), at %.0f ms (target <= 16 ms)\n",
                what, busy, cpu, at);
    benchreport::Report(std::string("artwork window, 60 thumbnails ") + what + " (abs)", busy, -1, busy / 16.0,
                        "<= 16 ms", busy <= 16.0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    ScopedMessageRecorder messages;

    const fs::path program = fs::canonical("/proc/self/exe").parent_path();
    const fs::path dir = fs::temp_directory_path() / ("talvore-artwork-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "cache");
    const fs::path before = fs::current_path();
    fs::current_path(dir);  // tmdb.conf is read from the start-up directory
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    ::setenv("no_proxy", "*", 1);

    std::vector<tmdbtest::Picture> posters, backdrops;
    tmdbtest::SixtyPictures(posters, backdrops);
    int status = 1;
    {
        tmdbtest::Server server;
        server.KeepConnections();
        tmdbtest::ServeArtwork(server, posters, backdrops);
        if (server.Start()) {
            std::ofstream(dir / "tmdb.conf") << tmdbtest::ConfFor(server);
            SetSitePluginFolders(std::vector<CString>{program.string()});
            if (const std::optional<CSiteExports> tmdb = FindSiteExportsOf("tmdb"); tmdb && tmdb->HasArtwork())
                status = MeasureOnce(*tmdb, dir, "from the network") && MeasureOnce(*tmdb, dir, "from the cache") ? 0 : 1;
            else
                std::fprintf(stderr, "tmdb.so is not built beside this program\n");
        }
    }
    fs::current_path(before);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
