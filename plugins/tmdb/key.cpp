/*
 * Takes a key typed by the user, proves it against the server and only then stores it in
 * tmdb.conf. SetKey drives the work: it cleans and checks the text, lets IsReadToken decide which
 * of the two settings it belongs to, and sends one request with a copy of the settings that holds
 * this key alone. The file is read and rewritten through ConfWithKey after that request succeeds,
 * so a refused, failed or cancelled check leaves it untouched.
 */
#include "plugins/tmdb/key.h"

#include "platform/atomicfile.h"
#include "platform/regularfile.h"
#include "plugins/tmdb/api.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

namespace tmdb {

namespace {

constexpr std::size_t kMaxKeyBytes = 4096;
constexpr std::size_t kMaxConfBytes = 64 * 1024;

bool IsBase64Url(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// The file as it stands, empty when there is none; nullopt when it exists
// but cannot be read whole, so that its other settings are never lost.
std::optional<std::string> ReadConfBytes(const std::string& path) {
    const std::unique_ptr<std::FILE, StreamCloser> file(OpenRegularStream(path.c_str()));
    if (!file) return errno == ENOENT ? std::optional<std::string>(std::string()) : std::nullopt;
    // One byte more than the cap is asked for, so that a file of exactly 65536 bytes is accepted
    // while a longer one shows itself by filling the extra byte and is refused, not cut.
    std::string bytes(kMaxConfBytes + 1, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
    if (std::ferror(file.get()) || bytes.size() > kMaxConfBytes) return std::nullopt;
    return bytes;
}

}  // namespace

bool IsReadToken(const std::string& key) {
    // Only the form is tested, nothing is decoded: "eyJ.." passes too, and the server's answer in
    // SetKey settles the rest.
    return key.rfind("eyJ", 0) == 0 && std::count(key.begin(), key.end(), '.') == 2 &&
           std::all_of(key.begin(), key.end(), [](char c) { return IsBase64Url(c) || c == '.'; });
}

std::string ConfWithKey(const std::string& conf, const std::string& name, const std::string& key) {
    const std::string newline = conf.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::string result;
    bool written = false;
    for (std::size_t start = 0; start < conf.size();) {
        // The line keeps its '\n'. For a last line without one, find gives npos and the minimum
        // brings it back to the last byte: in "a\nbc" the lines end at 2, then at 4. The loop
        // condition keeps size() - 1 from wrapping on an empty file.
        const std::size_t end = std::min(conf.find('\n', start), conf.size() - 1) + 1;
        const std::string line = conf.substr(start, end - start);
        start = end;
        const ConfLine parsed = ParseConfLine(line);
        const std::size_t bom = line.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        // A line the plug-in cannot read ("api_key newcomerkey") is kept as a
        // comment: the file reads again, and the user's words stay.
        if (parsed.malformed) {
            result += line.substr(0, bom) + "# " + line.substr(bom);
            continue;
        }
        if (parsed.name != "api_key" && parsed.name != "access_token") {
            result += line;
            continue;
        }
        if (parsed.name == name && !written) {
            const std::size_t body = line.find_last_not_of("\r\n");
            // The line's own ending is reused: "\r\n", "\n", or nothing on an unterminated last
            // line.
            const std::string ending = body == std::string::npos ? line : line.substr(body + 1);
            result += line.substr(0, bom) + name + " = " + key + parsed.comment + ending;
            written = true;
        } else {
            result += "# " + line;
        }
    }
    if (!written) {
        // Without this, a last line "language = fr" and the new setting would run together into
        // one line.
        if (!result.empty() && result.back() != '\n') result += newline;
        result += name + " = " + key + newline;
    }
    return result;
}

int SetKey(const std::string& typed, TalvoreProgress* progress, std::string& error) {
    Settings settings;
    if (!LoadSettings(settings, error, true)) return kBadSettings;
    const std::string key = Trimmed(typed);
    if (key.empty() || key.size() > kMaxKeyBytes || !IsPlausibleKey(key)) {
        error = "Clé TMDb non valable : lettres, chiffres et signes, sans espace";
        return kNeedsKey;
    }
    Settings candidate = settings;
    const bool token = IsReadToken(key);
    // One of the two fields is always emptied, so the check cannot succeed thanks to a key that
    // was already stored.
    candidate.apiKey = token ? std::string() : key;
    candidate.accessToken = token ? key : std::string();

    CTmdbApi api(candidate, progress);
    if (!api.http().Ready()) {
        error = "Impossible de démarrer libcurl";
        return kNetwork;
    }
    nlohmann::json answer;
    int result = api.FetchJson(candidate.apiBase + "/authentication", std::string(), 0, 90, answer);
    const auto success = answer.find("success");
    // A completed request is not enough: "success" must be there and be exactly true. After a
    // failed fetch, find on a value that is not an object just gives end().
    if (result == kDone && (success == answer.end() || *success != true)) result = kNeedsKey;
    if (result == kNeedsKey) {
        error = "Clé refusée par TMDb";
        return kNeedsKey;
    }
    if (result != kDone) {
        // The text goes through both Redact calls because the stored key and the typed one may
        // differ.
        error = candidate.Redact(settings.Redact(api.error()));
        return result;
    }
    // "Annuler" may have come as the answer did: a cancelled check keeps
    // nothing, as the window then says.
    if (api.http().Cancelled()) return kCancelled;
    const std::optional<std::string> conf = ReadConfBytes("tmdb.conf");
    // An unreadable file stops here before any write; taking it for an empty one would wipe the
    // user's other settings.
    if (!conf || WriteFileAtomically("tmdb.conf", ConfWithKey(*conf, token ? "access_token" : "api_key", key), CAtomicFile::secret) != 0) {
        error = "Impossible d'écrire " + ConfPath();
        return kCannotWrite;
    }
    api.http().SetProgress(100);
    return kDone;
}

}  // namespace tmdb
