#include "tools/index/tmdbexport.h"

#include <simdjson.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace ondemand = simdjson::ondemand;

namespace {

// Deeper nesting makes a line malformed: no film line nests at all, and
// the walk below must not run out of stack on a line of a million brackets.
constexpr int kMaxDepth = int(simdjson::DEFAULT_MAX_DEPTH);

// The parser reads only the fields it is asked for; every other value is
// walked here so that a line is accepted only when all of it is JSON.
bool IsValidValue(ondemand::value value, int depth = 1) {
    if (depth > kMaxDepth) return false;
    ondemand::json_type type;
    if (value.type().get(type)) return false;
    switch (type) {
    case ondemand::json_type::object: {
        ondemand::object object;
        if (value.get_object().get(object)) return false;
        for (auto member : object) {
            ondemand::field field;
            std::string_view key;
            if (std::move(member).get(field) || field.unescaped_key().get(key) || !IsValidValue(field.value(), depth + 1)) return false;
        }
        return true;
    }
    case ondemand::json_type::array: {
        ondemand::array array;
        if (value.get_array().get(array)) return false;
        for (auto element : array) {
            ondemand::value item;
            if (std::move(element).get(item) || !IsValidValue(item, depth + 1)) return false;
        }
        return true;
    }
    case ondemand::json_type::number:
        return value.get_double().error() == simdjson::SUCCESS;
    case ondemand::json_type::string:
        return value.get_string().error() == simdjson::SUCCESS;
    case ondemand::json_type::boolean:
        return value.get_bool().error() == simdjson::SUCCESS;
    case ondemand::json_type::null:
        return value.is_null().value_unsafe();
    }
    return false;
}

// An integer, in either of the parser's integer kinds; a fraction or an
// exponent is a number of the wrong type for an id. `positive` says whether
// it can name a film.
bool ReadId(ondemand::value value, std::uint64_t& id, bool& positive) {
    ondemand::number_type kind;
    if (value.get_number_type().get(kind)) return false;
    if (kind == ondemand::number_type::unsigned_integer) {
        positive = true;
        return !value.get_uint64().get(id);
    }
    if (kind != ondemand::number_type::signed_integer) return false;
    std::int64_t signedId = 0;
    if (value.get_int64().get(signedId)) return false;
    positive = signedId > 0;
    id = std::uint64_t(signedId);
    return true;
}

bool IsOfType(ondemand::value& value, ondemand::json_type wanted) {
    ondemand::json_type type;
    return !value.type().get(type) && type == wanted;
}

}  // namespace

struct CTmdbLineParser::CState {
    ondemand::parser parser;
    std::vector<char> padded;  // the line, followed by the parser's padding
};

CTmdbLineParser::CTmdbLineParser() : m_state(std::make_unique<CState>()) {}
CTmdbLineParser::~CTmdbLineParser() = default;

std::optional<CTmdbFilm> CTmdbLineParser::Parse(std::string_view line) {
    // A byte order mark, as a Windows editor leaves on the first line, is no
    // part of the JSON text.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
    std::vector<char>& padded = m_state->padded;
    if (padded.size() < line.size() + simdjson::SIMDJSON_PADDING) padded.resize(line.size() + simdjson::SIMDJSON_PADDING);
    std::copy(line.begin(), line.end(), padded.begin());
    std::fill_n(padded.begin() + std::ptrdiff_t(line.size()), simdjson::SIMDJSON_PADDING, '\0');

    ondemand::document document;
    if (m_state->parser.iterate(simdjson::padded_string_view(padded.data(), line.size(), padded.size())).get(document))
        return std::nullopt;
    ondemand::object object;
    if (document.get_object().get(object)) return std::nullopt;

    // A key given twice counts as JSON parsers commonly read it: the last
    // value wins, and a wrong type in any of them spoils the line.
    CTmdbFilm film;
    bool hasId = false;
    bool hasTitle = false;
    for (auto member : object) {
        ondemand::field field;
        std::string_view key;
        if (std::move(member).get(field) || field.unescaped_key().get(key)) return std::nullopt;
        ondemand::value value = field.value();
        if (key == "id") {
            if (!IsOfType(value, ondemand::json_type::number) || !ReadId(value, film.id, hasId)) return std::nullopt;
        } else if (key == "original_title") {
            if (!IsOfType(value, ondemand::json_type::string) || value.get_string().get(film.title)) return std::nullopt;
            hasTitle = !film.title.empty();
        } else if (key == "popularity") {
            if (!IsOfType(value, ondemand::json_type::number) || value.get_double().get(film.popularity))
                return std::nullopt;
        } else if (key == "adult" || key == "video") {
            bool flag = false;
            if (!IsOfType(value, ondemand::json_type::boolean) || value.get_bool().get(flag)) return std::nullopt;
            if (key == "adult") film.adult = flag;
        } else if (!IsValidValue(value)) {
            return std::nullopt;
        }
    }
    // Nothing may follow the object: the parser reports where the next token
    // would start, and only past the last one does it answer "out of bounds".
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS || !hasId || !hasTitle) return std::nullopt;
    return film;
}

bool KeepTmdbFilm(const CTmdbFilm& film, const CTmdbOptions& options) {
    if (film.adult && !options.adult) return false;
    if (options.minPopularity && !(film.popularity >= *options.minPopularity)) return false;
    return true;
}
