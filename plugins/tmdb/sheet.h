// From TMDb's answers to the film sheet: the film's identifier, the movie
// answer cut down to what the sheet needs, and the eight lines.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tmdb {

enum class IdKind {
    kTmdb,     // digits: a TMDb movie id
    kImdb,     // "tt" and digits: resolved through /find
    kInvalid,  // anything else never reaches a URL
};
IdKind ClassifyId(const std::string& id);

// The id as it may be quoted in a message: cut short, without control bytes.
std::string PrintableId(const std::string& id);

// The parsed answer, or nullopt for text that is not a JSON object or that
// nests deeper than any answer of TMDb does (a deep value would overflow the
// stack when it is copied).
std::optional<nlohmann::json> ParseObject(const std::string& text);

// TMDb's own error number in an error answer ({"status_code": 7, …}), or 0.
int TmdbStatusCode(const std::string& body);

// The first movie of a /find answer, or 0 when there is none.
long long FirstFoundMovie(const nlohmann::json& answer);

// Only the fields the sheet and the cover use, each of the type expected,
// so that the cache keeps nothing else of the answer: the sheet's fields,
// the translations' titles and synopses, the posters' descriptions.
nlohmann::json SheetFields(const nlohmann::json& movie);
// The posters of an /images answer, as SheetFields keeps them.
nlohmann::json PosterFields(const nlohmann::json& images);
// One list of an /images answer ("posters", "backdrops") cut down to what
// the pictures' order and labels need, each field of the type expected.
nlohmann::json PictureFields(const nlohmann::json& images, const char* list);

using SheetLines = std::array<std::string, 8>;
// An empty title or synopsis is taken from the translations: the language
// `fallbackLanguage` ("en-US": that region first, then any of "en"), then
// the film's original language, then the first that has one; the title
// then falls back to the original title.
SheetLines LinesOf(const nlohmann::json& movie, const std::string& fallbackLanguage);
// The eight lines as the sheet file holds them: UTF-8, each ended by CR LF.
std::string SheetText(const SheetLines& lines);

// The movie's poster path ("/abc.jpg"), or "" when it has none or one that
// is more than a file name (it goes into a URL).
std::string PosterPath(const nlohmann::json& movie);

// The poster among `images.posters` of the first language of `languages`
// ("null": without text) that has one, the best by votes, then their count,
// then width; "" when none has a usable path.
std::string ChosenPoster(const nlohmann::json& movie, const std::vector<std::string>& languages);

// The pictures with a usable path, in the order ChosenPoster judges them:
// by the first of `languages` each is in, then votes, their count, width.
// Pictures of no language there come last when `othersLast`, else not at all.
std::vector<const nlohmann::json*> OrderedPictures(const nlohmann::json& pictures,
                                                   const std::vector<std::string>& languages, bool othersLast);
// A picture's language as poster_languages names it ("null": without text),
// one of its numbers (0 when missing), and whether a path may go into a URL.
std::string PictureLanguage(const nlohmann::json& picture);
double PictureNumber(const nlohmann::json& picture, const char* name);
bool IsPicturePath(const std::string& path);

// A value as one line of text: line breaks and control bytes become spaces.
std::string OneLineText(const std::string& text);
// The year of a film's release_date ("" when it has none).
std::string YearOf(const nlohmann::json& film);

// The film's original language ("" when not given).
std::string OriginalLanguage(const nlohmann::json& movie);

}  // namespace tmdb
