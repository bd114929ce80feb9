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
    // Where an empty French text is looked for first among the translations.
    std::string fallbackLanguage = "en-US";
    // The poster languages in order of preference; "null" is a poster without text.
    std::string posterLanguages = "fr,null,en";
    // A CA bundle to trust instead of the system's (a company proxy, a test server).
    std::string caFile;

    bool HasKey() const { return !apiKey.empty() || !accessToken.empty(); }
    // `text` with every occurrence of the key and the token replaced by "…".
    std::string Redact(std::string text) const;
};

// tmdb.conf of the start-up directory, the program's current directory,
// named by its whole path as the user's messages give it.
std::string ConfPath();

// Reads tmdb.conf when there is one, then the environment. False with a
// French text in `error` for a value the plug-in cannot use (an address that
// is not HTTPS, a language or size that could reach outside a URL's query or
// a cache file's name, a token that would break its header, a CA file that
// cannot be read, a line not of the form "name = value"). A missing key is
// not an error here. `passMalformed` passes over a malformed line instead:
// for set_key, which turns it into a comment as it writes the key.
bool LoadSettings(Settings& settings, std::string& error, bool passMalformed = false);

// A line of tmdb.conf: its setting's name ("" for a comment, a blank line
// or a line without "="), its value, and the comment that ends it ("" when
// none). `malformed` marks a line that is none of these: no "=", or nothing
// before it.
struct ConfLine {
    std::string name;
    std::string value;
    std::string comment;
    bool malformed = false;
};
ConfLine ParseConfLine(const std::string& line);

// `text` without the blanks at either end.
std::string Trimmed(const std::string& text);

// Whether `key` may be sent at all: printable ASCII without blanks.
bool IsPlausibleKey(const std::string& key);

}  // namespace tmdb
