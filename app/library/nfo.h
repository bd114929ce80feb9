// The .nfo beside a film: the XML sheet that media centres read, root
// <movie>. Written from the eight lines of a film sheet; an .nfo already
// there is merged into, so that what other programs keep in it survives.
#pragma once

#include "app/sheet/sheetfile.h"

#include <vector>

// A film at a site, as an .nfo names it.
struct CNfoId {
    CString strSite;  // the plug-in's site ("tmdb")
    CString strId;    // the site's identifier, or an IMDb id ("tt0068646") for tmdb

    bool operator==(const CNfoId&) const = default;
};

// The largest .nfo that is read; a bigger file is no sheet of ours.
constexpr std::size_t kMaxNfoSize = 16u << 20;

// A sheet line as XML text: UTF-8 by the program's rule for its bytes
// (valid UTF-8 stays, anything else is Windows-1252), without the
// characters XML cannot hold.
CString NfoLineText(const CString& line);

// The minutes of a running time line ("175 min", "2 h 55"); 0 when none.
int RuntimeMinutes(const CString& line);

// The .nfo of a sheet fetched from `site` under `id`, UTF-8 XML.
CString NfoText(const SheetLines& lines, const CString& site, const CString& id);

// Whether the bytes are well-formed XML whose root is <movie>: only such a
// file is merged into. Anything else (a bare address, another root, broken
// XML) is a file that only a question may replace.
bool IsMovieNfo(const CString& bytes);

// The existing .nfo with the elements this program writes replaced by the
// sheet's, each group where its first element stood: title, originaltitle,
// year, runtime, plot, director, genre, actor, and the uniqueid of the same
// type. A group the sheet has no value for keeps its old elements. Every
// other node (set, tag, fileinfo, other uniqueids, comments, unknown
// elements) stays as it was, in its place. `existing` must be a movie .nfo
// (IsMovieNfo); otherwise the fresh NfoText is returned.
CString MergedNfoText(const CString& existing, const SheetLines& lines, const CString& site, const CString& id);

// The films an .nfo names, the one marked default first: every uniqueid,
// then <id>, <imdbid> and <tmdbid>. An IMDb id is given to tmdb, the site
// that reads IMDb ids. Empty for a file that is not a movie .nfo.
std::vector<CNfoId> NfoIds(const CString& bytes);
