// The search core on large indexes (1 and 10 million lines) against
// `grep -c -F` with the same words on the same file, in the same run. Each
// search runs as the first one of a fresh process (search_once, beside this
// program), as grep does, so the cost of a first search shows;
// the 10-million-line index is also searched warm, in this process. Peak
// memory is the child's peak resident size above its size before the search.
// The rows against ripgrep (`rg -c -F`, which maps the file and scans it
// once) use indexes of which a quarter of the titles carry accents or other
// scripts, and give the medians of paired runs, wall-clock and CPU time.
// Every index is settled in the page cache first (SettleInPageCache).
// `--rg-only` runs those rows alone.
#include "bench/benchchild.h"
#include "bench/benchreport.h"
#include "bench/search_index.h"
#include "bench/searchandsort.h"

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Index {
    const char* name;
    long lines;
    int accentedEvery;
    std::filesystem::path path;
};

std::string g_searchOnce;  // the child program

struct Row {
    const char* name;
    const Index* index;
    CStringList words;
    int runs;
};

// Times the search in fresh processes against grep; returns the films found.
std::size_t CompareFirstSearch(const Row& row, long* peakBytes) {
    std::vector<std::string> ours = {g_searchOnce, row.index->path.string()};
    for (const CString& w : row.words) ours.push_back(w);
    const benchchild::Best best = benchchild::RunInTurns(ours, benchchild::GrepCountArgs(row.words, row.index->path.string()), row.runs);
    std::size_t films = 0;
    long peak = 0;
    std::sscanf(best.ours.output.c_str(), "%zu %ld", &films, &peak);
    const std::size_t grepCount = std::stoul(best.reference.output.empty() ? "0" : best.reference.output);
    std::printf("%s: %zu films (grep: %zu lines); wall %.1f / %.1f ms = %.3f; CPU %.1f / %.1f ms = %.3f\n", row.name,
                films, grepCount, best.ours.wallMs, best.reference.wallMs, best.ours.wallMs / best.reference.wallMs,
                best.ours.cpuMs, best.reference.cpuMs, best.ours.cpuMs / best.reference.cpuMs);
    benchreport::ReportAtMost(row.name, best.ours.wallMs, best.reference.wallMs, 1.0);
    if (peakBytes) *peakBytes = peak;
    return films;
}

struct RgRow {
    const char* name;
    const Index* index;
    CStringList words;
    bool ignoreCase;
    int runs;
    double wallLimit;
    double cpuLimit;  // < 0: none
};

// Times the search in fresh processes against rg, in pairs; medians.
void CompareWithRg(const RgRow& row) {
    std::vector<std::string> ours = {g_searchOnce, row.index->path.string()};
    for (const CString& w : row.words) ours.push_back(w);
    const benchchild::Medians m =
        benchchild::RunPaired(ours, benchchild::RgCountArgs(row.words, row.index->path.string(), row.ignoreCase), row.runs);
    std::size_t films = 0;
    std::sscanf(m.ours.output.c_str(), "%zu", &films);
    const std::size_t rgCount = std::strtoul(m.reference.output.c_str(), nullptr, 10);
    std::printf("%s: %zu films (rg: %zu lines); median wall %.1f / %.1f ms, pairs %.3f; CPU %.1f / %.1f ms, pairs %.3f\n",
                row.name, films, rgCount, m.ours.wallMs, m.reference.wallMs, m.wallRatio, m.ours.cpuMs,
                m.reference.cpuMs, m.cpuRatio);
    char limit[32];
    std::snprintf(limit, sizeof limit, "<= %.2f", row.wallLimit);
    benchreport::Report(std::string(row.name) + " (wall)", m.ours.wallMs, m.reference.wallMs, m.wallRatio, limit,
                        m.wallRatio >= 0 && m.wallRatio <= row.wallLimit);
    if (row.cpuLimit < 0) return;
    std::snprintf(limit, sizeof limit, "<= %.2f", row.cpuLimit);
    benchreport::Report(std::string(row.name) + " (CPU)", m.ours.cpuMs, m.reference.cpuMs, m.cpuRatio, limit,
                        m.cpuRatio >= 0 && m.cpuRatio <= row.cpuLimit);
}

void CompareMixedWithRg(const std::filesystem::path& dir) {
    // A quarter of the titles with accents or other scripts.
    Index mixed1M{"1m-mixed", 1000000, 4, {}};
    Index mixed10M{"10m-mixed", 10000000, 4, {}};
    for (Index* index : {&mixed1M, &mixed10M}) {
        index->path = benchindex::EnsureIndex(dir, index->name, index->lines, index->accentedEvery, true);
        benchindex::SettleInPageCache(index->path);
    }
    const CStringList selective = {"VADROUILLE"};
    const CStringList common = {"GRAND", "BLEU", "NUIT"};
    const RgRow rows[] = {
        {"search 1 word 10M mixed vs rg", &mixed10M, selective, false, 5, 0.8, 1.0},
        {"search 3 words 10M mixed vs rg", &mixed10M, common, false, 5, 0.8, 1.2},
        {"search 1 word 1M mixed vs rg", &mixed1M, selective, false, 7, 0.8, -1},
        // Typed "ete" finds "ÉTÉ"; rg -i is the nearest it offers.
        {"search accent-blind 1M mixed vs rg -i", &mixed1M, {"ETE"}, true, 7, 1.0, -1},
    };
    for (const RgRow& row : rows) CompareWithRg(row);
}

// The same search warm, in this process, against grep.
void CompareWarmSearch(const Row& row) {
    double ours = 1e30;
    std::size_t films = 0;
    benchchild::Result grep;
    for (int i = 0; i < row.runs; ++i) {
        benchchild::Keep(grep, benchchild::Run(benchchild::GrepCountArgs(row.words, row.index->path.string())));
        const auto start = std::chrono::steady_clock::now();
        films = SearchAndSort(row.index->path.string(), row.words);
        ours = std::min(ours, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%s: %zu films; wall %.1f / %.1f ms = %.3f\n", row.name, films, ours, grep.wallMs, ours / grep.wallMs);
    benchreport::ReportAtMost(row.name, ours, grep.wallMs, 1.0);
}

}  // namespace

int main(int argc, char** argv) {
    g_searchOnce = (std::filesystem::canonical("/proc/self/exe").parent_path() / "search_once").string();
    const std::filesystem::path dir = benchindex::DataDir();
    CompareMixedWithRg(dir);
    if (argc >= 2 && std::string(argv[1]) == "--rg-only") return 0;

    Index oneMillion{"1m", 1000000, 0, {}};
    Index accented{"1m-accented", 1000000, 10, {}};
    Index tenMillion{"10m", 10000000, 0, {}};
    for (Index* index : {&oneMillion, &accented, &tenMillion}) {
        index->path = benchindex::EnsureIndex(dir, index->name, index->lines, index->accentedEvery);
        benchindex::SettleInPageCache(index->path);
    }
    std::cout << "indexes: " << std::filesystem::file_size(oneMillion.path) << " and "
              << std::filesystem::file_size(tenMillion.path) << " bytes\n";

    const CStringList selective = {"VADROUILLE"};
    const CStringList common = {"GRAND", "BLEU", "NUIT"};
    const Row firstRows[] = {
        {"search 1 word 1M, first vs grep", &oneMillion, selective, 7},
        {"search 1 word 1M 10% accented vs grep", &accented, selective, 7},
        {"search 1 word 10M, first vs grep", &tenMillion, selective, 3},
        {"search 3 words 1M vs grep -e x3", &oneMillion, common, 5},
    };
    for (const Row& row : firstRows) CompareFirstSearch(row, nullptr);

    long peak = 0;
    const Row common10M{"search 3 words 10M vs grep -e x3", &tenMillion, common, 3};
    const std::size_t films = CompareFirstSearch(common10M, &peak);
    if (films > 0) {
        const double perFilm = double(peak) / double(films);
        std::printf("peak memory of the 10M search: %.1f MB above idle for %zu films, %.1f bytes per film\n",
                    double(peak) / 1e6, films, perFilm);
        benchreport::Report("search peak bytes per film (10M)", perFilm, -1, perFilm / 100.0, "<= 100 B", perFilm <= 100.0);
    }
    CompareWarmSearch({"search 1 word 10M, warm vs grep", &tenMillion, selective, 3});
    return 0;
}
