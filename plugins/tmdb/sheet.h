// From TMDb's answers to the film sheet: the film's identifier, the movie
// answer cut down to what the sheet needs, and the eight lines.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>

namespace tmdb {

enum class IdKind {
    kTmdb,     // digits: a TMDb movie id
    kImdb,     // "tt" and digits: resolved through /find
    kInvalid,  // anything else never reaches a URL
};
IdKind ClassifyId(const std::string& id);

// The id as it may be quoted in a message: cut short, without control bytes.
std::string PrintableId(const std::string& id);

// The parsed answer, or nullopt for text that is not a JSON object.
std::optional<nlohmann::json> ParseObject(const std::string& text);

// TMDb's own error number in an error answer ({"status_code": 7, …}), or 0.
int TmdbStatusCode(const std::string& body);

// The first movie of a /find answer, or 0 when there is none.
long long FirstFoundMovie(const nlohmann::json& answer);

// Only the fields the sheet and the cover use, so that the cache keeps
// nothing else of the answer.
nlohmann::json SheetFields(const nlohmann::json& movie);

using SheetLines = std::array<std::string, 8>;
SheetLines LinesOf(const nlohmann::json& movie);
// The eight lines as the sheet file holds them: UTF-8, each ended by CR LF.
std::string SheetText(const SheetLines& lines);

// The movie's poster path ("/abc.jpg"), or "" when it has none or one that
// is more than a file name (it goes into a URL).
std::string PosterPath(const nlohmann::json& movie);

}  // namespace tmdb
