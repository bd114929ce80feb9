// The different texts of the result list's "%" and "Site" columns, each
// once: the list sizes those columns to them. Found where the rows are
// sorted (the search worker's thread while typing), so that the window's
// thread measures a handful of texts, not a pass over millions of records.
#pragma once

#include "app/search/filmmatch.h"

#include <vector>

struct ColumnTexts {
    CStringList percents;  // UTF-8
    CStringList sites;     // UTF-8
};

ColumnTexts DistinctColumnTexts(const std::vector<const CFilmMatch*>& rows);
