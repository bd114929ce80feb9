// TMDb's own search, for the words as the user typed them: the films of its
// first page, and of the second when there are more than 20, each reported
// with its TMDb id and the title as Talvore lists it.
#pragma once

#include "app/plugin/talvore_plugin.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tmdb {

// "LE PARRAIN (1972)", or "LE PARRAIN (THE GODFATHER, 1972)" when the
// original title differs; upper-cased as the index's titles are.
std::string ListedTitle(const nlohmann::json& film);

// One page of TMDb's answer cut down to what the list shows (the films'
// ids, titles and dates, and the total), so that the cache keeps nothing else.
nlohmann::json PageFields(const nlohmann::json& answer);
// The films of such a page as the list shows them, each handed to `found`.
void ReportPage(const nlohmann::json& films, TalvoreFoundFunction found, void* context);

// The search; `error` gets the French text after a failure.
int Search(const std::string& words, TalvoreFoundFunction found, void* context, TalvoreProgress* progress,
           std::string& error);

}  // namespace tmdb
