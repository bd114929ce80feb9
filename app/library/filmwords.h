// The words to search for, guessed from a film file's name as release
// groups and collectors write them ("Le.Parrain.1972.1080p.BluRay.x264-GRP.mkv").
#pragma once

#include "platform/windef.h"

#include <string_view>

struct CFilmWords {
    // In lower case, separated by single spaces ("le parrain").
    CString strWords;
    // Four digits, or empty when the name holds no year.
    CString strYear;

    bool operator==(const CFilmWords&) const = default;
};

// The words and the year of a path's last name. A generic name (movie.mkv,
// VIDEO_TS, a disc's label) or one that holds nothing but tags gives way to
// the name of the folder above it, and so on up. Pure: looks at the text only.
CFilmWords WordsFromName(const CString& path);

// Whether a listed title holds the year as a number of its own
// ("LE PARRAIN (THE GODFATHER, 1972)" holds 1972; "19720" does not): the
// row the year chooses after a search. False for an empty year.
bool TitleHoldsYear(std::string_view title, std::string_view year);
