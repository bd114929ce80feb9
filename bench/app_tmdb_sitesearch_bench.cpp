// The time from Enter to the first row TMDb found, in the program itself:
// tmdb.so loaded from the site-search plug-in folder, tmdb.conf in the
// start-up directory pointing it at a real HTTP server on 127.0.0.1 that
// answers /3/search/movie in TMDb's shapes (one page, one film). Cold runs
// each get a fresh cache folder, so every one asks the server; the cached run
// repeats the same words, so the plug-in answers from its day-long cache.
// The reference does the network part alone in the same run: a bare libcurl
// GET of the same URL from the same server, a new connection each time.
#include "app/coverapp.h"
#include "app/plugin/sitefolders.h"
#include "app/plugin/sitesearch.h"
#include "app/resultlist.h"
#include "bench/benchreport.h"
#include "bench/search_index.h"
#include "bench/sitesearchtiming.h"
#include "platform/message.h"
#include "tests/tmdb/tmdbserver.h"

#include <curl/curl.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using sitesearchtiming::Clock;
using sitesearchtiming::FirstSiteRowMs;
using sitesearchtiming::MsSince;

namespace {

constexpr int kRuns = 15;
const char* const kAnswer = R"({"page": 1, "total_pages": 1, "total_results": 1, "results": [
  {"id": 238, "title": "Le Parrain", "original_title": "The Godfather", "release_date": "1972-03-14",
   "original_language": "en", "popularity": 9.5, "overview": "…", "poster_path": "/poster.jpg"}]})";

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

std::size_t Append(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// One bare GET on a new handle (a new connection, as each search of the plug-in makes).
double CurlGetMs(const std::string& url) {
    const auto start = Clock::now();
    CURL* handle = curl_easy_init();
    if (!handle) return -1;
    std::string body;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    const bool ok = curl_easy_perform(handle) == CURLE_OK && body.find("Le Parrain") != std::string::npos;
    curl_easy_cleanup(handle);
    const double ms = MsSince(start);
    return ok ? ms : -1;
}

// The run counts only if what arrived is TMDb's film, listed as the site's.
bool ListsTheFilm(const CCoverSearchDlg& dlg) {
    const QAbstractItemModel* model = dlg.m_wndResults->model();
    if (model->rowCount() != 1) return false;
    QString row;
    for (int column = 0; column < model->columnCount(); ++column)
        row += model->index(0, column).data().toString() + QLatin1Char('|');
    return row.contains(QStringLiteral("LE PARRAIN")) && row.contains(QStringLiteral("tmdb"));
}

bool AllMeasured(const std::vector<double>& times) {
    return std::none_of(times.begin(), times.end(), [](double ms) { return ms < 0; });
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("no_proxy", "*", 1);
    ::unsetenv("TMDB_API_KEY");
    QApplication application(argc, argv);
    ScopedMessageRecorder messages;
    curl_global_init(CURL_GLOBAL_DEFAULT);

    const fs::path program = fs::canonical("/proc/self/exe").parent_path();
    if (!fs::exists(program / "tmdb.so")) {
        std::fprintf(stderr, "tmdb.so is not built beside this program\n");
        return 1;
    }
    tmdbtest::Server server;
    server.routes().Get("/3/search/movie", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(kAnswer, "application/json");
    });
    if (!server.Start()) {
        std::fprintf(stderr, "the local server did not start\n");
        return 1;
    }

    // A start-up directory without an index, whose tmdb.conf names the local
    // server and a made-up key, and a plug-in folder holding tmdb.so alone.
    const fs::path data = benchindex::DataDir();
    const fs::path scratch = data / "tmdb-sitesearch";
    std::error_code ec;
    fs::remove_all(scratch, ec);
    const fs::path dir = scratch / "start";
    const fs::path plugins = scratch / "plugins";
    fs::create_directories(dir);
    fs::create_directories(plugins);
    fs::create_symlink(program / "tmdb.so", plugins / "tmdb.so");
    std::ofstream(dir / "tmdb.conf") << tmdbtest::ConfFor(server);
    const fs::path startDir = fs::current_path();
    fs::current_path(dir);
    SetSitePluginFolders(std::vector<CString>{plugins.string()});
    // A person never presses Enter four times a second; this loop does, and
    // the plug-in's pace for a folder's searches would be what it measured.
    ::setenv("TALVORE_TMDB_TEST_LIMITS", "10000,15000,60000,10000,1", 1);

    const std::string url = server.base() +
                            "/3/search/movie?query=le%20parrain&language=fr-FR&include_adult=false&page=1"
                            "&api_key=test-key-0000";
    std::vector<double> cold, cached, reference;
    {
        CCoverSearchDlg dlg;
        dlg.m_strDir = dir.string() + "/";
        dlg.OnInitDialog();
        dlg.show();
        QApplication::processEvents();
        dlg.m_wndWords->setText(QStringLiteral("le parrain"));
        for (int i = 0; i < kRuns; ++i) {
            const fs::path cache = scratch / ("cache-" + std::to_string(i));
            fs::create_directories(cache);
            ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
            reference.push_back(CurlGetMs(url));
            cold.push_back(FirstSiteRowMs(dlg));
            if (!ListsTheFilm(dlg)) cold.back() = -1;
            cached.push_back(FirstSiteRowMs(dlg));
            if (!ListsTheFilm(dlg)) cached.back() = -1;
        }
    }
    fs::current_path(startDir);
    SetSitePluginFolders(std::nullopt);
    const std::size_t asked = server.seen().size();
    server.Stop();
    curl_global_cleanup();

    if (!AllMeasured(cold) || !AllMeasured(cached) || !AllMeasured(reference)) {
        std::fprintf(stderr, "a run listed no TMDb row or the GET failed\n");
        return 1;
    }
    // Each cold run and each GET asks once; a cached run never does.
    if (asked != std::size_t(2 * kRuns)) {
        std::fprintf(stderr, "the server was asked %zu times, not %d\n", asked, 2 * kRuns);
        return 1;
    }
    const double coldMs = Median(cold), cachedMs = Median(cached), referenceMs = Median(reference);
    std::printf("Enter to the first TMDb row (local server), medians of %d: cold %.2f ms, cached %.2f ms; "
                "bare libcurl GET %.2f ms; cold / GET = %.1fx\n",
                kRuns, coldMs, cachedMs, referenceMs, coldMs / referenceMs);
    benchreport::Report("Enter to first TMDb row, cold vs bare GET", coldMs, referenceMs, coldMs / referenceMs,
                        "report", true);
    benchreport::Report("Enter to first TMDb row, cached (abs)", cachedMs, -1, 0, "report", true);
    return 0;
}
