/*
 * Turns single rows of IMDb's two lists into entries of a CFilmList. Basics rows add the films;
 * akas rows then look a film up by its id, raise its rank and may replace its title. So all basics
 * rows come before the first akas row, with the list put in id order between them. Rows are cut
 * into views of the caller's line, and the result tells the caller whether the row counts as
 * malformed.
 */
#include "tools/index/imdblists.h"

#include "platform/encoding.h"

#include <algorithm>
#include <array>
#include <charconv>

// Compared whole with the first line of the list, so a column added, renamed or moved stops the
// run before a field is read from the wrong place.
const char kImdbBasicsHeader[] =
    "tconst\ttitleType\tprimaryTitle\toriginalTitle\tisAdult\tstartYear\tendYear\truntimeMinutes\tgenres";
const char kImdbAkasHeader[] = "titleId\tordering\ttitle\tregion\tlanguage\ttypes\tattributes\tisOriginalTitle";

namespace {

constexpr std::string_view kNull = "\\N";

// Cuts `row` at every tab into exactly N fields; false for any other count.
template <std::size_t N>
bool SplitRow(std::string_view row, std::array<std::string_view, N>& fields) {
    std::size_t field = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = row.find('\t', start);
        // Tested before the store: a tenth field in a nine-column row ends here instead of being
        // written past the array.
        if (field == N) return false;
        fields[field++] = row.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return field == N;
}

// "tt0012345": the number and the count of its digits, leading zeros kept.
bool ParseImdbId(std::string_view text, std::uint64_t& id, std::uint8_t& digits) {
    // "tt" and 1 to 19 digits. "tt0012345" gives id 12345 and 7 digits, from which the leading
    // zeros can be written back.
    if (text.size() < 3 || text.size() > 21 || text.substr(0, 2) != "tt") return false;
    const std::string_view number = text.substr(2);
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), id);
    // The number must reach the end of the text: "tt123x" stops at the x and is refused.
    if (error != std::errc() || end != number.data() + number.size()) return false;
    digits = std::uint8_t(number.size());
    return true;
}

// Year 0 stands for an unknown one. A written "0" is refused, so the two cannot be confused.
bool ParseYear(std::string_view text, std::uint16_t& year) {
    if (text == kNull) {
        year = 0;
        return true;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 9999) return false;
    year = std::uint16_t(value);
    return true;
}

bool UsableTitle(std::string_view title) { return !title.empty() && title != kNull && IsValidUtf8(title); }

// Among several titles of the region, the one IMDb shows there first, then
// one of no particular kind, then any other (working, festival, video…);
// the first of the best kind wins.
std::uint8_t TitleChoice(std::string_view types) {
    if (types.find("imdbDisplay") != std::string_view::npos) return 3;
    if (types == kNull || types.empty()) return 2;
    return 1;
}

}  // namespace

// The fields are checked before the filters, so a damaged row counts as malformed even when its
// type is not among those chosen.
CRowResult AddImdbBasicsRow(std::string_view row, const CImdbOptions& options, CFilmList& films) {
    std::array<std::string_view, 9> f;
    if (!SplitRow(row, f)) return CRowResult::malformed;
    const std::string_view type = f[1], primaryTitle = f[2], isAdult = f[4], startYear = f[5];
    CFilmEntry entry;
    if (!ParseImdbId(f[0], entry.id, entry.idDigits) || !ParseYear(startYear, entry.year) ||
        (isAdult != "0" && isAdult != "1") || !UsableTitle(primaryTitle))
        return CRowResult::malformed;
    if (isAdult == "1" && !options.adult) return CRowResult::left_out;
    if (std::find(options.types.begin(), options.types.end(), type) == options.types.end())
        return CRowResult::left_out;
    return films.Add(entry, primaryTitle) ? CRowResult::kept : CRowResult::malformed;
}

CRowResult ApplyImdbAkasRow(std::string_view row, const CImdbOptions& options, CFilmList& films) {
    std::array<std::string_view, 8> f;
    if (!SplitRow(row, f)) return CRowResult::malformed;
    std::uint64_t id = 0;
    std::uint8_t digits = 0;
    if (!ParseImdbId(f[0], id, digits)) return CRowResult::malformed;
    CFilmEntry* film = films.Find(id);
    if (!film) return CRowResult::left_out;
    // Each row of the film counts, in whatever region and with whatever title, so the rank is the
    // number of its akas rows.
    film->rank += 1;
    const std::string_view title = f[2], region = f[3], types = f[5];
    if (region != options.region || !UsableTitle(title)) return CRowResult::kept;
    const std::uint8_t choice = TitleChoice(types);
    // Strictly greater, so the first title of a kind stays: choices 2, 1, 3, 3 take the first and
    // the third row. A refused title leaves titleChoice alone, and a later row of the same kind
    // can still win.
    if (choice > film->titleChoice && films.Retitle(*film, title)) film->titleChoice = choice;
    return CRowResult::kept;
}
