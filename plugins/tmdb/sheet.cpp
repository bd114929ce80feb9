/*
 * Turns TMDb's JSON answers into the eight text lines of a film sheet and chooses the film's
 * poster. ParseObject makes an object from the raw text; SheetFields cuts a movie answer down to a
 * smaller object with the same nesting, so LinesOf and ChosenPoster read either form alike;
 * SheetText then joins the lines. The small readers in the unnamed namespace check a field's
 * presence and type before taking it, so that a missing or mistyped one becomes an empty string, a
 * zero or an empty list, not an exception. Nothing is kept between calls except constant empty
 * values.
 */
#include "plugins/tmdb/sheet.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>
#include <vector>

namespace tmdb {

namespace {

using nlohmann::json;

// Counts the digits alone, without the "tt" prefix; any number this long fits a 64-bit integer.
constexpr std::size_t kMaxIdDigits = 12;
// TMDb's answers nest five levels deep at most.
constexpr int kMaxDepth = 32;
// Limits both the sheet's cast line and the cast that SheetFields keeps, since both go through
// LeadingCast.
constexpr std::size_t kCastShown = 4;

// Tests the part of `text` after its first `from` characters. An empty part fails, so "tt" with
// `from` 2 is no id; the same size test keeps begin() + from inside the string.
bool AllDigits(const std::string& text, std::size_t from) {
    if (text.size() <= from || text.size() - from > kMaxIdDigits) return false;
    return std::all_of(text.begin() + std::ptrdiff_t(from), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A JSON null, a number or an absent field all read as "", so callers need only one test for "no
// text".
std::string StringField(const json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A value becomes one line of the sheet: line breaks (and any run of them)
// become one space; other control bytes, which the sheet reader would take
// for a line end or the end of the file (byte 26), become spaces too.
std::string OneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    bool inBreak = false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only a run of line breaks shrinks: "a\r\n\nb" gives "a b", while the blanks in "a \n b"
        // are kept and give three spaces.
        if (c == '\r' || c == '\n') {
            if (!inBreak) line += ' ';
            inBreak = true;
            continue;
        }
        inBreak = false;
        line += byte < 0x20 || byte == 0x7F ? ' ' : c;
    }
    // Trimming comes after the replacement, so breaks and control bytes at either end vanish too,
    // and a text made only of them counts as empty for the fallbacks in LinesOf.
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

// Empty names are skipped before the separator is added, so {"A", "", "B"} gives "A, B".
std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (name.empty()) continue;
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

// Gives callers something to loop over in every case. The result refers into `object` or to the
// shared empty array, so `object` must outlive it.
const json& ArrayField(const json& object, const char* name) {
    static const json empty = json::array();
    const auto found = object.find(name);
    return found != object.end() && found->is_array() ? *found : empty;
}

// Same contract as ArrayField: a reference into `movie`, or to a shared empty object in which the
// crew and cast lists are simply not found.
const json& CreditsOf(const json& movie) {
    static const json empty = json::object();
    const auto found = movie.find("credits");
    return found != movie.end() && found->is_object() ? *found : empty;
}

std::vector<std::string> Directors(const json& movie) {
    std::vector<std::string> names;
    for (const json& member : ArrayField(CreditsOf(movie), "crew")) {
        if (!member.is_object() || StringField(member, "job") != "Director") continue;
        const std::string name = StringField(member, "name");
        // A name already listed is dropped, and the others keep the answer's order.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

// Sorts the whole cast before cutting it, because the answer's array need not be in billing order.
std::vector<std::string> LeadingCast(const json& movie) {
    struct Billed {
        double order;
        std::string name;
    };
    std::vector<Billed> cast;
    for (const json& member : ArrayField(CreditsOf(movie), "cast")) {
        if (!member.is_object()) continue;
        const auto order = member.find("order");
        // Unbilled members come after every billed one, in the answer's order.
        const double rank = order != member.end() && order->is_number() ? order->get<double>() : 1e18;
        cast.push_back({rank, StringField(member, "name")});
    }
    // Stable, so that members of equal rank, the unbilled ones among them, stay in the order they
    // came.
    std::stable_sort(cast.begin(), cast.end(), [](const Billed& a, const Billed& b) { return a.order < b.order; });
    std::vector<std::string> names;
    for (const Billed& billed : cast) {
        // Skipped before the count is tested, so a nameless member does not use up one of the four
        // places.
        if (billed.name.empty()) continue;
        names.push_back(billed.name);
        if (names.size() == kCastShown) break;
    }
    return names;
}

std::vector<std::string> Genres(const json& movie) {
    std::vector<std::string> names;
    for (const json& genre : ArrayField(movie, "genres"))
        if (genre.is_object()) names.push_back(StringField(genre, "name"));
    return names;
}

// A missing vote or size counts as 0 and therefore sorts behind any positive one in
// OrderedPictures.
double NumberField(const json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_number() ? found->get<double>() : 0.0;
}

// `object`'s string fields among `names`, and nothing else.
json StringsOf(const json& object, std::initializer_list<const char*> names) {
    json kept = json::object();
    for (const char* name : names) {
        const auto found = object.find(name);
        // A field of another type is left out, not converted, so later readers see it as missing.
        if (found != object.end() && found->is_string()) kept[name] = *found;
    }
    return kept;
}

json TranslationFields(const json& movie) {
    const auto found = movie.find("translations");
    json kept = json::array();
    if (found == movie.end() || !found->is_object()) return kept;
    for (const json& translation : ArrayField(*found, "translations")) {
        if (!translation.is_object()) continue;
        json entry = StringsOf(translation, {"iso_639_1", "iso_3166_1"});
        const auto data = translation.find("data");
        // Unusable data becomes an empty object: the entry stays, and TranslatedText finds no text
        // in it and moves on.
        entry["data"] = data != translation.end() && data->is_object() ? StringsOf(*data, {"title", "overview"})
                                                                       : json::object();
        kept.push_back(std::move(entry));
    }
    return kept;
}

// The poster's language as poster_languages names it: "null" for none.
std::string PosterLanguage(const json& poster) {
    const auto found = poster.find("iso_639_1");
    // TMDb's JSON null and an absent field both become the word "null", which can then be matched
    // against the list of languages like any code.
    return found != poster.end() && found->is_string() ? found->get<std::string>() : std::string("null");
}

// Accepts one leading slash and a plain file name: "/abc.jpg" passes, while "/" is too short,
// "/a/b.jpg" has a second slash and "/a..jpg" holds two dots in a row.
bool IsPlainPath(const std::string& path) {
    if (path.size() < 2 || path.size() > 200 || path[0] != '/') return false;
    const bool plain = std::all_of(path.begin() + 1, path.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' ||
               c == '-';
    });
    return plain && path.find("..") == std::string::npos;
}

// Translated texts of one field in the order of preference.
std::string TranslatedText(const json& movie, const char* field, const std::string& fallbackLanguage) {
    const auto translations = movie.find("translations");
    if (translations == movie.end() || !translations->is_object()) return std::string();
    const json& all = ArrayField(*translations, "translations");
    // "en-US" splits into "en" and "US". Without a separator, "en" is the whole language and the
    // region is empty, so the second rule does the matching for translations that name a region.
    const std::size_t dash = fallbackLanguage.find_first_of("-_");
    const std::string language = fallbackLanguage.substr(0, dash);
    const std::string region = dash == std::string::npos ? std::string() : fallbackLanguage.substr(dash + 1);
    // May be empty; the third rule tests for that, or it would accept translations that name no
    // language.
    const std::string original = OriginalLanguage(movie);
    // Each rule in turn; the first translation it accepts with a text wins.
    const std::function<bool(const json&)> rules[] = {
        [&](const json& t) { return StringField(t, "iso_639_1") == language && StringField(t, "iso_3166_1") == region; },
        [&](const json& t) { return StringField(t, "iso_639_1") == language; },
        [&](const json& t) { return !original.empty() && StringField(t, "iso_639_1") == original; },
        [](const json&) { return true; },
    };
    // Rules form the outer loop, so a better rule wins wherever its translation stands. For
    // "en-US" and the list fr, en-GB, en-US, the en-US text is taken; if that is blank, the second
    // rule gives en-GB before the last rule could give fr.
    for (const auto& rule : rules)
        for (const json& translation : all) {
            if (!translation.is_object() || !rule(translation)) continue;
            const auto data = translation.find("data");
            if (data == translation.end() || !data->is_object()) continue;
            // Cleaned before the test, so a text of blanks or line breaks does not stop the
            // search.
            std::string text = OneLine(StringField(*data, field));
            if (!text.empty()) return text;
        }
    return std::string();
}

std::string Year(const json& movie) {
    const std::string date = StringField(movie, "release_date");
    // Only the first four characters are checked: "1972-03-24" gives "1972", and an empty or
    // shorter date gives "".
    if (date.size() < 4 || !std::all_of(date.begin(), date.begin() + 4, [](char c) { return c >= '0' && c <= '9'; }))
        return std::string();
    return date.substr(0, 4);
}

std::string Runtime(const json& movie) {
    const auto runtime = movie.find("runtime");
    if (runtime == movie.end() || !runtime->is_number()) return std::string();
    const double minutes = std::round(runtime->get<double>());
    // Tested after rounding and before the cast, so the value always fits a long. A runtime of 0
    // gives an empty line, not "0 min"; the negated form also turns away NaN.
    if (!(minutes >= 1 && minutes < 100000)) return std::string();
    return std::to_string(static_cast<long>(minutes)) + " min";
}

}  // namespace

// "238" is kTmdb and "tt0068646" is kImdb; "tt" alone, or more than twelve digits, is kInvalid.
IdKind ClassifyId(const std::string& id) {
    if (AllDigits(id, 0)) return IdKind::kTmdb;
    if (id.rfind("tt", 0) == 0 && AllDigits(id, 2)) return IdKind::kImdb;
    return IdKind::kInvalid;
}

std::string PrintableId(const std::string& id) {
    std::string shown;
    for (const char c : id) {
        // Tested before a byte is added, so an id of exactly 32 bytes is shown whole and the
        // ellipsis appears only when a 33rd follows. Each non-ASCII byte becomes its own "?", so
        // the cut cannot split a UTF-8 letter.
        if (shown.size() >= 32) return shown + "…";
        const auto byte = static_cast<unsigned char>(c);
        shown += byte < 0x20 || byte >= 0x7F ? '?' : c;
    }
    return shown;
}

std::optional<json> ParseObject(const std::string& text) {
    struct TooDeep {};
    // Runs while the text is being parsed, so the parse stops at the first level too many. The
    // outermost object opens at depth 0: 32 levels pass and the 33rd throws.
    const json::parser_callback_t limit = [](int depth, json::parse_event_t event, json&) {
        const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        if (opens && depth >= kMaxDepth) throw TooDeep{};
        return true;
    };
    try {
        // The false makes a syntax error yield a discarded value instead of an exception; TooDeep
        // still passes through to the catch below.
        json parsed = json::parse(text, limit, false);
        if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
        return parsed;
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

int TmdbStatusCode(const std::string& body) {
    const std::optional<json> answer = ParseObject(body);
    if (!answer) return 0;
    const auto code = answer->find("status_code");
    return code != answer->end() && code->is_number_integer() ? code->get<int>() : 0;
}

// Looks at the first entry only. Since 0 means "none", a zero or negative id is reported as 0 as
// well.
long long FirstFoundMovie(const json& answer) {
    const json& movies = ArrayField(answer, "movie_results");
    if (movies.empty() || !movies.front().is_object()) return 0;
    const auto id = movies.front().find("id");
    if (id == movies.front().end() || !id->is_number_integer()) return 0;
    const long long value = id->get<long long>();
    return value > 0 ? value : 0;
}

json PictureFields(const json& images, const char* list) {
    json pictures = json::array();
    for (const json& picture : ArrayField(images, list)) {
        // Uses the same path test as OrderedPictures, so no picture dropped here could have been
        // chosen later.
        if (!picture.is_object() || !IsPlainPath(StringField(picture, "file_path"))) continue;
        // A null language is not copied; PosterLanguage reads the missing field as "null" again,
        // so nothing is lost.
        json entry = StringsOf(picture, {"file_path", "iso_639_1"});
        for (const char* name : {"vote_average", "vote_count", "width", "height"})
            entry[name] = NumberField(picture, name);
        pictures.push_back(std::move(entry));
    }
    return pictures;
}

json PosterFields(const json& images) { return {{"posters", PictureFields(images, "posters")}}; }

// Builds the lists with the same readers that LinesOf uses and puts them back under TMDb's own
// names. Renaming or moving a field here would make those readers find nothing in the reduced
// object.
json SheetFields(const json& movie) {
    json kept = StringsOf(movie, {"title", "original_title", "original_language", "release_date", "overview",
                                  "poster_path"});
    for (const char* name : {"id", "runtime"}) {
        const auto found = movie.find(name);
        if (found != movie.end() && found->is_number()) kept[name] = *found;
    }
    json genres = json::array();
    // The inner braces make a name and value pair, the outer ones the object holding it; Genres
    // skips entries that are not objects.
    for (const std::string& name : Genres(movie)) genres.push_back({{"name", name}});
    kept["genres"] = genres;
    kept["translations"] = {{"translations", TranslationFields(movie)}};
    const auto images = movie.find("images");
    kept["images"] = PosterFields(images != movie.end() && images->is_object() ? *images : json::object());
    json crew = json::array();
    // The job is written back because Directors selects on it when it reads the reduced object.
    for (const std::string& name : Directors(movie)) crew.push_back({{"job", "Director"}, {"name", name}});
    json cast = json::array();
    int order = 0;
    // Members are renumbered from 0 in the order already chosen, so a second pass through
    // LeadingCast returns the same names, including those that had no order of their own.
    for (const std::string& name : LeadingCast(movie)) cast.push_back({{"order", order++}, {"name", name}});
    kept["credits"] = {{"crew", crew}, {"cast", cast}};
    return kept;
}

SheetLines LinesOf(const json& movie, const std::string& fallbackLanguage) {
    std::string title = OneLine(StringField(movie, "title"));
    if (title.empty()) title = TranslatedText(movie, "title", fallbackLanguage);
    if (title.empty()) title = OneLine(StringField(movie, "original_title"));
    std::string overview = OneLine(StringField(movie, "overview"));
    if (overview.empty()) overview = TranslatedText(movie, "overview", fallbackLanguage);
    // A line's position is its only label: title, original title, year, directors, cast, genres,
    // runtime, synopsis. A value that is missing stays as an empty string so that the next ones do
    // not move up.
    return {title,
            OneLine(StringField(movie, "original_title")),
            Year(movie),
            OneLine(Joined(Directors(movie))),
            OneLine(Joined(LeadingCast(movie))),
            OneLine(Joined(Genres(movie))),
            Runtime(movie),
            overview};
}

std::string SheetText(const SheetLines& lines) {
    std::string text;
    // An empty value still writes its CR LF. The count of lines holds only because LinesOf has
    // already removed the line breaks inside the values.
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::string PosterPath(const json& movie) {
    const std::string path = StringField(movie, "poster_path");
    return IsPlainPath(path) ? path : std::string();
}

// This and the other one-line functions below give files that include the header access to helpers
// hidden in the unnamed namespace, so both sides apply the same rules.
std::string OneLineText(const std::string& text) { return OneLine(text); }
std::string YearOf(const json& film) { return Year(film); }

std::string OriginalLanguage(const json& movie) { return StringField(movie, "original_language"); }

// The pointers refer to elements of `pictures`, which must outlive the result and stay unmodified
// while it is used.
std::vector<const json*> OrderedPictures(const json& pictures, const std::vector<std::string>& languages,
                                         bool othersLast) {
    // The position in `languages`, or its size when absent: with fr, null, en, a French picture
    // ranks 0, one without text 1, an English one 2 and a German one 3. Of a language listed
    // twice, the first place counts.
    const auto rank = [&](const json& p) {
        const auto at = std::find(languages.begin(), languages.end(), PictureLanguage(p));
        return std::size_t(at - languages.begin());
    };
    std::vector<const json*> ordered;
    if (!pictures.is_array()) return ordered;
    for (const json& picture : pictures) {
        if (!picture.is_object() || !IsPlainPath(StringField(picture, "file_path"))) continue;
        if (rank(picture) == languages.size() && !othersLast) continue;
        ordered.push_back(&picture);
    }
    const auto key = [&](const json* p) {
        // Smaller first: the language's rank, then the best by votes, their count and width.
        return std::tuple(rank(*p), -NumberField(*p, "vote_average"), -NumberField(*p, "vote_count"),
                          -NumberField(*p, "width"));
    };
    // Pictures equal in all four values keep the answer's order, so the choice is repeatable.
    std::stable_sort(ordered.begin(), ordered.end(), [&](const json* a, const json* b) { return key(a) < key(b); });
    return ordered;
}

std::string ChosenPoster(const json& movie, const std::vector<std::string>& languages) {
    const auto images = movie.find("images");
    if (images == movie.end() || !images->is_object()) return std::string();
    // With `othersLast` false, a film whose posters are all in unlisted languages gets "" here.
    // The pointers lead into `movie`, which outlives this call.
    const std::vector<const json*> ordered = OrderedPictures(ArrayField(*images, "posters"), languages, false);
    return ordered.empty() ? std::string() : StringField(*ordered.front(), "file_path");
}

std::string PictureLanguage(const json& picture) { return PosterLanguage(picture); }
double PictureNumber(const json& picture, const char* name) { return NumberField(picture, name); }
bool IsPicturePath(const std::string& path) { return IsPlainPath(path); }

}  // namespace tmdb
