// Building an index with talvore-index against only unpacking the same list
// with `zcat FILE > /dev/null`, in one run, on synthetic lists the size of
// TMDb's export (one million lines; TALVORE_INDEX_BENCH_LINES changes it)
// and of a tenth of IMDb's basics with its akas. Both sides are child
// processes started directly (no shell), in turns so that the machine's load
// falls on both alike: their CPU time (user + system) is what the ratio
// compares.
#include "bench/benchchild.h"
#include "bench/benchreport.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Job {
    const char* name;
    std::vector<std::string> tool;  // builds the index
    std::vector<std::string> zcat;  // only unpacks its input
};

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

int main() {
    const fs::path self = fs::canonical("/proc/self/exe");
    const std::string tool = (self.parent_path() / "talvore-index").string();
    const fs::path dir = fs::temp_directory_path() / ("talvore-index-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const char* linesText = std::getenv("TALVORE_INDEX_BENCH_LINES");
    const long lines = linesText ? std::atol(linesText) : 1000000;
    const std::string generator = Quoted(fs::path(TALVORE_SOURCE_DIR) / "bench" / "make-exports");

    std::cout << "writing synthetic lists (" << lines << " lines each)...\n";
    const fs::path tmdb = dir / "movie_ids.json.gz";
    const fs::path imdb = dir / "imdb";
    if (std::system((generator + " tmdb " + std::to_string(lines) + " " + Quoted(tmdb)).c_str()) != 0 ||
        std::system((generator + " imdb " + std::to_string(lines) + " " + Quoted(imdb)).c_str()) != 0) {
        std::cerr << "cannot write the synthetic lists\n";
        return 1;
    }
    const std::string basics = (imdb / "title.basics.tsv.gz").string(), akas = (imdb / "title.akas.tsv.gz").string();
    const std::string index = (dir / "Film.id2").string();
    const Job jobs[] = {
        {"tmdb", {tool, "tmdb", tmdb.string(), "--adult", "-o", index}, {"zcat", tmdb.string()}},
        {"imdb", {tool, "imdb", basics, "--akas", akas, "-o", index}, {"zcat", basics, akas}},
    };

    // Exit status 1 is a failed build here, not grep's "none found".
    const benchchild::Options quiet{.captureOutput = false, .exitOneIsOk = false};
    int status = 0;
    for (const Job& job : jobs) {
        const benchchild::Best best = benchchild::RunInTurns(job.tool, job.zcat, 3, quiet);
        const benchchild::Result &built = best.ours, &unpacked = best.reference;
        if (!built.ok || !unpacked.ok) {
            std::cerr << "index build " << job.name << ": " << (built.ok ? "zcat" : "talvore-index") << " failed\n";
            status = 1;
            continue;
        }
        std::cout << "index build " << job.name << " / zcat: " << built.cpuMs / unpacked.cpuMs << " CPU ("
                  << built.cpuMs << " / " << unpacked.cpuMs << " ms), " << built.wallMs / unpacked.wallMs
                  << " wall-clock (" << built.wallMs << " / " << unpacked.wallMs << " ms)\n";
        benchreport::ReportAtMost(std::string("index build ") + job.name + " vs zcat (CPU)", built.cpuMs,
                                  unpacked.cpuMs, 2.0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
