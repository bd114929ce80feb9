// TMDb's daily export of movie ids (movie_ids_MM_DD_YYYY.json.gz): one JSON
// object per line, {"adult":false,"id":3924,"original_title":"Blondie",
// "popularity":2.647,"video":false}.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

struct CTmdbFilm {
    std::uint64_t id = 0;
    std::string_view title;  // owned by the parser that read the line
    double popularity = 0;
    bool adult = false;
};

// Reads export lines one after the other with one parser and one buffer, so
// that a million lines cost no allocation each.
class CTmdbLineParser {
public:
    CTmdbLineParser();
    ~CTmdbLineParser();
    CTmdbLineParser(const CTmdbLineParser&) = delete;
    CTmdbLineParser& operator=(const CTmdbLineParser&) = delete;

    // One export line, or nothing when it is not a JSON object with a
    // positive integer "id" and a non-empty string "original_title" (and,
    // when present, a number "popularity" and booleans "adult" and "video").
    // The film's title stays valid until the next call.
    std::optional<CTmdbFilm> Parse(std::string_view line);

private:
    struct CState;
    std::unique_ptr<CState> m_state;
};

struct CTmdbOptions {
    bool adult = false;                   // keep adult films too
    std::optional<double> minPopularity;  // keep films at least this popular
};

// Whether the film goes into the index with these options.
bool KeepTmdbFilm(const CTmdbFilm& film, const CTmdbOptions& options);
