// The TMDb plug-in's kept connection, over HTTPS to a local TLS server with a
// CA made for the run: a second film (its sheet and its poster, the cache
// emptied before each) over the connection the plug-in keeps, against the
// same film where every call opens a new connection with a full handshake,
// as a plug-in without a kept handle does (the reference server closes each
// connection after the call's two requests and resumes no TLS session).
// Target: the kept connection at most 0.7 of the new one. The first film of
// the process, which opens the connection, is timed once and printed.
#include "bench/benchreport.h"
#include "tests/tmdb/testca.h"
#include "tests/tmdb/tmdbserver.h"

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <chrono>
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
    fs::path dir, cache;
    std::string keptConf, newConf;  // tmdb.conf for each server
    tmdbtest::Plugin* plugin = nullptr;
};
Setup* g_setup = nullptr;

std::string ConfFor(const tmdbtest::Server& server, const std::string& caFile) {
    return "api_key = bench-key-0000\napi_base = " + server.base() + "/3\nimage_base = " + server.base() +
           "/t/p/\nca_file = " + caFile + "\n";
}

bool ImportFilm() {
    fs::remove_all(g_setup->cache / "talvore");
    const auto outcome = g_setup->plugin->Import("550", (g_setup->dir / ".temp-1.film").string(),
                                                 (g_setup->dir / ".temp-1.jpg").string());
    if (outcome.result != 0) std::fprintf(stderr, "import: %s\n", outcome.error ? outcome.error : "failed");
    return outcome.result == 0;
}

void FetchFilms(benchmark::State& state, const std::string& conf) {
    std::ofstream(g_setup->dir / "tmdb.conf") << conf;
    if (!ImportFilm()) {  // the first film of the run is not timed
        state.SkipWithError("import failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(g_setup->cache / "talvore");
        state.ResumeTiming();
        const auto outcome = g_setup->plugin->Import("550", (g_setup->dir / ".temp-1.film").string(),
                                                     (g_setup->dir / ".temp-1.jpg").string());
        if (outcome.result != 0) {
            state.SkipWithError(outcome.error ? outcome.error : "import failed");
            break;
        }
    }
}

void BM_SecondFilmKeptConnection(benchmark::State& state) { FetchFilms(state, g_setup->keptConf); }
void BM_SecondFilmNewConnection(benchmark::State& state) { FetchFilms(state, g_setup->newConf); }

BENCHMARK(BM_SecondFilmKeptConnection)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SecondFilmNewConnection)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    Setup setup;
    setup.dir = fs::temp_directory_path() / ("talvore-tmdb-connection-bench-" + std::to_string(::getpid()));
    setup.cache = setup.dir / "cache";
    fs::create_directories(setup.cache);
    fs::create_directories(setup.dir / "ca");
    ::setenv("XDG_CACHE_HOME", setup.cache.c_str(), 1);
    ::setenv("no_proxy", "*", 1);
    const tmdbtest::TestCa ca(setup.dir / "ca");
    if (!ca.ok()) {
        std::fprintf(stderr, "openssl could not make the test CA\n");
        return 1;
    }
    const std::string film = tmdbtest::FilmWithPoster(), poster = tmdbtest::PosterJpeg();

    // The plug-in's server keeps the connection; the reference's serves one
    // film's two requests a connection, with no session to resume.
    tmdbtest::Server kept(ca.serverCert(), ca.serverKey());
    kept.KeepConnections(2);
    tmdbtest::Server fresh(ca.serverCert(), ca.serverKey());
    fresh.routes().set_keep_alive_max_count(2);
    SSL_CTX* context = static_cast<httplib::SSLServer&>(fresh.routes()).ssl_context();
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(context, 0);
    for (tmdbtest::Server* server : {&kept, &fresh}) tmdbtest::ServeFilmAndPoster(*server, film, poster);

    tmdbtest::Plugin plugin((fs::path(argv[0]).parent_path() / "tmdb.so").string());
    if (!plugin.loaded() || !kept.Start() || !fresh.Start()) {
        std::fprintf(stderr, "tmdb.so is not beside the benchmark, or a local server did not start\n");
        return 1;
    }
    setup.keptConf = ConfFor(kept, ca.caFile());
    setup.newConf = ConfFor(fresh, ca.caFile());
    setup.plugin = &plugin;
    g_setup = &setup;
    // tmdb.so reads tmdb.conf from the start-up directory, the current one.
    fs::current_path(setup.dir);

    // The first film of the process: libcurl's and OpenSSL's start, the CA
    // read, the connection and its handshake.
    std::ofstream(setup.dir / "tmdb.conf") << setup.keptConf;
    const auto started = std::chrono::steady_clock::now();
    if (!ImportFilm()) return 1;
    const double firstMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

    benchreport::Initialize(argc, argv, {"--benchmark_repetitions=5"});
    benchreport::TimeKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("tmdb first film of the process (new connection, once): %.3f ms\n", firstMs);
    benchreport::Report("tmdb first film (once)", firstMs, -1, 0, "noted", true);
    const std::optional<benchreport::Times> keptTime = reporter.Best("BM_SecondFilmKeptConnection");
    const std::optional<benchreport::Times> newTime = reporter.Best("BM_SecondFilmNewConnection");
    if (keptTime && newTime) {
        std::printf("tmdb second film over HTTPS: kept connection %.3f ms, new connection %.3f ms, ratio %.2f\n",
                    keptTime->real, newTime->real, keptTime->real / newTime->real);
        benchreport::ReportAtMost("tmdb second film, kept vs new HTTPS connection", keptTime->real, newTime->real,
                                  0.7);
    }

    g_setup = nullptr;
    kept.Stop();
    fresh.Stop();
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(setup.dir);
    return 0;
}
