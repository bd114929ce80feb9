// The plug-in's settings: tmdb.conf in the start-up directory, lines
// "key = value" and "# comments", and the TMDB_API_KEY environment variable
// when the file gives no key. The key and the token are secrets: they leave
// this process only towards the API, and every text the plug-in writes or
// shows goes through Redact first.
#pragma once

#include <string>

namespace tmdb {

struct Settings {
    std::string apiKey;       // v3 key, sent as the api_key query parameter
    std::string accessToken;  // v4 read token, sent as "Authorization: Bearer"; preferred over apiKey
    std::string language = "fr-FR";
    std::string apiBase = "https://api.themoviedb.org/3";
    std::string imageBase = "https://image.tmdb.org/t/p/";
    std::string posterSize = "w342";

    bool HasKey() const { return !apiKey.empty() || !accessToken.empty(); }
    // `text` with every occurrence of the key and the token replaced by "…".
    std::string Redact(std::string text) const;
};

// Reads `directory`/tmdb.conf when there is one, then the environment.
// False with a French text in `error` for a value the plug-in cannot use
// (an address that is not HTTPS, a language or size that could reach
// outside a URL's query or a cache file's name, a token that would break
// its header). A missing key is not an error here.
bool LoadSettings(const std::string& directory, Settings& settings, std::string& error);

}  // namespace tmdb
