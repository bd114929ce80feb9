// talvore-index tmdb --download against `curl -s URL | zcat > /dev/null`,
// both fetching the same synthetic export of TMDb's size (one million
// lines; TALVORE_INDEX_BENCH_LINES changes it) from a real HTTP server on
// 127.0.0.1 in this process. The tool downloads, unpacks, parses and writes
// the index; the reference only downloads and unpacks, in two processes.
// Both are child processes run in turns; the ratio is taken on wall-clock
// time, what a user waits for (CPU time printed too).
#include "bench/benchchild.h"
#include "bench/benchreport.h"
#include "tests/index_exportserver.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

int main() {
    const fs::path self = fs::canonical("/proc/self/exe");
    const std::string tool = (self.parent_path() / "talvore-index").string();
    const fs::path dir = fs::temp_directory_path() / ("talvore-download-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const char* linesText = std::getenv("TALVORE_INDEX_BENCH_LINES");
    const long lines = linesText ? std::atol(linesText) : 1000000;
    const std::string generator = Quoted(fs::path(TALVORE_SOURCE_DIR) / "bench" / "make-exports");

    std::cout << "writing a synthetic export (" << lines << " lines)...\n";
    const fs::path exportFile = dir / "movie_ids_12_01_2026.json.gz";
    if (std::system((generator + " tmdb " + std::to_string(lines) + " " + Quoted(exportFile)).c_str()) != 0) {
        std::cerr << "cannot write the synthetic export\n";
        return 1;
    }
    indexserver::ExportServer server;
    server.Put(exportFile.filename(), ReadAll(exportFile));
    if (!server.Start()) {
        std::cerr << "cannot start the local HTTP server\n";
        return 1;
    }
    const std::string url = server.base() + "/" + exportFile.filename().string();
    const std::vector<std::string> ours = {tool, "tmdb", "--download", "--from", server.base(), "--date",
                                           "2026-12-01", "--adult", "-o", (dir / "Film.id2").string()};
    // The URL is ours, made of digits and fixed words: nothing in it for the shell to read.
    const std::vector<std::string> reference = {"sh", "-c", "curl -s '" + url + "' | zcat > /dev/null"};

    const benchchild::Options quiet{.captureOutput = false, .exitOneIsOk = false};
    const benchchild::Best best = benchchild::RunInTurns(ours, reference, 3, quiet);
    server.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!best.ours.ok || !best.reference.ok) {
        std::cerr << "download: " << (best.ours.ok ? "curl | zcat" : "talvore-index") << " failed\n";
        return 1;
    }
    std::cout << "download + index / curl | zcat: " << best.ours.wallMs / best.reference.wallMs << " wall-clock ("
              << best.ours.wallMs << " / " << best.reference.wallMs << " ms), " << best.ours.cpuMs / best.reference.cpuMs
              << " CPU (" << best.ours.cpuMs << " / " << best.reference.cpuMs << " ms)\n";
    benchreport::ReportAtMost("index download tmdb vs curl | zcat (wall)", best.ours.wallMs, best.reference.wallMs, 1.5);
    return 0;
}
