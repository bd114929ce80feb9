// The index read once for a whole folder of films. Searching it film by
// film, as Enter does, would read it once per film: a million-line index
// and two hundred films make seconds of the same reading. One pass finds
// every word of every film at once (Aho-Corasick over the folded words) and
// scores each line for the films whose words it holds, exactly as the
// search scores a line (CFilmMatch); each film keeps only what its
// decision needs (CMatchTally).
#pragma once

#include "app/library/foldermatch.h"

#include <functional>
#include <vector>

struct CFolderQuery {
    CStringList words;  // upper-cased UTF-8, as SearchWordsOf gives them
    CString year;       // four digits, or empty
};

// One tally per query, in order, from the index at `path` read as the
// search reads it (a line feed ends a line, a carriage return before it is
// dropped, a byte 26 ends the text, a line counts by its first kLineLimit
// bytes). Throws CFileException as SearchFilmIndex does, and
// CSearchCancelled when `cancelled` (asked between blocks; may be empty)
// says stop. `progress` (may be empty) hears the share read, 0..100.
std::vector<CMatchTally> TallyIndex(const CString& path, const std::vector<CFolderQuery>& queries,
                                    const std::function<bool()>& cancelled = {},
                                    const std::function<void(int)>& progress = {});
