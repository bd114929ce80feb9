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
#include <map>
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

void BM_Core(benchmark::State& state) {
    const Query& q = kQueries[state.range(0)];
    std::size_t count = 0;
    for (auto _ : state) count = RunCore(q.words);
    state.counters["matches"] = double(count);
    state.SetLabel(q.name);
}

void BM_Grep(benchmark::State& state) {
    const Query& q = kQueries[state.range(0)];
    std::size_t count = 0;
    for (auto _ : state) count = RunGrep(q.words);
    state.counters["matches"] = double(count);
    state.SetLabel(q.name);
}

BENCHMARK(BM_Core)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Grep)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Keeps the real time of every run so that the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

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
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (int q = 0; q < int(std::size(kQueries)); ++q) {
        std::string suffix = "/";
        suffix += std::to_string(q);
        suffix += "/min_time:1.000/real_time";
        const auto core = reporter.times.find("BM_Core" + suffix);
        const auto grep = reporter.times.find("BM_Grep" + suffix);
        if (core == reporter.times.end() || grep == reporter.times.end()) continue;
        std::cout << "ratio core / grep -c -F, " << kQueries[q].name << ": " << core->second / grep->second
                  << "  (core " << core->second << " ms, grep " << grep->second << " ms)\n";
        // The target speaks of the selective word; more words are shown for information.
        if (q == 0)
            benchreport::ReportAtMost("search 1 word vs grep", core->second, grep->second, 1.0);
        else
            benchreport::Report("search 3 words vs grep", core->second, grep->second, core->second / grep->second,
                                "info", true);
    }
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return 0;
}
