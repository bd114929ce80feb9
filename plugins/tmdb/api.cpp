#include "plugins/tmdb/api.h"

#include "plugins/tmdb/sheet.h"

namespace tmdb {

namespace {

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
    if (!fetched.refusedRedirect.empty())
        return "Redirection de " + host + " vers " + fetched.refusedRedirect +
               " refusée : hors de cette machine, seule une adresse https:// est suivie";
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

}  // namespace

CTmdbApi::CTmdbApi(const Settings& settings, TalvoreProgress* progress)
    : m_settings(settings), m_http(LimitsFromEnvironment(), progress, settings.caFile) {}

Credentials CTmdbApi::Proof() const {
    return m_settings.accessToken.empty() ? Credentials{m_settings.apiKey, std::string()}
                                          : Credentials{std::string(), m_settings.accessToken};
}

int CTmdbApi::NoKey() {
    return Fail(kNeedsKey, "Aucune clé TMDb : saisissez-la par « Clés des sites… » ou ajoutez api_key = … dans " +
                               ConfPath());
}

int CTmdbApi::ApiFailure(const FetchResult& fetched, const std::string& url, const std::string& shownId) {
    if (fetched.status == FetchStatus::kCancelled) return Fail(kCancelled, std::string());
    if (fetched.status != FetchStatus::kHttpError) return Fail(kNetwork, TransferFailure(fetched, HostOf(url)));
    const int tmdbCode = TmdbStatusCode(fetched.body);
    const long status = fetched.httpStatus;
    if (status == 401 || tmdbCode == 7) return Fail(kNeedsKey, "Clé TMDb refusée");
    if (status == 404 || tmdbCode == 34) return Fail(kNotFound, "Film introuvable sur TMDb (id " + shownId + ")");
    if (status == 429) return Fail(kNetwork, "TMDb reçoit trop de demandes : réessayez dans un moment");
    if (status >= 500)
        return Fail(kNetwork, "TMDb ne répond pas correctement (erreur HTTP " + std::to_string(status) + ")");
    return Fail(kRefused, "TMDb a refusé la demande (erreur HTTP " + std::to_string(status) + ")");
}

int CTmdbApi::FetchJson(const std::string& url, const std::string& shownId, int from, int to,
                        nlohmann::json& answer) {
    const FetchResult fetched = m_http.Get(url, Proof(), kMaxJsonBytes, from, to);
    if (fetched.status != FetchStatus::kOk) return ApiFailure(fetched, url, shownId);
    std::optional<nlohmann::json> parsed = ParseObject(fetched.body);
    if (!parsed) return Fail(kBadAnswer, "Réponse de TMDb illisible");
    answer = std::move(*parsed);
    return kDone;
}

}  // namespace tmdb
