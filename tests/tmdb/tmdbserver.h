// What the TMDb plug-in's tests and benchmarks share: a real HTTP or HTTPS
// server on 127.0.0.1 with an ephemeral port that answers in TMDb's shapes
// and counts the connections it was asked on, the plug-in itself loaded
// with dlopen, and one call of each of its entry points.
#pragma once

#include "app/plugin/talvore_plugin.h"
#include "tests/support/jpegfixture.h"

#include <httplib.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tmdbtest {

// A film with what makes sheets hard: accents, two directors, a cast out of
// billing order, no runtime, no poster, an overview on three lines.
inline const char* const kFilmJson = R"({
  "id": 550, "title": "L'Été d'Éloïse", "original_title": "Eloise's Summer",
  "release_date": "1999-10-15", "runtime": null, "poster_path": null,
  "overview": "Première ligne.\r\nDeuxième ligne.\n\nTroisième « ligne ».",
  "genres": [{"id": 18, "name": "Drame"}, {"id": 35, "name": "Comédie"}],
  "credits": {
    "cast": [{"name": "Zoé Quatre", "order": 3}, {"name": "Anaïs Une", "order": 0},
             {"name": "Cinquième Rôle", "order": 4}, {"name": "Bruno Deux", "order": 1},
             {"name": "Célestin Trois", "order": 2}],
    "crew": [{"name": "Jeanne Réalise", "job": "Director"}, {"name": "Paul Écrit", "job": "Screenplay"},
             {"name": "Jacques Réalise", "job": "Director"}]
  }
})";

// The same film with a poster and a runtime.
inline std::string FilmWithPoster(const std::string& posterPath = "/poster.jpg") {
    std::string json = kFilmJson;
    json.replace(json.find("\"runtime\": null"), 15, "\"runtime\": 139");
    json.replace(json.find("\"poster_path\": null"), 19, "\"poster_path\": \"" + posterPath + "\"");
    return json;
}

// A poster-like JPEG (gradients) of TMDb's default size, w342.
inline std::string PosterJpeg(int width = 342, int height = 513) {
    std::vector<unsigned char> rgb(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &rgb[(std::size_t(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(x * 255 / width);
            p[1] = static_cast<unsigned char>(y * 255 / height);
            p[2] = static_cast<unsigned char>((x + y) % 256);
        }
    testsupport::JpegEncodeOptions options;
    options.quality = 85;
    const std::vector<unsigned char> bytes = testsupport::EncodeWithLibjpeg(width, height, rgb, options);
    return std::string(bytes.begin(), bytes.end());
}

// The size libjpeg reads in a JPEG's header; {0, 0} for anything else.
inline std::pair<int, int> JpegSize(const std::string& bytes) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    error.error_exit = [](j_common_ptr) { throw std::runtime_error("not a JPEG"); };
    jpeg_create_decompress(&cinfo);
    std::pair<int, int> size{0, 0};
    try {
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        jpeg_read_header(&cinfo, TRUE);
        size = {int(cinfo.image_width), int(cinfo.image_height)};
    } catch (const std::runtime_error&) {
    }
    jpeg_destroy_decompress(&cinfo);
    return size;
}

struct Seen {
    std::string method, path, query, authorization;
    httplib::Params params;
    int remotePort = 0;  // one per connection
    std::string userAgent;
};

class Server {
public:
    // Plain HTTP, or HTTPS with this certificate and key.
    Server(const std::string& certFile = std::string(), const std::string& keyFile = std::string())
        : m_secure(!certFile.empty()),
          m_owned(m_secure ? std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())
                           : std::make_unique<httplib::Server>()),
          m_server(*m_owned) {
        // One request a connection unless KeepConnections(): a connection
        // kept by the client would hold Stop() until its keep-alive time ends.
        m_server.set_keep_alive_max_count(1);
        // Headers and body leave in separate writes: without this, each
        // answer would wait for the client's delayed acknowledgement.
        m_server.set_tcp_nodelay(true);
        m_server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
            std::string query;
            for (const auto& [name, value] : request.params) query += name + "=" + value + "&";
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.push_back({request.method, request.path, query, request.get_header_value("Authorization"),
                              request.params, request.remote_port, request.get_header_value("User-Agent")});
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    bool valid() const { return m_server.is_valid(); }

    // Lets the client keep its connection (before Start), for as many
    // requests as a benchmark makes; Stop() then waits up to `idleSeconds`.
    void KeepConnections(time_t idleSeconds = 1) {
        m_server.set_keep_alive_max_count(100000);
        m_server.set_keep_alive_timeout(idleSeconds);
    }
    ~Server() { Stop(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    httplib::Server& routes() { return m_server; }

    // Binds and serves; routes are set before, as cpp-httplib wants.
    bool Start() {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0) return false;
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        for (int i = 0; i < 500 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return m_server.is_running();
    }
    void Stop() {
        m_released = true;
        m_server.stop();
        if (m_thread.joinable()) m_thread.join();
    }

    int port() const { return m_port; }
    std::string base() const { return (m_secure ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(m_port); }
    std::vector<Seen> seen() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    // The connections that carried a request (each has its own client port).
    std::size_t connections() const {
        std::set<int> ports;
        for (const Seen& seen : seen()) ports.insert(seen.remotePort);
        return ports.size();
    }
    // Handlers that stall wait on this, so that stopping never waits long.
    bool WaitForRelease(int ms) const {
        for (int waited = 0; waited < ms && !m_released; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return m_released;
    }

private:
    bool m_secure;
    std::unique_ptr<httplib::Server> m_owned;
    httplib::Server& m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<bool> m_released{false};
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

// Movie 550 and its poster at the default size, and the tmdb.conf that
// points the plug-in at them.
inline void ServeFilmAndPoster(Server& server, const std::string& film, const std::string& poster) {
    server.routes().Get("/3/movie/550", [film](const httplib::Request&, httplib::Response& r) {
        r.set_content(film, "application/json");
    });
    server.routes().Get("/t/p/w342/poster.jpg", [poster](const httplib::Request&, httplib::Response& r) {
        r.set_content(poster, "image/jpeg");
    });
}
inline std::string ConfFor(const Server& server) {
    return "api_key = test-key-0000\napi_base = " + server.base() + "/3\nimage_base = " + server.base() + "/t/p/\n";
}

// tmdb.so from the build's bin/ directory, loaded once for the process.
class Plugin {
public:
    explicit Plugin(const std::string& path) {
        m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_library) return;
        m_import = reinterpret_cast<TalvoreImportFunction>(dlsym(m_library, "import"));
        m_error = reinterpret_cast<TalvoreImportErrorFunction>(dlsym(m_library, "import_error"));
        m_search = reinterpret_cast<TalvoreSearchFunction>(dlsym(m_library, "search"));
        m_keyPrompt = reinterpret_cast<TalvoreKeyPromptFunction>(dlsym(m_library, "key_prompt"));
        m_setKey = reinterpret_cast<TalvoreSetKeyFunction>(dlsym(m_library, "set_key"));
        m_artwork = reinterpret_cast<TalvoreArtworkListFunction>(dlsym(m_library, "artwork"));
        m_fetchArtwork = reinterpret_cast<TalvoreFetchArtworkFunction>(dlsym(m_library, "fetch_artwork"));
    }
    ~Plugin() {
        if (m_library) dlclose(m_library);
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    bool loaded() const { return m_import && m_error && m_search && m_keyPrompt && m_setKey; }

    struct Outcome {
        int result = -1;
        const char* error = nullptr;  // import_error() after the call
        std::vector<int> positions;   // the bar, as the plug-in moved it
    };

    using Cancel = std::function<bool(const std::vector<int>&)>;

    Outcome Import(const std::string& id, const std::string& sheet, const std::string& picture,
                   Cancel cancelled = {}) const {
        const char* idText = id.c_str();
        const char* sheetText = sheet.c_str();
        const char* pictureText = picture.c_str();
        return Call(std::move(cancelled), [&](TalvoreProgress* progress) {
            return m_import(&idText, &sheetText, &pictureText, progress);
        });
    }

    // A film the search reported: its id and the title to list.
    struct Found {
        std::string id, title;
        bool operator==(const Found&) const = default;
    };
    Outcome Search(const std::string& words, std::vector<Found>& found, Cancel cancelled = {}) const {
        return Call(std::move(cancelled), [&](TalvoreProgress* progress) {
            return m_search(words.c_str(), [](void* context, const char* id, const char* title) {
                static_cast<std::vector<Found>*>(context)->push_back({id, title});
            }, &found, progress);
        });
    }

    Outcome SetKey(const std::string& key, Cancel cancelled = {}) const {
        return Call(std::move(cancelled), [&](TalvoreProgress* progress) { return m_setKey(key.c_str(), progress); });
    }

    const char* KeyPrompt() const { return m_keyPrompt(); }

    // A picture `artwork` reported.
    struct Artwork {
        std::string kind, id, label;
        int width = 0, height = 0;
        bool operator==(const Artwork&) const = default;
    };
    bool hasArtwork() const { return m_artwork && m_fetchArtwork; }
    Outcome ListArtwork(const std::string& id, std::vector<Artwork>& found, Cancel cancelled = {}) const {
        const char* idText = id.c_str();
        return Call(std::move(cancelled), [&](TalvoreProgress* progress) {
            return m_artwork(&idText, [](void* context, const char* kind, const char* artworkId, const char* label,
                                         int width, int height) {
                static_cast<std::vector<Artwork>*>(context)->push_back({kind, artworkId, label, width, height});
            }, &found, progress);
        });
    }
    Outcome FetchArtwork(const std::string& id, const std::string& artworkId, bool thumbnail,
                         const std::string& picture, Cancel cancelled = {}) const {
        const char* idText = id.c_str();
        const char* artworkText = artworkId.c_str();
        const char* pictureText = picture.c_str();
        return Call(std::move(cancelled), [&](TalvoreProgress* progress) {
            return m_fetchArtwork(&idText, &artworkText, thumbnail ? 1 : 0, &pictureText, progress);
        });
    }

private:
    // One call with a progress of the test's; `cancelled` (may be empty)
    // answers the plug-in's polls, given the positions so far. An empty
    // function stands for a host that passes no cancel request at all.
    Outcome Call(Cancel cancelled, const std::function<int(TalvoreProgress*)>& call) const {
        Outcome outcome;
        struct Bar {
            Outcome* outcome;
            Cancel* cancelled;
        } bar{&outcome, &cancelled};
        TalvoreProgress progress{&bar, [](void* window, int position) {
                                     static_cast<Bar*>(window)->outcome->positions.push_back(position);
                                 },
                                 nullptr};
        if (cancelled)
            progress.cancelled = [](void* window) {
                auto* b = static_cast<Bar*>(window);
                return (*b->cancelled)(b->outcome->positions) ? 1 : 0;
            };
        outcome.result = call(&progress);
        outcome.error = m_error();
        return outcome;
    }

    void* m_library = nullptr;
    TalvoreImportFunction m_import = nullptr;
    TalvoreImportErrorFunction m_error = nullptr;
    TalvoreSearchFunction m_search = nullptr;
    TalvoreKeyPromptFunction m_keyPrompt = nullptr;
    TalvoreSetKeyFunction m_setKey = nullptr;
    TalvoreArtworkListFunction m_artwork = nullptr;
    TalvoreFetchArtworkFunction m_fetchArtwork = nullptr;
};

}  // namespace tmdbtest
