// The fixture the TMDb plug-in's tests share: the real tmdb.so, a local
// server answering as TMDb does, the start-up directory (the current one
// while a test runs) with its tmdb.conf, and a private cache folder.
#pragma once

#include "tests/support/testsupport.h"
#include "tests/tmdb/tmdbserver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tmdbtest {

namespace fs = std::filesystem;
using testsupport::ReadText;
using testsupport::TempDir;
using testsupport::WriteText;

const char* const kKey = "test-key-0000";

inline tmdbtest::Plugin& ThePlugin() {
    static tmdbtest::Plugin plugin((testsupport::BinaryDir() / "tmdb.so").string());
    return plugin;
}

inline std::string SmallJpeg() { return tmdbtest::PosterJpeg(20, 30); }

inline void Json(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body, "application/json;charset=utf-8");
}

// Answers every connection at once with a plain HTTP error, whatever the
// client sent: what a TLS client meets at a server that does not speak TLS.
class PlainTextListener {
public:
    // The connections accepted so far.
    int accepted() const { return m_accepted; }

    PlainTextListener() {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_socket, 4) != 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int client = ::accept(m_socket, nullptr, nullptr);
                if (client < 0) return;  // the socket was shut down
                ++m_accepted;
                const char answer[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
                [[maybe_unused]] const ssize_t sent = ::send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
                ::close(client);
            }
        });
    }
    ~PlainTextListener() {
        if (m_socket >= 0) ::shutdown(m_socket, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        if (m_socket >= 0) ::close(m_socket);
    }
    PlainTextListener(const PlainTextListener&) = delete;
    PlainTextListener& operator=(const PlainTextListener&) = delete;
    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

class TmdbTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ThePlugin().loaded()) << "tmdb.so not found beside the tests";
        // tmdb.conf is read from the start-up directory, the current one.
        m_startDir = fs::current_path();
        fs::current_path(m_dir.path());
        ::setenv("XDG_CACHE_HOME", m_cache.path().c_str(), 1);
        ::unsetenv("TMDB_API_KEY");
        ::setenv("no_proxy", "*", 1);
        // connect, stall, whole request, longest retry wait (ms): generous
        // enough for a loaded machine, short where a test waits on purpose.
        ::setenv("TALVORE_TMDB_TEST_LIMITS", "10000,10000,30000,300", 1);
    }

    void TearDown() override {
        if (!m_startDir.empty()) fs::current_path(m_startDir);
    }
    // tmdb.conf as the plug-in's texts name it.
    static std::string ConfPath() { return (fs::current_path() / "tmdb.conf").string(); }

    // Serves `film` as movie 550 unless routes of the test's own come first.
    void ServeFilm(const std::string& film = tmdbtest::kFilmJson) {
        m_server.routes().Get("/3/movie/550", [film](const httplib::Request&, httplib::Response& response) {
            Json(response, 200, film);
        });
    }
    void ServePoster(const std::string& bytes, const std::string& type = "image/jpeg") {
        m_server.routes().Get("/t/p/w342/poster.jpg", [bytes, type](const httplib::Request&, httplib::Response& r) {
            r.set_content(bytes, type.c_str());
        });
    }

    void Start(const std::string& extraConf = std::string()) {
        ASSERT_TRUE(m_server.Start());
        WriteConf("# written by the test\n" + tmdbtest::ConfFor(m_server) + extraConf);
    }
    void WriteConf(const std::string& text) const { WriteText(m_dir.path() / "tmdb.conf", text); }

    // The host's scratch names in the start-up directory.
    std::string SheetFile() const { return m_dir.file(".temp-4242.film"); }
    std::string PictureFile() const { return m_dir.file(".temp-4242.jpg"); }

    tmdbtest::Plugin::Outcome Import(const std::string& id,
                                     std::function<bool(const std::vector<int>&)> cancelled = {}) const {
        return ThePlugin().Import(id, SheetFile(), PictureFile(), std::move(cancelled));
    }

    bool NothingWritten() const { return !fs::exists(SheetFile()) && !fs::exists(PictureFile()); }
    std::vector<tmdbtest::Seen> Requests(const std::string& path) const {
        std::vector<tmdbtest::Seen> found;
        for (const tmdbtest::Seen& seen : m_server.seen())
            if (seen.path == path) found.push_back(seen);
        return found;
    }

    fs::path m_startDir;
    TempDir m_dir;
    TempDir m_cache;
    tmdbtest::Server m_server;
};

}  // namespace tmdbtest
