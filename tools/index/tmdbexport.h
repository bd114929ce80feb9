// TMDb's daily export of movie ids (movie_ids_MM_DD_YYYY.json.gz): one JSON
// object per line, {"adult":false,"id":3924,"original_title":"Blondie",
// "popularity":2.647,"video":false}.
#pragma once

#include "tools/index/filmlist.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct CTmdbFilm {
    std::uint64_t id = 0;
    std::string title;
    double popularity = 0;
    bool adult = false;
};

// One export line, or nothing when it is not a JSON object with a positive
// integer "id" and a non-empty string "original_title" (and, when present,
// a number "popularity" and booleans "adult" and "video").
std::optional<CTmdbFilm> ParseTmdbLine(std::string_view line);

struct CTmdbOptions {
    bool adult = false;                   // keep adult films too
    std::optional<double> minPopularity;  // keep films at least this popular
};

// Whether the film goes into the index with these options.
bool KeepTmdbFilm(const CTmdbFilm& film, const CTmdbOptions& options);
