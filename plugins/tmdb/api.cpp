/*
 * Runs requests against TMDb's API and turns each outcome into a result code plus a French
 * message. FetchJson sends Proof's credentials, passes failures to ApiFailure and parses the rest;
 * Fail keeps the message for error().
 */
#include "plugins/tmdb/api.h"

#include "plugins/tmdb/sheet.h"

namespace tmdb {

// The settings are kept by reference, so they must outlive this object.
CTmdbApi::CTmdbApi(const Settings& settings, TalvoreProgress* progress)
    : m_settings(settings), m_http(LimitsFromEnvironment(), progress, settings.caFile) {}

// The token wins when both are set; the other field stays empty.
Credentials CTmdbApi::Proof() const {
    return m_settings.accessToken.empty() ? Credentials{m_settings.apiKey, std::string()}
                                          : Credentials{std::string(), m_settings.accessToken};
}

int CTmdbApi::NoKey() {
    return Fail(kNeedsKey, "Aucune clé TMDb : saisissez-la par « Clés des sites… » ou ajoutez api_key = … dans " +
                               ConfPath());
}

// Order matters: only an HTTP error has a status and body worth judging, and TMDb's own code in
// the body can decide too, so code 34 means not found whatever the status, unless a key refusal
// matched first.
int CTmdbApi::ApiFailure(const FetchResult& fetched, const std::string& url, const std::string& shownId) {
    if (fetched.status == FetchStatus::kCancelled) return Fail(kCancelled, std::string());
    if (fetched.status != FetchStatus::kHttpError) return Fail(kNetwork, FailureText(fetched, HostOf(url)));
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
    // Assigned only on success; after a failure the caller's value is unchanged.
    answer = std::move(*parsed);
    return kDone;
}

}  // namespace tmdb
