// The search at the sites must never delay the index's rows:
//  - "Chercher" on a 1,000,000-line index (a third of the titles accented),
//    until the rows are listed and painted, with a plug-in that searches its
//    site present against none, in the same run: at most 1 ms later;
//  - the time from Enter to the first row a site found (the demo plug-in,
//    which searches its catalogue offline), with that index and without one;
//  - a site that answers with 60,000 films: the window's thread never busy
//    longer than a frame (16 ms) while they come.
#include "app/coverapp.h"
#include "app/plugin/sitefolders.h"
#include "app/plugin/sitesearch.h"
#include "app/resultlist.h"
#include "bench/benchreport.h"
#include "bench/search_index.h"
#include "bench/sitesearchtiming.h"
#include "bench/windowhold.h"
#include "app/indexsearch.h"
#include "platform/message.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using sitesearchtiming::Clock;
using sitesearchtiming::FirstSiteRowMs;
using sitesearchtiming::MsSince;
using sitesearchtiming::WaitForSites;

namespace {

// "Chercher" pressed, until the index's rows are listed and painted.
double ListedMs(CCoverSearchDlg& dlg) {
    const auto start = Clock::now();
    dlg.m_wndSearch->click();
    // Read off the window's thread: listed once the search has ended.
    while (dlg.m_pIndexSearch->IsSearchingNow()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    dlg.m_wndResults->viewport()->repaint();
    const double ms = MsSince(start);
    WaitForSites(dlg);
    return ms;
}

void Prepare(CCoverSearchDlg& dlg, const fs::path& dir, const QString& typed) {
    dlg.m_strDir = dir.string() + "/";
    dlg.OnInitDialog();
    dlg.show();
    QApplication::processEvents();
    dlg.m_wndWords->setText(typed);
}

// A start-up directory in `data` whose Film.id2 is a link to `index` (none when empty).
fs::path DirectoryFor(const fs::path& data, const fs::path& index, const std::string& name) {
    const fs::path dir = data / name;
    fs::create_directories(dir);
    std::error_code ec;
    fs::remove(dir / "Film.id2", ec);
    if (!index.empty()) fs::create_symlink(index, dir / "Film.id2");
    return dir;
}

// A site that answers one search with 60,000 films (a page gone wrong, or
// a hostile server): the longest stretch the window's thread is busy from
// Enter until the search has ended and its rows are listed.
void MeasureSitePage(const fs::path& data, const fs::path& program) {
    const char* const plugin = "talvore-test-search.so";
    if (!fs::exists(program / plugin)) {
        std::fprintf(stderr, "%s is not built beside this program\n", plugin);
        return;
    }
    const fs::path plugins = data / "sitepage-plugins";
    fs::create_directories(plugins);
    std::error_code ec;
    fs::remove(plugins / plugin, ec);
    fs::create_symlink(program / plugin, plugins / plugin);
    SetSitePluginFolders(std::vector<CString>{plugins.string()});
    const fs::path dir = DirectoryFor(data, fs::path(), "sitepage-60k");
    {
        std::string films;
        for (int i = 0; i < 60000; ++i) films += std::to_string(1000 + i) + "\tFilm " + std::to_string(i) + " (1990)\n";
        std::FILE* out = std::fopen((dir / "testsearch.films").c_str(), "wb");
        if (!out) return;
        std::fwrite(films.data(), 1, films.size(), out);
        std::fclose(out);
    }
    // The test plug-in reads its films from the current directory, as a
    // real site's plug-in reads its settings.
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    CCoverSearchDlg dlg;
    Prepare(dlg, dir, QStringLiteral("film"));
    bool started = false;
    QTimer::singleShot(50, &dlg, [&] {
        dlg.m_wndSearch->click();
        started = true;
    });
    QElapsedTimer afterEnd;
    double at = 0, cpu = 0, mostCpu = 0;
    const double busy = windowhold::LongestBusyMs([&] {
        if (!started || dlg.m_pIndexSearch->IsSearchingNow() || dlg.m_pSiteSearch->IsRunning()) return false;
        if (!afterEnd.isValid()) afterEnd.start();
        return afterEnd.elapsed() > 100;
    }, at, cpu, mostCpu);
    std::printf("a site page of 60,000 films: %d rows listed; the window's thread busy at most %.2f ms at a stretch "
                "(%.2f ms of its own processor time) (target <= 16 ms)\n",
                dlg.m_wndResults->model()->rowCount(), busy, cpu);
    benchreport::Report("site page of 60,000 films, window busy (abs)", busy, -1, busy / 16.0, "<= 16 ms", busy <= 16.0);
    fs::current_path(before);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    ScopedMessageRecorder messages;

    const fs::path data = benchindex::DataDir();
    // One title in three holds an accented word (UTF-8 or Windows-1252).
    const fs::path million = benchindex::EnsureIndex(data, "1m-accented", 1000000, 3);
    const fs::path program = fs::canonical("/proc/self/exe").parent_path();
    if (!fs::exists(program / "demo.so")) {
        std::fprintf(stderr, "demo.so is not built beside this program\n");
        return 1;
    }
    // A plug-in folder holding the demo plug-in alone.
    const fs::path plugins = data / "sitesearch-plugins";
    fs::create_directories(plugins);
    std::error_code ec;
    fs::remove(plugins / "demo.so", ec);
    fs::create_symlink(program / "demo.so", plugins / "demo.so");
    const std::vector<CString> withSite{plugins.string()};
    const std::vector<CString> none;

    const fs::path dir = DirectoryFor(data, million, "sitesearch-1m");
    {
        CCoverSearchDlg dlg;
        Prepare(dlg, dir, QStringLiteral("grand bleu nuit"));
        double bare = 1e30, searching = 1e30;
        int rows = 0;
        for (int i = 0; i < 7; ++i) {
            SetSitePluginFolders(none);
            bare = std::min(bare, ListedMs(dlg));
            SetSitePluginFolders(withSite);
            searching = std::min(searching, ListedMs(dlg));
            rows = dlg.m_wndResults->model()->rowCount();
        }
        const double later = searching - bare;
        std::printf("index rows listed on 1M lines: %.2f ms with a searching plug-in, %.2f ms without "
                    "(%d rows): %+.2f ms (target <= 1 ms)\n",
                    searching, bare, rows, later);
        benchreport::Report("index rows, searching plug-in vs none (1M)", searching, bare, searching / bare,
                            "<= +1 ms", later <= 1.0);
    }
    SetSitePluginFolders(withSite);
    {
        CCoverSearchDlg dlg;
        Prepare(dlg, dir, QStringLiteral("big sleep"));
        double best = 1e30;
        for (int i = 0; i < 5; ++i) best = std::min(best, FirstSiteRowMs(dlg));
        std::printf("Enter to the first site row (demo plug-in), 1M-line index: %.2f ms\n", best);
        benchreport::Report("Enter to first site row, 1M index (abs)", best, -1, 0, "report", true);
    }
    {
        CCoverSearchDlg dlg;
        Prepare(dlg, DirectoryFor(data, fs::path(), "sitesearch-noindex"), QStringLiteral("big sleep"));
        double best = 1e30;
        for (int i = 0; i < 5; ++i) best = std::min(best, FirstSiteRowMs(dlg));
        std::printf("Enter to the first site row (demo plug-in), no index: %.2f ms\n", best);
        benchreport::Report("Enter to first site row, no index (abs)", best, -1, 0, "report", true);
    }
    MeasureSitePage(data, program);
    SetSitePluginFolders(std::nullopt);
    return 0;
}
