// The TMDb plug-in's two ways to a film, each from `import` to the two files
// written: from its cache (no network), and from a local HTTP server that
// answers as TMDb does (a film of the usual size and a 342 x 513 poster, the
// default w342). The references do the same work without the plug-in: for
// the cache, reading the two entries and writing the two files; for the
// server, libcurl alone making the same two requests and writing the bodies.
// The issue names no target for these: the figures are noted.
#include "bench/benchreport.h"
#include "tests/tmdb/tmdbserver.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Setup {
    fs::path dir;    // start-up directory, with tmdb.conf
    fs::path cache;  // XDG_CACHE_HOME
    std::string film, poster;
    std::string base;
    tmdbtest::Plugin* plugin = nullptr;
};
Setup* g_setup = nullptr;


bool ImportFilm(benchmark::State& state) {
    const auto outcome = g_setup->plugin->Import("550", (g_setup->dir / ".temp-1.film").string(),
                                                 (g_setup->dir / ".temp-1.jpg").string());
    if (outcome.result == 0) return true;
    state.SkipWithError(outcome.error ? outcome.error : "import failed");
    return false;
}

void BM_TmdbCachedFetch(benchmark::State& state) {
    for (auto _ : state)
        if (!ImportFilm(state)) break;
}

void BM_TmdbServerFetch(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(g_setup->cache / "talvore");
        state.ResumeTiming();
        if (!ImportFilm(state)) break;
    }
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteWhole(const fs::path& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    return std::fclose(file) == 0;
}

void BM_BareCacheCopy(benchmark::State& state) {
    const fs::path entries = g_setup->cache / "talvore" / "tmdb";
    const std::string server = "127.0.0.1_" + g_setup->base.substr(g_setup->base.rfind(':') + 1);
    for (auto _ : state) {
        const std::string sheet = ReadWhole(entries / ("movie-" + server + "-550-fr-FR.json"));
        const std::string poster = ReadWhole(entries / ("poster-" + server + "-w342-poster.jpg"));
        if (sheet.empty() || poster.empty() || !WriteWhole(g_setup->dir / "ref.film", sheet) ||
            !WriteWhole(g_setup->dir / "ref.jpg", poster)) {
            state.SkipWithError("cache entries missing");
            break;
        }
    }
}

std::size_t Append(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

void BM_BareCurlFetch(benchmark::State& state) {
    const std::string urls[] = {g_setup->base + "/3/movie/550?language=fr-FR&append_to_response=credits,translations,images"
                                                "&include_image_language=fr,null,en&api_key=k",
                                g_setup->base + "/t/p/w342/poster.jpg"};
    for (auto _ : state) {
        CURL* handle = curl_easy_init();
        for (const std::string& url : urls) {
            std::string body;
            curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Append);
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
            if (curl_easy_perform(handle) != CURLE_OK || !WriteWhole(g_setup->dir / "ref.out", body))
                state.SkipWithError("bare fetch failed");
        }
        curl_easy_cleanup(handle);
    }
}

BENCHMARK(BM_TmdbCachedFetch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCacheCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TmdbServerFetch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCurlFetch)->Unit(benchmark::kMillisecond);

void ReportPair(const benchreport::TimeKeeper& keeper, const char* name, const char* ours, const char* reference) {
    const std::optional<benchreport::Times> a = keeper.Best(ours);
    const std::optional<benchreport::Times> b = keeper.Best(reference);
    if (!a || !b) return;
    std::printf("%s: %.3f ms against %.3f ms, ratio %.2f wall-clock; CPU %.3f / %.3f ms\n", name, a->real, b->real,
                a->real / b->real, a->cpu, b->cpu);
    benchreport::Report(name, a->real, b->real, a->real / b->real, "noted", true);
}

}  // namespace

int main(int argc, char** argv) {
    Setup setup;
    setup.dir = fs::temp_directory_path() / ("talvore-tmdb-bench-" + std::to_string(::getpid()));
    setup.cache = setup.dir / "cache";
    fs::create_directories(setup.cache);
    ::setenv("XDG_CACHE_HOME", setup.cache.c_str(), 1);
    ::setenv("no_proxy", "*", 1);
    setup.film = tmdbtest::FilmWithPoster();
    setup.poster = tmdbtest::PosterJpeg();

    tmdbtest::Server server;
    server.KeepConnections();  // as TMDb keeps the plug-in's connection
    tmdbtest::ServeFilmAndPoster(server, setup.film, setup.poster);
    tmdbtest::Plugin plugin((fs::path(argv[0]).parent_path() / "tmdb.so").string());
    if (!plugin.loaded() || !server.Start()) {
        std::fprintf(stderr, "tmdb.so is not beside the benchmark, or the local server did not start\n");
        return 1;
    }
    setup.base = server.base();
    setup.plugin = &plugin;
    std::ofstream(setup.dir / "tmdb.conf") << tmdbtest::ConfFor(server);
    // tmdb.so reads tmdb.conf from the start-up directory, the current one.
    fs::current_path(setup.dir);
    g_setup = &setup;
    // The cache is filled once for the cached runs (and refilled by the server runs).
    if (plugin.Import("550", (setup.dir / ".temp-1.film").string(), (setup.dir / ".temp-1.jpg").string()).result) {
        std::fprintf(stderr, "the first import failed\n");
        return 1;
    }

    benchreport::Initialize(argc, argv, {"--benchmark_repetitions=5"});
    benchreport::TimeKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ReportPair(reporter, "tmdb fetch from cache", "BM_TmdbCachedFetch", "BM_BareCacheCopy");
    ReportPair(reporter, "tmdb fetch from local server", "BM_TmdbServerFetch", "BM_BareCurlFetch");

    g_setup = nullptr;
    server.Stop();
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(setup.dir);
    return 0;
}
