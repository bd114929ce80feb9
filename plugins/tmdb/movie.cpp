/*
 * Gives the TMDb id for the id the host passes, then the film's JSON, looking in the cache before
 * the network at both stages. ResolveFilmId yields the id that LoadMovie expects as tmdbId;
 * shownId only accompanies the request. LoadMovie trims the answer, may add posters in the film's
 * original language through a second request, and stores the result. Functions return kDone or the
 * code of the failure, and their output is to be used only after kDone.
 */
#include "plugins/tmdb/movie.h"

#include "plugins/tmdb/sheet.h"

#include <algorithm>
#include <optional>

namespace tmdb {

namespace {

int ResolveImdb(CTmdbApi& api, const std::string& imdbId, std::string& tmdbId) {
    const std::string entry = CTmdbCache::ImdbEntry(api.ApiServer(), imdbId);
    // An entry that does not parse, or whose id is not a positive integer, counts as absent: the
    // code falls through to the request and the entry is written anew. The type is tested before
    // get, which throws on a string.
    if (const std::optional<std::string> cached = api.cache().Read(entry, kMaxJsonBytes)) {
        if (const std::optional<nlohmann::json> known = ParseObject(*cached)) {
            const auto id = known->find("id");
            if (id != known->end() && id->is_number_integer() && id->get<long long>() > 0) {
                tmdbId = std::to_string(id->get<long long>());
                return kDone;
            }
        }
    }
    nlohmann::json answer;
    const std::string url = api.settings().apiBase + "/find/" + imdbId + "?external_source=imdb_id";
    if (const int result = api.FetchJson(url, imdbId, 0, 10, answer); result != kDone) return result;
    const long long found = FirstFoundMovie(answer);
    // Nothing is cached for an unknown film, so a later call asks again and can find it once TMDb
    // lists it.
    if (found == 0) return api.Fail(kNotFound, "Film introuvable sur TMDb (id " + imdbId + ")");
    tmdbId = std::to_string(found);
    api.cache().Write(entry, nlohmann::json{{"id", found}}.dump());
    return kDone;
}

int AddOriginalPosters(CTmdbApi& api, const std::string& tmdbId, nlohmann::json& movie) {
    const std::string original = OriginalLanguage(movie);
    const std::vector<std::string> listed = PosterLanguages(api.settings(), std::string());
    // The second request is made only when it can help. With "fr,en" set and a Japanese film, "ja"
    // is asked for if no poster was chosen for fr or en; a film in "en" never needs it.
    if (original.empty() || original.size() > 8 || std::find(listed.begin(), listed.end(), original) != listed.end() ||
        !ChosenPoster(movie, listed).empty())
        return kDone;
    nlohmann::json answer;
    const std::string url = api.settings().apiBase + "/movie/" + tmdbId +
                            "/images?include_image_language=" + QueryEscaped(original);
    // A nicety: without it the default poster serves, unless the user cancelled.
    if (const int result = api.FetchJson(url, tmdbId, 20, 30, answer); result != kDone)
        return result == kCancelled ? result : kDone;
    const nlohmann::json posters = PosterFields(answer);
    // Added after the posters already there. The const operator[] requires the key to exist, so
    // PosterFields must always return "posters".
    for (const nlohmann::json& poster : posters["posters"]) movie["images"]["posters"].push_back(poster);
    return kDone;
}

}  // namespace

// poster_languages, then the film's original language when it is not there.
std::vector<std::string> PosterLanguages(const Settings& settings, const std::string& original) {
    std::vector<std::string> languages;
    std::size_t start = 0;
    // "fr,en" gives "fr" at the comma, then the push after the loop adds "en". Pieces are neither
    // trimmed nor dropped, so an empty setting gives one empty string.
    for (std::size_t comma; (comma = settings.posterLanguages.find(',', start)) != std::string::npos; start = comma + 1)
        languages.push_back(settings.posterLanguages.substr(start, comma - start));
    languages.push_back(settings.posterLanguages.substr(start));
    if (!original.empty() && std::find(languages.begin(), languages.end(), original) == languages.end())
        languages.push_back(original);
    return languages;
}

int ResolveFilmId(CTmdbApi& api, const std::string& id, std::string& tmdbId) {
    switch (ClassifyId(id)) {
    case IdKind::kTmdb:
        // The round trip through a number drops leading zeros, so one film has one cache entry and
        // one URL. stoll throws beyond long long, hence kTmdb must only be given to digits that
        // fit.
        tmdbId = std::to_string(std::stoll(id));
        return kDone;
    case IdKind::kImdb:
        return ResolveImdb(api, id, tmdbId);
    case IdKind::kInvalid:
        break;
    }
    return api.Fail(kBadId, "Identifiant TMDb non valable : « " + PrintableId(id) + " »");
}

int LoadMovie(CTmdbApi& api, const std::string& tmdbId, const std::string& shownId, int from, nlohmann::json& movie) {
    const std::string entry = CTmdbCache::MovieEntry(api.ApiServer(), tmdbId, api.settings().language);
    if (const std::optional<std::string> cached = api.cache().Read(entry, kMaxJsonBytes)) {
        if (std::optional<nlohmann::json> known = ParseObject(*cached)) {
            movie = std::move(*known);
            return kDone;
        }
    }
    nlohmann::json answer;
    const std::string url = api.settings().apiBase + "/movie/" + tmdbId + "?language=" +
                            QueryEscaped(api.settings().language) +
                            "&append_to_response=credits,translations,images&include_image_language=" +
                            QueryEscaped(api.settings().posterLanguages);
    // The bar stops at 20 here because AddOriginalPosters goes on from 20 to 30.
    if (const int result = api.FetchJson(url, shownId, from, 20, answer); result != kDone) return result;
    movie = SheetFields(answer);
    if (const int result = AddOriginalPosters(api, tmdbId, movie); result != kDone) return result;
    // Written last, so that the entry includes the added posters and a cancelled call, which
    // returns above, stores no partial film.
    api.cache().Write(entry, api.settings().Redact(movie.dump()));
    return kDone;
}

}  // namespace tmdb
