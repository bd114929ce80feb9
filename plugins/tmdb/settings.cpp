#include "plugins/tmdb/settings.h"

#include "platform/regularfile.h"
#include "plugins/tmdb/http.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include <unistd.h>

namespace tmdb {

namespace {

constexpr std::size_t kMaxConfBytes = 64 * 1024;

}  // namespace

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

namespace {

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
    else if (name == "fallback_language") settings.fallbackLanguage = value;
    else if (name == "poster_languages") settings.posterLanguages = value;
    else if (name == "ca_file") settings.caFile = value;
    // Unknown names are left alone: a newer file still works with this plug-in.
}

// The line as the user wrote it, for a message: without its comment or its
// control characters, and cut short when long.
std::string ShownLine(const std::string& line) {
    std::string shown = Trimmed(WithoutTrailingComment(line));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    constexpr std::size_t kShownBytes = 80;
    if (shown.size() <= kShownBytes) return shown;
    std::size_t cut = kShownBytes;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 letter
    return shown.substr(0, cut) + "…";
}

// Reads the settings of tmdb.conf; the text naming what keeps them from
// being read (a pipe or a device in its place, its first malformed line),
// or "" (a missing or unreadable file included: the defaults hold).
std::string ReadConf(const std::string& path, Settings& settings, bool passMalformed) {
    const std::unique_ptr<std::FILE, StreamCloser> file(OpenRegularStream(path.c_str()));
    if (!file) {
        if (errno == kNotARegularFile) return ConfPath() + " n'est pas un fichier (un tube, une socket ou un périphérique)";
        return std::string();
    }
    std::string text(kMaxConfBytes, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    std::istringstream lines(text);
    std::string line;
    for (std::size_t number = 1; std::getline(lines, line); ++number) {
        const ConfLine parsed = ParseConfLine(line);
        // A setting the plug-in cannot read is never passed over in silence:
        // "api_key newcomerkey" would otherwise read as no key at all.
        if (parsed.malformed && !passMalformed)
            return "tmdb.conf, ligne " + std::to_string(number) + " : « " + ShownLine(line) +
                   " » n'est pas de la forme nom = valeur";
        if (!parsed.name.empty()) Assign(settings, parsed.name, parsed.value);
    }
    return std::string();
}

std::string BadSetting(const std::string& name) { return "Réglage " + name + " non valable dans " + ConfPath(); }

bool IsLanguage(const std::string& language) {
    return !language.empty() && language.size() <= 35 && AllOf(language, IsLanguageChar);
}

// "fr,null,en": short codes of letters and digits only, at most 20.
bool IsLanguageList(const std::string& list) {
    std::size_t count = 0;
    for (std::size_t start = 0;; ++count) {
        const std::size_t comma = list.find(',', start);
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.empty() || item.size() > 8 || !AllOf(item, IsAlnum) || count >= 20) return false;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

bool CheckBase(const std::string& name, std::string& base, bool endsWithSlash, std::string& error) {
    if (!IsAcceptableBase(base)) {
        error = BadSetting(name) + " : une adresse https:// est attendue";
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

ConfLine ParseConfLine(const std::string& text) {
    std::string line = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
    const std::string trimmed = Trimmed(line);
    if (trimmed.empty() || trimmed[0] == '#') return {};
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const std::string setting = WithoutTrailingComment(line);
    const std::size_t equals = setting.find('=');
    if (equals == std::string::npos || Trimmed(setting.substr(0, equals)).empty()) {
        ConfLine malformed;
        malformed.malformed = true;
        return malformed;
    }
    // The blanks before a comment belong to it: a value put in place keeps the layout.
    const std::size_t end = setting.size() == line.size() ? line.size() : setting.find_last_not_of(" \t") + 1;
    return {Trimmed(setting.substr(0, equals)), Trimmed(setting.substr(equals + 1)), line.substr(end)};
}

std::string ConfPath() {
    std::string directory;
    if (char* current = getcwd(nullptr, 0)) {
        directory = current;
        std::free(current);
    }
    if (directory.empty()) return "tmdb.conf";
    return directory + (directory.back() == '/' ? "" : "/") + "tmdb.conf";
}

bool IsPlausibleKey(const std::string& key) { return AllOf(key, IsTokenChar); }

bool LoadSettings(Settings& settings, std::string& error, bool passMalformed) {
    error = ReadConf("tmdb.conf", settings, passMalformed);
    if (!error.empty()) return false;
    if (!settings.HasKey()) {
        if (const char* key = std::getenv("TMDB_API_KEY")) settings.apiKey = Trimmed(key);
    }
    if (!IsPlausibleKey(settings.apiKey) || !IsPlausibleKey(settings.accessToken)) {
        error = "Clé TMDb non valable dans " + ConfPath() + " (caractères interdits)";
        return false;
    }
    for (const auto& [name, value] : {std::pair{"language", &settings.language},
                                      std::pair{"fallback_language", &settings.fallbackLanguage}}) {
        if (IsLanguage(*value)) continue;
        error = BadSetting(name);
        return false;
    }
    if (!IsLanguageList(settings.posterLanguages)) {
        error = BadSetting("poster_languages");
        return false;
    }
    if (settings.posterSize.empty() || settings.posterSize.size() > 16 || !AllOf(settings.posterSize, IsAlnum)) {
        error = BadSetting("poster_size");
        return false;
    }
    if (!settings.caFile.empty() && access(settings.caFile.c_str(), R_OK) != 0) {
        error = BadSetting("ca_file") + " : fichier illisible";
        return false;
    }
    return CheckBase("api_base", settings.apiBase, false, error) &&
           CheckBase("image_base", settings.imageBase, true, error);
}

}  // namespace tmdb
