/*
 * Holds the list addresses and terms text, and does the UTC date arithmetic and string building
 * behind a download's URL. Dates pass through time_t and back, both to step by days and to check
 * that a day exists. A date then gives an export name, which JoinUrl can put behind a base.
 */
#include "tools/index/download.h"

#include <cstdio>
#include <ctime>

const char kTmdbExportBase[] = "https://files.tmdb.org/p/exports";
const char kImdbDatasetsBase[] = "https://datasets.imdbws.com";
const char kImdbTerms[] =
    "IMDb's lists are for personal and non-commercial use only, under IMDb's terms for its\n"
    "non-commercial datasets (https://developer.imdb.com/non-commercial-datasets/): an index\n"
    "built from them may not be sold or published. Information courtesy of IMDb\n"
    "(https://www.imdb.com). Used with permission.\n";

namespace {

CDate FromTime(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

std::time_t ToTime(const CDate& date) {
    std::tm parts{};
    parts.tm_year = date.year - 1900;
    parts.tm_mon = date.month - 1;
    parts.tm_mday = date.day;
    parts.tm_hour = 12;  // far from either midnight
    return timegm(&parts);
}

}  // namespace

CDate UtcToday() { return FromTime(std::time(nullptr)); }

// Whole days come off noon UTC, so month and year ends need no case of their own: 2024-03-01 less
// 1 gives 2024-02-29.
CDate DaysBefore(const CDate& date, int days) { return FromTime(ToTime(date) - std::time_t(days) * 86400); }

bool ParseDate(const std::string& text, CDate& date) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return false;
    // Each piece is now two or four digits, so stoi can neither throw nor overflow.
    const CDate parsed{std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)), std::stoi(text.substr(8, 2))};
    if (parsed.year < 1970 || parsed.month < 1 || parsed.month > 12 || parsed.day < 1) return false;
    // timegm carries 31 February into March: a day that does not come back unchanged is no day.
    const CDate back = FromTime(ToTime(parsed));
    if (back.year != parsed.year || back.month != parsed.month || back.day != parsed.day) return false;
    // Written only on success: a rejected text leaves the caller's date as it was.
    date = parsed;
    return true;
}

std::string TmdbExportName(const CDate& date) {
    char name[64];
    std::snprintf(name, sizeof name, "movie_ids_%02d_%02d_%04d.json.gz", date.month, date.day, date.year);
    return name;
}

std::string JoinUrl(const std::string& base, const std::string& name) {
    // Every trailing slash goes: "a//" and "n" give "a/n", and an empty base gives "/n".
    std::string url = base;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + "/" + name;
}
