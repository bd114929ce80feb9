// One search of the index, its rows sorted as the list sorts them: the work
// the search benchmarks time.
#pragma once

#include "app/search/filmindex.h"

#include <cstddef>
#include <string>
#include <vector>

inline std::size_t SearchAndSort(const std::string& path, const CStringList& words) {
    const CFilmMatches found = SearchFilmIndex(path, words);
    const std::vector<const CFilmMatch*> rows = SortedRows(found, 1);
    return rows.size();
}
