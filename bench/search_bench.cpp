// The search core (read the index, score every line, collect and sort the
// matches) against `grep -c -F` with the same words on the same file, in the
// same run. Prints the ratios core / grep at the end.
#include "app/search/filmindex.h"
#include "bench/benchreport.h"
#include "bench/search_index.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace {

std::filesystem::path g_dir;
std::filesystem::path g_index;

struct Query {
    const char* name;
    CStringList words;
};

const Query kQueries[] = {
    {"one selective word", {"VADROUILLE"}},
    {"three words", {"GRAND", "BLEU", "VADROUILLE"}},
};

std::size_t RunCore(const CStringList& words) {
    std::vector<CFilmMatch> found = SearchFilmIndex(g_index.string(), words);
    std::vector<const CFilmMatch*> rows;
    rows.reserve(found.size());
    for (const CFilmMatch& m : found) rows.push_back(&m);
    SortMatches(rows, 1);
    benchmark::DoNotOptimize(rows.data());
    return rows.size();
}

std::string GrepCommand(const CStringList& words) {
    std::string command = "LC_ALL=C grep -c -F";
    for (const CString& w : words) command += " -e '" + w + "'";
    return command + " '" + g_index.string() + "' > '" + (g_dir / "grep.out").string() + "'";
}

std::size_t RunGrep(const CStringList& words) {
    if (std::system(GrepCommand(words).c_str()) < 0) return 0;
    std::ifstream in(g_dir / "grep.out");
    std::size_t count = 0;
    in >> count;
    return count;
}

// One query, the benchmark's argument, through `search`; the count of
// matching lines shows both sides found the same.
void MeasureQuery(benchmark::State& state, std::size_t (*search)(const CStringList&)) {
    const Query& q = kQueries[state.range(0)];
    std::size_t count = 0;
    for (auto _ : state) count = search(q.words);
    state.counters["matches"] = double(count);
    state.SetLabel(q.name);
}

void BM_Core(benchmark::State& state) { MeasureQuery(state, RunCore); }
void BM_Grep(benchmark::State& state) { MeasureQuery(state, RunGrep); }

BENCHMARK(BM_Core)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Grep)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    std::string dirName = "talvore-search-bench-";
    dirName += std::to_string(::getpid());
    g_dir = std::filesystem::temp_directory_path() / dirName;
    std::filesystem::create_directories(g_dir);
    g_index = g_dir / "Film.id2";
    benchindex::WriteIndex(g_index, 1000000, "VADROUILLE", 2000);
    std::cout << "index: " << std::filesystem::file_size(g_index) << " bytes, 1000000 lines\n";
    RunCore(kQueries[0].words);  // the file is in the page cache for both sides

    benchmark::Initialize(&argc, argv);
    benchreport::TimeKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (int q = 0; q < int(std::size(kQueries)); ++q) {
        std::string suffix = "/";  // built in steps: GCC 12 warns falsely on "/" + std::to_string()
        suffix += std::to_string(q);
        const std::optional<benchreport::Times> coreTimes = reporter.Best("BM_Core" + suffix);
        const std::optional<benchreport::Times> grepTimes = reporter.Best("BM_Grep" + suffix);
        if (!coreTimes || !grepTimes) continue;
        const double core = coreTimes->real, grep = grepTimes->real;
        std::cout << "ratio core / grep -c -F, " << kQueries[q].name << ": " << core / grep << "  (core " << core
                  << " ms, grep " << grep << " ms)\n";
        // The target speaks of the selective word; more words are shown for information.
        if (q == 0)
            benchreport::ReportAtMost("search 1 word vs grep", core, grep, 1.0);
        else
            benchreport::Report("search 3 words vs grep", core, grep, core / grep, "info", true);
    }
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return 0;
}
