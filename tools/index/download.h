// Where the public lists are published and what their files are called.
#pragma once

#include <string>

// TMDb's daily ID exports (its developer documentation, "Daily ID Exports").
extern const char kTmdbExportBase[];
// IMDb's non-commercial datasets.
extern const char kImdbDatasetsBase[];
// Printed once per IMDb download: the terms the lists come under.
extern const char kImdbTerms[];

// How many days before today a missing TMDb export is looked for: the
// export of the day appears around 08:00 UTC.
constexpr int kTmdbDaysBack = 3;

struct CDate {
    int year = 0, month = 0, day = 0;
};

// Today in UTC, the clock TMDb names its exports by.
CDate UtcToday();
CDate DaysBefore(const CDate& date, int days);
// YYYY-MM-DD, a real calendar day; false otherwise.
bool ParseDate(const std::string& text, CDate& date);

// movie_ids_MM_DD_YYYY.json.gz
std::string TmdbExportName(const CDate& date);
// BASE/NAME, whether or not BASE ends with a slash.
std::string JoinUrl(const std::string& base, const std::string& name);
