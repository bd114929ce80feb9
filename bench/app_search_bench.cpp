// A search that lists 50,000 films, as the user sees it: "Chercher" pressed,
// the index read and scored, the records sorted into the list, and the list
// painted. Target: under 0.2 s. The search core alone on the same index is
// measured in the same run, so the share of the list itself shows.
#include "app/coverapp.h"
#include "app/resultlist.h"
#include "app/search/filmindex.h"
#include "bench/benchreport.h"
#include "bench/search_index.h"
#include "platform/message.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>

#include <iostream>
#include <optional>
#include <unistd.h>

namespace {

std::filesystem::path g_dir;
CCoverSearchDlg* g_dlg = nullptr;

void BM_SearchShownInTheList(benchmark::State& state) {
    std::size_t rows = 0;
    for (auto _ : state) {
        g_dlg->OnSearch();
        g_dlg->m_wndResults->viewport()->repaint();
        rows = std::size_t(g_dlg->m_wndResults->model()->rowCount());
    }
    state.counters["rows"] = double(rows);
}

void BM_SearchCoreOnly(benchmark::State& state) {
    std::size_t rows = 0;
    const CStringList words = SplitWords("VADROUILLE");
    for (auto _ : state) {
        CFilmMatches found = SearchFilmIndex(g_dlg->m_strDir + "Film.id2", words);
        std::vector<const CFilmMatch*> sorted;
        for (const CFilmMatch& m : found) sorted.push_back(&m);
        SortMatches(sorted, 1);
        rows = sorted.size();
    }
    state.counters["rows"] = double(rows);
}

BENCHMARK(BM_SearchShownInTheList)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SearchCoreOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    ScopedMessageRecorder messages;

    std::string dirName = "talvore-app-search-bench-";
    dirName += std::to_string(::getpid());
    g_dir = std::filesystem::temp_directory_path() / dirName;
    std::filesystem::create_directories(g_dir);
    // 200,000 lines, one in four holding the word: 50,000 films listed.
    benchindex::WriteIndex(g_dir / "Film.id2", 200000, "VADROUILLE", 4);

    CCoverSearchDlg dlg;
    dlg.m_strDir = g_dir.string() + "/";
    dlg.OnInitDialog();
    dlg.show();
    QApplication::processEvents();
    dlg.m_wndWords->setText("vadrouille");
    g_dlg = &dlg;

    benchmark::Initialize(&argc, argv);
    benchreport::TimeKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::optional<benchreport::Times> shown = reporter.Best("BM_SearchShownInTheList");
    const std::optional<benchreport::Times> core = reporter.Best("BM_SearchCoreOnly");
    if (shown) {
        std::cout << "films listed: " << dlg.m_wndResults->model()->rowCount() << "\n"
                  << "search shown in the list: " << shown->real << " ms; ratio to the 200 ms target: "
                  << shown->real / 200.0 << "\n";
        if (core) std::cout << "of which the search core: " << core->real << " ms\n";
        std::cout.flush();
        benchreport::Report("search 50000 shown (abs)", shown->real, -1, shown->real / 200.0, "< 200 ms",
                            shown->real < 200.0);
    }
    g_dlg = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return 0;
}
