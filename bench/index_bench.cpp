// Building an index with talvore-index against only unpacking the same list
// with `zcat FILE > /dev/null`, in one run, on synthetic lists the size of
// TMDb's export (one million lines; TALVORE_INDEX_BENCH_LINES changes it)
// and of a tenth of IMDb's basics with its akas. Both sides are child
// processes: their CPU time (user + system) is what the ratio compares.
#include "bench/benchreport.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>

namespace {

namespace fs = std::filesystem;

fs::path g_dir;
std::string g_tool;

struct Job {
    const char* name;
    std::string tool;  // the command that builds the index
    std::string zcat;  // the command that only unpacks its input
};
std::vector<Job> g_jobs;

struct Best {
    double cpu = 1e300;   // ms
    double wall = 1e300;  // ms
};
std::map<std::string, Best> g_best;

double ChildrenCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs `command` through the shell; its CPU time becomes the iteration's.
void Measure(benchmark::State& state, const std::string& key, const std::string& command) {
    Best& best = g_best[key];
    for (auto _ : state) {
        const double cpuBefore = ChildrenCpuMs();
        const auto wallBefore = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
        const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore).count();
        const double cpu = ChildrenCpuMs() - cpuBefore;
        state.SetIterationTime(cpu / 1e3);
        best.cpu = std::min(best.cpu, cpu);
        best.wall = std::min(best.wall, wall);
    }
    state.SetLabel(key);
}

void BM_Tool(benchmark::State& state) {
    const Job& job = g_jobs[std::size_t(state.range(0))];
    Measure(state, std::string(job.name) + " tool", job.tool);
}
void BM_Zcat(benchmark::State& state) {
    const Job& job = g_jobs[std::size_t(state.range(0))];
    Measure(state, std::string(job.name) + " zcat", job.zcat);
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

int main(int argc, char** argv) {
    const fs::path self = fs::canonical("/proc/self/exe");
    g_tool = (self.parent_path() / "talvore-index").string();
    g_dir = fs::temp_directory_path() / ("talvore-index-bench-" + std::to_string(::getpid()));
    fs::create_directories(g_dir);
    const char* linesText = std::getenv("TALVORE_INDEX_BENCH_LINES");
    const long lines = linesText ? std::atol(linesText) : 1000000;
    const std::string generator = Quoted(fs::path(TALVORE_SOURCE_DIR) / "bench" / "make-exports");

    std::cout << "writing synthetic lists (" << lines << " lines each)...\n";
    const fs::path tmdb = g_dir / "movie_ids.json.gz";
    const fs::path imdb = g_dir / "imdb";
    if (std::system((generator + " tmdb " + std::to_string(lines) + " " + Quoted(tmdb)).c_str()) != 0 ||
        std::system((generator + " imdb " + std::to_string(lines) + " " + Quoted(imdb)).c_str()) != 0) {
        std::cerr << "cannot write the synthetic lists\n";
        return 1;
    }
    const fs::path basics = imdb / "title.basics.tsv.gz", akas = imdb / "title.akas.tsv.gz";
    const std::string out = " -o " + Quoted(g_dir / "Film.id2") + " 2>/dev/null";
    g_jobs = {
        {"tmdb", Quoted(g_tool) + " tmdb " + Quoted(tmdb) + " --adult" + out, "zcat " + Quoted(tmdb) + " > /dev/null"},
        {"imdb", Quoted(g_tool) + " imdb " + Quoted(basics) + " --akas " + Quoted(akas) + out,
         "zcat " + Quoted(basics) + " " + Quoted(akas) + " > /dev/null"},
    };

    for (int job = 0; job < int(g_jobs.size()); ++job) {
        benchmark::RegisterBenchmark("BM_Tool", BM_Tool)->Arg(job)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_Zcat", BM_Zcat)->Arg(job)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchreport::TimeKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const Job& job : g_jobs) {
        const Best tool = g_best[std::string(job.name) + " tool"], zcat = g_best[std::string(job.name) + " zcat"];
        if (tool.cpu > 1e299 || zcat.cpu > 1e299) continue;
        std::cout << "index build " << job.name << " / zcat: " << tool.cpu / zcat.cpu << " CPU (" << tool.cpu
                  << " / " << zcat.cpu << " ms), " << tool.wall / zcat.wall << " wall-clock (" << tool.wall << " / "
                  << zcat.wall << " ms)\n";
        benchreport::ReportAtMost(std::string("index build ") + job.name + " vs zcat (CPU)", tool.cpu, zcat.cpu, 2.0);
    }
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return 0;
}
