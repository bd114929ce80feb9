// IMDb's title lists: title.basics.tsv.gz (one title per row) and
// title.akas.tsv.gz (one row per title in a region or language). Tab-
// separated, a header row first, "\N" for a missing value.
#pragma once

#include "tools/index/filmlist.h"

#include <string>
#include <string_view>
#include <vector>

extern const char kImdbBasicsHeader[];
extern const char kImdbAkasHeader[];

struct CImdbOptions {
    std::vector<std::string> types{"movie"};  // title types kept
    bool adult = false;                       // keep adult titles too
    std::string region = "FR";                // whose akas title replaces the primary one
};

enum class CRowResult { kept, left_out, malformed };

// One basics row: kept (added to `films`) when its type is chosen and it is
// not adult (unless asked), left out otherwise, malformed when a field is
// missing or not what it must be.
CRowResult AddImdbBasicsRow(std::string_view row, const CImdbOptions& options, CFilmList& films);

// One akas row: counts the entry for its film and offers its title when it
// is of the chosen region. Rows of titles that are not in `films` are left
// out. `films` must be in id order (CFilmList::DropDuplicateIds).
CRowResult ApplyImdbAkasRow(std::string_view row, const CImdbOptions& options, CFilmList& films);
