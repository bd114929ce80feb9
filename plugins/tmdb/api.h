// What every call of the plug-in shares: its results, the settings, the kept
// HTTP handle, the cache, and what a failed request of TMDb's API means for
// the user, in French.
#pragma once

#include "app/plugin/talvore_plugin.h"
#include "plugins/tmdb/cache.h"
#include "plugins/tmdb/http.h"
#include "plugins/tmdb/settings.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tmdb {

enum Result {
    kDone = 0,
    kBadArguments = 1,
    kNeedsKey = TALVORE_NEEDS_KEY,  // no key, or TMDb refused it
    kBadSettings = 3,
    kRefused = 4,
    kNotFound = 5,
    kNetwork = 6,
    kCancelled = 7,
    kCannotWrite = 8,
    kBadAnswer = 9,
    kBadId = 10,
};

constexpr std::size_t kMaxJsonBytes = 2u << 20;

class CTmdbApi {
public:
    CTmdbApi(const Settings& settings, TalvoreProgress* progress);

    int Fail(int result, const std::string& text) {
        m_error = text;
        return result;
    }
    const std::string& error() const { return m_error; }

    // The key, or the token when there is one, for the API's server only.
    Credentials Proof() const;
    // GET of an API answer that must be a JSON object; the bar moves from `from` to `to`.
    int FetchJson(const std::string& url, const std::string& shownId, int from, int to, nlohmann::json& answer);
    // What a failed API request means for the user.
    int ApiFailure(const FetchResult& fetched, const std::string& url, const std::string& shownId);
    // The text for a missing key, naming where tmdb.conf is.
    int NoKey();

    const Settings& settings() const { return m_settings; }
    CHttpSession& http() { return m_http; }
    const CTmdbCache& cache() const { return m_cache; }
    // The servers' parts of cache entry names.
    std::string ApiServer() const { return ServerKeyOf(m_settings.apiBase); }
    std::string ImageServer() const { return ServerKeyOf(m_settings.imageBase); }

private:
    const Settings& m_settings;
    CHttpSession m_http;
    CTmdbCache m_cache;
    std::string m_error;
};

}  // namespace tmdb
