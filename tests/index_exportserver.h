// A real HTTP server on 127.0.0.1 that publishes list files the way TMDb
// and IMDb do (one file per name under a base address), for the index
// tool's download tests, the window's update dialog and the benchmark.
// Each file can be served whole, cut off half-way, stalled half-way, slowly
// in small steps, or be a redirect.
#pragma once

#include "tests/tmdb/tmdbserver.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace indexserver {

enum class Serve {
    kWhole,
    kCutHalfWay,    // the announced length, half of it sent, then the connection drops
    kStallHalfWay,  // half sent, then nothing until the server stops
    kSlowly,        // 32 KiB every 20 ms
    kRedirect,      // a 302 to the address the bytes give
};

class ExportServer {
public:
    ExportServer() {
        m_server.routes().Get(R"(/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
            Answer(request.matches[1].str(), response);
        });
    }

    bool Start() { return m_server.Start(); }
    void Stop() { m_server.Stop(); }
    // The address of the files, as --from takes it.
    std::string base() const { return m_server.base() + "/p/exports"; }

    void Put(const std::string& name, std::string bytes, Serve how = Serve::kWhole) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files["p/exports/" + name] = {std::move(bytes), how};
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files.clear();
    }
    // The file names asked for, in order (found or not).
    std::vector<std::string> Asked() const {
        std::vector<std::string> names;
        for (const tmdbtest::Seen& seen : m_server.seen()) names.push_back(seen.path.substr(seen.path.rfind('/') + 1));
        return names;
    }
    // Bytes of stalled or slow answers sent so far.
    std::size_t Sent() const { return m_sent; }

private:
    struct File {
        std::string bytes;
        Serve how = Serve::kWhole;
    };

    void Answer(const std::string& path, httplib::Response& response) {
        File file;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = m_files.find(path);
            if (found == m_files.end()) {
                response.status = 404;
                response.set_content("<html>Not found</html>", "text/html");
                return;
            }
            file = found->second;
        }
        if (file.how == Serve::kRedirect) {
            response.status = 302;
            response.set_header("Location", file.bytes);
            return;
        }
        if (file.how == Serve::kWhole) {
            response.set_content(file.bytes, "application/gzip");
            return;
        }
        const auto bytes = std::make_shared<std::string>(std::move(file.bytes));
        const Serve how = file.how;
        response.set_content_provider(
            bytes->size(), "application/gzip", [this, bytes, how](size_t offset, size_t, httplib::DataSink& sink) {
                const std::size_t half = bytes->size() / 2;
                if (how == Serve::kSlowly) {
                    const std::size_t step = std::min<std::size_t>(32768, bytes->size() - offset);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    m_sent += step;
                    return sink.write(bytes->data() + offset, step);
                }
                if (offset < half) {
                    m_sent += half;
                    return sink.write(bytes->data(), half);
                }
                if (how == Serve::kStallHalfWay) m_server.WaitForRelease(60000);
                return false;  // the connection drops
            });
    }

    tmdbtest::Server m_server;
    mutable std::mutex m_mutex;
    std::map<std::string, File> m_files;
    std::atomic<std::size_t> m_sent{0};
};

}  // namespace indexserver
