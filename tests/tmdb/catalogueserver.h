// A local server in TMDb's shapes over a small catalogue of films: the
// search answers the films whose words hold every word asked, the sheet of
// each film and its poster. What the folder's tests and benchmark search
// and save against.
#pragma once

#include "tests/tmdb/tmdbserver.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tmdbtest {

struct CatalogueFilm {
    long id = 0;
    std::string title;     // as TMDb gives it in French, accents and all
    std::string original;
    std::string date;      // "1972-03-14"
    std::string words;     // the words the search finds it by, lower case, no accents
};

// The lower-case words of a query, as TMDb's search reads it (ASCII only:
// the tests' queries come from file names).
inline std::vector<std::string> QueryWords(const std::string& query) {
    std::string lower = query;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    std::istringstream in(lower);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Answers wait their delay first (a slow site), and a stalled route waits
// until the server stops (a site that never answers).
struct CatalogueOptions {
    std::chrono::milliseconds searchDelay{0};
    std::chrono::milliseconds movieDelay{0};
    bool stallSearches = false;
};

class CatalogueServer {
public:
    using Options = CatalogueOptions;

    CatalogueServer(std::vector<CatalogueFilm> films, std::string poster, Options options = Options())
        : m_films(std::move(films)), m_poster(std::move(poster)), m_options(options) {
        Route();
    }

    bool Start() { return m_server.Start(); }
    void KeepConnections() { m_server.KeepConnections(); }
    Server& server() { return m_server; }
    std::size_t Asked(const std::string& prefix) const {
        std::size_t count = 0;
        for (const Seen& seen : m_server.seen()) count += seen.path.rfind(prefix, 0) == 0;
        return count;
    }

private:
    void Route() {
        m_server.routes().Get("/3/search/movie", [this](const httplib::Request& request, httplib::Response& r) {
            if (m_options.stallSearches) m_server.WaitForRelease(30000);
            std::this_thread::sleep_for(m_options.searchDelay);
            const std::vector<std::string> asked = QueryWords(request.get_param_value("query"));
            nlohmann::json results = nlohmann::json::array();
            for (const CatalogueFilm& film : m_films) {
                const std::vector<std::string> known = QueryWords(film.words);
                const bool all = !asked.empty() && std::all_of(asked.begin(), asked.end(), [&known](const auto& w) {
                    return std::find(known.begin(), known.end(), w) != known.end();
                });
                if (all)
                    results.push_back({{"id", film.id}, {"title", film.title}, {"original_title", film.original},
                                       {"release_date", film.date}, {"popularity", 9.5}, {"original_language", "fr"},
                                       {"overview", "…"}, {"poster_path", "/p" + std::to_string(film.id) + ".jpg"}});
            }
            const long total = long(results.size());
            r.set_content(nlohmann::json{{"page", 1}, {"results", results}, {"total_pages", 1}, {"total_results", total}}
                              .dump(),
                          "application/json");
        });
        m_server.routes().Get(R"(/3/movie/(\d+))", [this](const httplib::Request& request, httplib::Response& r) {
            std::this_thread::sleep_for(m_options.movieDelay);
            const long id = std::stol(request.matches[1].str());
            const auto film = std::find_if(m_films.begin(), m_films.end(), [id](const auto& f) { return f.id == id; });
            if (film == m_films.end()) {
                r.status = 404;
                r.set_content(R"({"status_code": 34, "status_message": "The resource you requested could not be found."})",
                              "application/json");
                return;
            }
            nlohmann::json sheet = nlohmann::json::parse(FilmWithPoster("/p" + std::to_string(id) + ".jpg"));
            sheet["id"] = id;
            sheet["title"] = film->title;
            sheet["original_title"] = film->original;
            sheet["release_date"] = film->date;
            r.set_content(sheet.dump(), "application/json");
        });
        m_server.routes().Get(R"(/t/p/w342/p(\d+)\.jpg)", [this](const httplib::Request&, httplib::Response& r) {
            r.set_content(m_poster, "image/jpeg");
        });
    }

    std::vector<CatalogueFilm> m_films;
    std::string m_poster;
    Options m_options;
    Server m_server;
};

}  // namespace tmdbtest
