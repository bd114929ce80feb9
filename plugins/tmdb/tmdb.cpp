// The Movie Database's site plug-in. An index line "tmdb<TAB>550<TAB>…" or
// "tmdb<TAB>tt0137523<TAB>…" reaches `import`, which fetches the film's
// sheet and poster (or takes them from the cache), and writes the sheet and
// the cover only once both are in hand: a failure writes nothing and leaves
// a French text for `import_error`; a cancel leaves none.
#include "app/plugin/talvore_plugin.h"

#include "platform/atomicfile.h"
#include "plugins/tmdb/cache.h"
#include "plugins/tmdb/cover.h"
#include "plugins/tmdb/http.h"
#include "plugins/tmdb/settings.h"
#include "plugins/tmdb/sheet.h"

#include <cstdio>
#include <string>

namespace tmdb {

namespace {

enum Result {
    kDone = 0,
    kBadArguments = 1,
    kBadId = 2,
    kBadSettings = 3,
    kRefused = 4,
    kNotFound = 5,
    kNetwork = 6,
    kCancelled = 7,
    kCannotWrite = 8,
    kBadAnswer = 9,
};

constexpr std::size_t kMaxJsonBytes = 2u << 20;
constexpr std::size_t kMaxPosterBytes = 10u << 20;

// The text import_error gives; one call runs at a time, and the text stays
// until the next one.
std::string g_error;

bool IsTlsFailure(CURLcode code) {
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

// The French words for a transfer that gave no usable answer.
std::string TransferFailure(const FetchResult& fetched, const std::string& host) {
    if (fetched.status == FetchStatus::kTooBig) return "Réponse de " + host + " trop volumineuse";
    if (fetched.status == FetchStatus::kTimeout)
        return "Pas de réponse de " + host + " en " + std::to_string(fetched.seconds) + " s";
    switch (fetched.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "Serveur " + host + " introuvable : " + fetched.reason;
    case CURLE_COULDNT_CONNECT:
        return "Impossible de joindre " + host + " : " + fetched.reason;
    case CURLE_TOO_MANY_REDIRECTS:
        return "Trop de redirections depuis " + host;
    default:
        if (IsTlsFailure(fetched.code)) return "Connexion sécurisée avec " + host + " impossible : " + fetched.reason;
        return "Échec de la connexion à " + host + " : " + fetched.reason;
    }
}

class CImport {
public:
    CImport(const Settings& settings, TalvoreProgress* progress)
        : m_settings(settings), m_http(LimitsFromEnvironment(), progress) {}

    int Run(const std::string& id, const std::string& sheetFile, const std::string& pictureFile);
    const std::string& error() const { return m_error; }

private:
    int Fail(int result, const std::string& text) {
        m_error = text;
        return result;
    }
    // What a failed API request means for the user.
    int ApiFailure(const FetchResult& fetched, const std::string& url, const std::string& shownId);
    // The query that authenticates a request: the key, unless the token goes in a header.
    std::string KeyQuery() const {
        return m_settings.accessToken.empty() ? "&api_key=" + QueryEscaped(m_settings.apiKey) : std::string();
    }
    // GET of an API answer that must be a JSON object.
    int FetchJson(const std::string& url, const std::string& shownId, int from, int to, nlohmann::json& answer);
    int ResolveImdb(const std::string& imdbId, std::string& tmdbId);
    int LoadMovie(const std::string& tmdbId, const std::string& shownId, int from, nlohmann::json& movie);
    int LoadCover(const std::string& tmdbId, const nlohmann::json& movie, const SheetLines& lines, std::string& cover);
    int WriteFiles(const std::string& sheet, const std::string& cover, const std::string& sheetFile,
                   const std::string& pictureFile);

    const Settings& m_settings;
    CHttpSession m_http;
    CTmdbCache m_cache;
    std::string m_error;
};

int CImport::ApiFailure(const FetchResult& fetched, const std::string& url, const std::string& shownId) {
    if (fetched.status == FetchStatus::kCancelled) return Fail(kCancelled, std::string());
    if (fetched.status != FetchStatus::kHttpError) return Fail(kNetwork, TransferFailure(fetched, HostOf(url)));
    const int tmdbCode = TmdbStatusCode(fetched.body);
    const long status = fetched.httpStatus;
    if (status == 401 || tmdbCode == 7) return Fail(kRefused, "Clé TMDb refusée");
    if (status == 404 || tmdbCode == 34) return Fail(kNotFound, "Film introuvable sur TMDb (id " + shownId + ")");
    if (status == 429) return Fail(kNetwork, "TMDb reçoit trop de demandes : réessayez dans un moment");
    if (status >= 500)
        return Fail(kNetwork, "TMDb ne répond pas correctement (erreur HTTP " + std::to_string(status) + ")");
    return Fail(kRefused, "TMDb a refusé la demande (erreur HTTP " + std::to_string(status) + ")");
}

int CImport::FetchJson(const std::string& url, const std::string& shownId, int from, int to,
                       nlohmann::json& answer) {
    const FetchResult fetched = m_http.Get(url, m_settings.accessToken, kMaxJsonBytes, from, to);
    if (fetched.status != FetchStatus::kOk) return ApiFailure(fetched, url, shownId);
    std::optional<nlohmann::json> parsed = ParseObject(fetched.body);
    if (!parsed) return Fail(kBadAnswer, "Réponse de TMDb illisible");
    answer = std::move(*parsed);
    return kDone;
}

int CImport::ResolveImdb(const std::string& imdbId, std::string& tmdbId) {
    const std::string entry = CTmdbCache::ImdbEntry(imdbId);
    if (const std::optional<std::string> cached = m_cache.Read(entry, kMaxJsonBytes)) {
        if (const std::optional<nlohmann::json> known = ParseObject(*cached)) {
            const auto id = known->find("id");
            if (id != known->end() && id->is_number_integer() && id->get<long long>() > 0) {
                tmdbId = std::to_string(id->get<long long>());
                return kDone;
            }
        }
    }
    nlohmann::json answer;
    const std::string url = m_settings.apiBase + "/find/" + imdbId + "?external_source=imdb_id" + KeyQuery();
    if (const int result = FetchJson(url, imdbId, 0, 10, answer); result != kDone) return result;
    const long long found = FirstFoundMovie(answer);
    if (found == 0) return Fail(kNotFound, "Film introuvable sur TMDb (id " + imdbId + ")");
    tmdbId = std::to_string(found);
    m_cache.Write(entry, nlohmann::json{{"id", found}}.dump());
    return kDone;
}

int CImport::LoadMovie(const std::string& tmdbId, const std::string& shownId, int from, nlohmann::json& movie) {
    const std::string entry = CTmdbCache::MovieEntry(tmdbId, m_settings.language);
    if (const std::optional<std::string> cached = m_cache.Read(entry, kMaxJsonBytes)) {
        if (std::optional<nlohmann::json> known = ParseObject(*cached)) {
            movie = std::move(*known);
            return kDone;
        }
    }
    nlohmann::json answer;
    const std::string url = m_settings.apiBase + "/movie/" + tmdbId +
                            "?language=" + QueryEscaped(m_settings.language) + "&append_to_response=credits" +
                            KeyQuery();
    if (const int result = FetchJson(url, shownId, from, 30, answer); result != kDone) return result;
    movie = SheetFields(answer);
    m_cache.Write(entry, m_settings.Redact(movie.dump()));
    return kDone;
}

int CImport::LoadCover(const std::string& tmdbId, const nlohmann::json& movie, const SheetLines& lines,
                       std::string& cover) {
    const std::string posterPath = PosterPath(movie);
    if (posterPath.empty()) {
        cover = PlaceholderCover(lines[0], lines[2]);
        return kDone;
    }
    const std::string entry = CTmdbCache::PosterEntry(tmdbId, m_settings.language, m_settings.posterSize);
    if (std::optional<std::string> cached = m_cache.Read(entry, kMaxPosterBytes); cached && IsJpeg(*cached)) {
        cover = std::move(*cached);
        return kDone;
    }
    // The poster needs no key: none is sent to the image server.
    const FetchResult fetched = m_http.Get(m_settings.imageBase + m_settings.posterSize + posterPath, std::string(),
                                           kMaxPosterBytes, 30, 100);
    if (fetched.status == FetchStatus::kCancelled) return Fail(kCancelled, std::string());
    if (fetched.status == FetchStatus::kOk && IsJpeg(fetched.body)) {
        cover = fetched.body;
        m_cache.Write(entry, cover);
        return kDone;
    }
    cover = PlaceholderCover(lines[0], lines[2]);
    // A poster that came whole but is no JPEG will not become one: its card
    // is kept in its place. A failed download is tried again next time.
    if (fetched.status == FetchStatus::kOk) m_cache.Write(entry, cover);
    return kDone;
}

int CImport::WriteFiles(const std::string& sheet, const std::string& cover, const std::string& sheetFile,
                        const std::string& pictureFile) {
    for (const auto& [name, bytes] : {std::pair{&pictureFile, &cover}, std::pair{&sheetFile, &sheet}}) {
        if (WriteFileAtomically(*name, *bytes) != 0) return Fail(kCannotWrite, "Impossible d'écrire " + *name);
    }
    return kDone;
}

int CImport::Run(const std::string& id, const std::string& sheetFile, const std::string& pictureFile) {
    const IdKind kind = ClassifyId(id);
    if (kind == IdKind::kInvalid) return Fail(kBadId, "Identifiant TMDb non valable : « " + PrintableId(id) + " »");
    if (!m_settings.HasKey()) return Fail(kBadSettings, "Aucune clé TMDb : ajoutez api_key = … dans tmdb.conf");
    if (!m_http.Ready()) return Fail(kNetwork, "Impossible de démarrer libcurl");

    std::string tmdbId = kind == IdKind::kTmdb ? std::to_string(std::stoll(id)) : std::string();
    if (kind == IdKind::kImdb) {
        if (const int result = ResolveImdb(id, tmdbId); result != kDone) return result;
    }
    nlohmann::json movie;
    if (const int result = LoadMovie(tmdbId, id, kind == IdKind::kImdb ? 10 : 0, movie); result != kDone)
        return result;
    m_http.SetProgress(30);
    if (m_http.Cancelled()) return Fail(kCancelled, std::string());

    const SheetLines lines = LinesOf(movie);
    std::string cover;
    if (const int result = LoadCover(tmdbId, movie, lines, cover); result != kDone) return result;
    if (cover.empty()) return Fail(kCannotWrite, "Impossible de dessiner la couverture");
    if (m_http.Cancelled()) return Fail(kCancelled, std::string());

    const std::string sheet = m_settings.Redact(SheetText(lines));
    if (const int result = WriteFiles(sheet, cover, sheetFile, pictureFile); result != kDone) return result;
    m_http.SetProgress(100);
    return kDone;
}

int Import(const std::string& id, const std::string& sheetFile, const std::string& pictureFile,
           TalvoreProgress* progress) {
    Settings settings;
    // tmdb.conf lives in the start-up directory, the program's current one;
    // the host's file names point into a private folder of each call.
    if (!LoadSettings(".", settings, g_error)) return kBadSettings;
    CImport work(settings, progress);
    const int result = work.Run(id, sheetFile, pictureFile);
    g_error = settings.Redact(work.error());
    return result;
}

}  // namespace

}  // namespace tmdb

extern "C" TALVORE_PLUGIN_EXPORT int import(const char* const* id, const char* const* sheetFile,
                                            const char* const* pictureFile, TalvoreProgress* progress) {
    tmdb::g_error.clear();
    if (!id || !*id || !sheetFile || !*sheetFile || !pictureFile || !*pictureFile) return tmdb::kBadArguments;
    // Nothing may cross the C boundary: a failure of memory ends the call, not the program.
    try {
        return tmdb::Import(*id, *sheetFile, *pictureFile, progress);
    } catch (...) {
        tmdb::g_error = "Erreur interne du module TMDb";
        return tmdb::kBadAnswer;
    }
}

extern "C" TALVORE_PLUGIN_EXPORT const char* import_error(void) {
    return tmdb::g_error.empty() ? nullptr : tmdb::g_error.c_str();
}
