// One film of a collector's folder matched without the user: the rows that
// Enter would list for its words (the index, then each site that
// searches), and the decision whether one film is sure enough to be saved
// with no one looking. A wrong sheet saved silently is worse than none, so
// the decision is strict: one row of the best score holds the year.
#pragma once

#include "app/library/filmwords.h"
#include "app/plugin/sitefolders.h"
#include "app/search/filmmatch.h"

#include <string_view>
#include <vector>

struct CMatchDecision {
    enum Kind {
        sure,      // one film, to be saved without a click
        toChoose,  // films were found, none of them sure
        notFound,  // nothing was found
        failed,    // the search could not be made (strError says why)
    };
    Kind kind = notFound;
    CString strSite;   // sure: the film's site, identifier and title (UTF-8)
    CString strId;
    CString strTitle;
    CString strError;  // failed, or toChoose after a site failed: French
};

// The decision, kept as the rows of one film's search come, in any order:
// only what it needs is kept, however many rows an index lists.
// - sure when, among the rows of the best score, exactly one film holds the
//   name's year; without a year, when exactly one film scores 100 %;
// - toChoose when there are rows but none is sure, notFound when none.
// A film is its site and identifier: listed twice (by the index and by its
// site), it counts once.
class CMatchTally {
public:
    // `year`: four digits, or empty.
    explicit CMatchTally(CString year = CString()) : m_strYear(std::move(year)) {}

    // A row: its listed score, its site and identifier, its title as the
    // line holds it and whether that line is UTF-8 (Windows-1252 otherwise).
    // A score that is not listed is no row.
    void Add(float score, std::string_view site, std::string_view id, std::string_view title, bool utf8Line);
    void Add(const CFilmMatch& row);

    CMatchDecision Decide() const;
    // The best score of the rows so far; 0 when none.
    float Best() const { return m_fBest; }

private:
    struct Row {
        CString site, id, title;  // title: UTF-8
    };
    // More films than this at the best score holding the year is no sure film.
    static constexpr std::size_t kMostKept = 600;

    CString m_strYear;
    bool m_bAny = false;
    float m_fBest = 0.0f;
    std::vector<Row> m_rows;  // the films at the best score that would be sure alone
    bool m_bOverflow = false;
};

// DecideMatch over rows already made (any order).
CMatchDecision DecideMatch(const std::vector<const CFilmMatch*>& rows, const CString& year);

// The words of UTF-8 text typed, as the word box gives them to the index
// (TypedWords).
CStringList SearchWordsOf(const CString& typed);

// Adds to `tally` what each site of `sites` that exports `search` finds for
// `words` (the name's words, as typed), scored as the window scores a site's
// films, one call at a time at the plug-ins (sitecallgate.h). `progress` is
// the caller's: its `cancelled` stops between sites and is handed to the
// plug-ins. Returns a French line per site that failed.
std::vector<CString> AskSites(CMatchTally& tally, const CString& words, const std::vector<CSiteExports>& sites,
                              TalvoreProgress* progress);

// The decision for a film's tally: the tally's, except that a search where
// a site (or the index) failed is never sure (what it would have found is
// unknown), and one that found nothing because of failures is failed.
CMatchDecision DecideWithFailures(const CMatchTally& tally, const std::vector<CString>& failures);
