#include "tools/index/tmdbexport.h"

#include <nlohmann/json.hpp>

namespace {

// Reads only the fields the index needs, straight from the parser's events:
// no document tree is built for each of a million lines.
class CTmdbLineHandler final : public nlohmann::json_sax<nlohmann::json> {
public:
    enum class Field { other, id, title, popularity, adult, video };

    CTmdbFilm film;
    bool hasId = false;
    bool hasTitle = false;
    bool wrongType = false;

    bool null() override { return Scalar(); }
    bool boolean(bool value) override {
        if (m_depth == 1 && m_field == Field::adult) film.adult = value;
        return Scalar(m_field == Field::adult || m_field == Field::video);
    }
    bool number_integer(number_integer_t value) override {
        if (m_depth == 1 && m_field == Field::id) {
            hasId = value > 0;
            film.id = std::uint64_t(value);
        }
        if (m_depth == 1 && m_field == Field::popularity) film.popularity = double(value);
        return Scalar(m_field == Field::id || m_field == Field::popularity);
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (m_depth == 1 && m_field == Field::id) {
            hasId = value > 0;
            film.id = value;
        }
        if (m_depth == 1 && m_field == Field::popularity) film.popularity = double(value);
        return Scalar(m_field == Field::id || m_field == Field::popularity);
    }
    bool number_float(number_float_t value, const string_t&) override {
        if (m_depth == 1 && m_field == Field::popularity) film.popularity = value;
        return Scalar(m_field == Field::popularity);
    }
    bool string(string_t& value) override {
        if (m_depth == 1 && m_field == Field::title) {
            film.title = std::move(value);
            hasTitle = !film.title.empty();
        }
        return Scalar(m_field == Field::title);
    }
    bool binary(binary_t&) override { return Scalar(); }
    bool start_object(std::size_t) override {
        if (m_depth == 0) m_topIsObject = true;
        return Open();
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return m_depth > 0 && Open(); }
    bool end_array() override { return Close(); }
    bool key(string_t& name) override {
        if (m_depth == 1) {
            m_field = name == "id"               ? Field::id
                      : name == "original_title" ? Field::title
                      : name == "popularity"     ? Field::popularity
                      : name == "adult"          ? Field::adult
                      : name == "video"          ? Field::video
                                                 : Field::other;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool topIsObject() const { return m_topIsObject; }

private:
    // A value at the top level of the object; `expected` says whether its
    // type is the one its field must have.
    bool Scalar(bool expected = false) {
        if (m_depth == 0) return false;  // a bare value, not an object
        if (m_depth == 1 && m_field != Field::other && !expected) wrongType = true;
        return true;
    }
    // A nested object or array: a wrong type for any field we read.
    bool Open() {
        if (m_depth == 1 && m_field != Field::other) wrongType = true;
        ++m_depth;
        return true;
    }
    bool Close() {
        --m_depth;
        return true;
    }

    int m_depth = 0;
    Field m_field = Field::other;
    bool m_topIsObject = false;
};

}  // namespace

std::optional<CTmdbFilm> ParseTmdbLine(std::string_view line) {
    CTmdbLineHandler handler;
    const bool parsed = nlohmann::json::sax_parse(line.begin(), line.end(), &handler);
    if (!parsed || !handler.topIsObject() || handler.wrongType || !handler.hasId || !handler.hasTitle)
        return std::nullopt;
    return std::move(handler.film);
}

bool KeepTmdbFilm(const CTmdbFilm& film, const CTmdbOptions& options) {
    if (film.adult && !options.adult) return false;
    if (options.minPopularity && !(film.popularity >= *options.minPopularity)) return false;
    return true;
}
