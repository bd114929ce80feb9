#include "plugins/tmdb/settings.h"

#include "plugins/tmdb/http.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tmdb {

namespace {

constexpr std::size_t kMaxConfBytes = 64 * 1024;

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool AllOf(const std::string& text, bool (*allowed)(char)) {
    for (char c : text)
        if (!allowed(c)) return false;
    return true;
}

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsLanguageChar(char c) { return IsAlnum(c) || c == '-' || c == '_'; }
// Printable ASCII without blanks: what an HTTP header value or a query
// value may carry once encoded, and nothing that could end a header line.
bool IsTokenChar(char c) { return c > ' ' && c < 0x7F; }

// "name = value   # comment": a comment may also end a line, after a blank
// (no value the plug-in reads holds a blank followed by "#").
std::string WithoutTrailingComment(const std::string& line) {
    for (std::size_t hash = line.find('#'); hash != std::string::npos; hash = line.find('#', hash + 1))
        if (hash > 0 && (line[hash - 1] == ' ' || line[hash - 1] == '\t')) return line.substr(0, hash);
    return line;
}

void Assign(Settings& settings, const std::string& name, const std::string& value) {
    if (name == "api_key") settings.apiKey = value;
    else if (name == "access_token") settings.accessToken = value;
    else if (name == "language") settings.language = value;
    else if (name == "api_base") settings.apiBase = value;
    else if (name == "image_base") settings.imageBase = value;
    else if (name == "poster_size") settings.posterSize = value;
    // Unknown names are left alone: a newer file still works with this plug-in.
}

bool ReadConf(const std::string& path, Settings& settings) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::string text(kMaxConfBytes, '\0');
    file.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(file.gcount()));
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = Trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        line = Trimmed(WithoutTrailingComment(line));
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        Assign(settings, Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1)));
    }
    return true;
}

bool CheckBase(const std::string& name, std::string& base, bool endsWithSlash, std::string& error) {
    if (!IsAcceptableBase(base)) {
        error = "Réglage " + name + " non valable dans tmdb.conf : une adresse https:// est attendue";
        return false;
    }
    if (endsWithSlash && base.back() != '/') base += '/';
    while (!endsWithSlash && !base.empty() && base.back() == '/') base.pop_back();
    return true;
}

}  // namespace

std::string Settings::Redact(std::string text) const {
    for (const std::string* secret : {&apiKey, &accessToken}) {
        if (secret->empty()) continue;
        for (std::size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at))
            text.replace(at, secret->size(), "…");
    }
    return text;
}

bool LoadSettings(const std::string& directory, Settings& settings, std::string& error) {
    ReadConf(directory + "/tmdb.conf", settings);
    if (!settings.HasKey()) {
        if (const char* key = std::getenv("TMDB_API_KEY")) settings.apiKey = Trimmed(key);
    }
    if (!AllOf(settings.apiKey, IsTokenChar) || !AllOf(settings.accessToken, IsTokenChar)) {
        error = "Clé TMDb non valable dans tmdb.conf (caractères interdits)";
        return false;
    }
    if (settings.language.empty() || settings.language.size() > 35 || !AllOf(settings.language, IsLanguageChar)) {
        error = "Réglage language non valable dans tmdb.conf";
        return false;
    }
    if (settings.posterSize.empty() || settings.posterSize.size() > 16 || !AllOf(settings.posterSize, IsAlnum)) {
        error = "Réglage poster_size non valable dans tmdb.conf";
        return false;
    }
    return CheckBase("api_base", settings.apiBase, false, error) &&
           CheckBase("image_base", settings.imageBase, true, error);
}

}  // namespace tmdb
