// A film as every call about it finds it: its TMDb id from the id the host
// gives (an IMDb id resolved through /find), and the movie answer cut down to
// the sheet's fields, both cached, so that a call that follows `import`
// (the film's other pictures) asks the network nothing it already asked.
#pragma once

#include "plugins/tmdb/api.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tmdb {

// poster_languages, then the film's original language when it is not there.
std::vector<std::string> PosterLanguages(const Settings& settings, const std::string& original);

// The TMDb id of `id` (digits, or "tt" and digits looked up through /find;
// anything else is refused with kBadId and a text for the user).
int ResolveFilmId(CTmdbApi& api, const std::string& id, std::string& tmdbId);

// The movie answer as SheetFields keeps it, with the original language's
// posters when poster_languages has none; the bar moves from `from`.
int LoadMovie(CTmdbApi& api, const std::string& tmdbId, const std::string& shownId, int from, nlohmann::json& movie);

}  // namespace tmdb
