/*
 * Decides whether one film of a folder is certain enough to be saved unattended. Rows reach a
 * tally either ready-made, through DecideMatch, or from the plug-ins, through AskSites, and the
 * tally holds on to just the candidates at the highest score met so far. DecideWithFailures then
 * combines the tally with the sites' failures, where a single failure is enough to withdraw a sure
 * film. Plug-in calls are made while holding the site turn; scoring waits until the turn is given
 * back.
 */
#include "app/library/foldermatch.h"

#include "app/indexsearch.h"
#include "app/library/filmwords.h"
#include "app/plugin/sitecallgate.h"
#include "app/plugin/sitesearch.h"
#include "platform/encoding.h"
#include "platform/qt/utf8text.h"

#include <algorithm>
#include <utility>

namespace {

// The plug-in's view of the caller's progress: the bar is the folder's, so
// its positions go nowhere; its cancel is the caller's.
struct QuietProgress {
    TalvoreProgress* outer;
};

void IgnorePosition(void*, int) {}

// The plug-in hands back the window it was given, which is the QuietProgress, so the caller's own
// window is reached through `outer`.
int ForwardCancelled(void* window) {
    const auto* quiet = static_cast<const QuietProgress*>(window);
    return quiet->outer->cancelled(quiet->outer->window);
}

bool Cancelled(TalvoreProgress* progress) { return progress->cancelled(progress->window) != 0; }

struct FoundFilms {
    std::vector<std::pair<CString, CString>> films;  // id, title
    long count = 0;
};

// Runs inside the plug-in's search. A film without an identifier is neither kept nor counted; one
// without a title is kept with an empty title.
void CollectFound(void* context, const char* id, const char* title) {
    auto* found = static_cast<FoundFilms*>(context);
    if (!found || !id) return;
    // As many as the window would list of one site.
    if (++found->count > CSiteSearch::kFilmsPerSite) return;
    found->films.emplace_back(CString(id), CString(title ? title : ""));
}

CString SiteFailureText(const CSiteExports& site, int result) {
    // Asked in the call's turn, right after it: the text is the plug-in's global.
    const char* said = site.importError ? site.importError() : nullptr;
    return site.site + " : " + SearchFailureText(result, said ? CString(said) : CString());
}

}  // namespace

void CMatchTally::Add(float score, std::string_view site, std::string_view id, std::string_view title, bool utf8Line) {
    // Leaves before m_bAny is set, so a search with nothing but unlisted scores still ends as
    // notFound.
    if (!IsListedScore(score)) return;
    if (m_bAny && score < m_fBest) return;
    // A better score discards the earlier candidates, overflow included. With listed scores, a
    // film at 0.8 holding the year is dropped once a row at 0.9 comes, even if that row lacks the
    // year: the decision is then toChoose.
    if (!m_bAny || score > m_fBest) {
        m_fBest = score;
        m_rows.clear();
        m_bOverflow = false;
    }
    m_bAny = true;
    // The year's digits are the same bytes in either encoding.
    const bool wouldBeSure = m_strYear.empty() ? score >= 1.0f : TitleHoldsYear(title, m_strYear);
    if (!wouldBeSure || m_bOverflow) return;
    // Looked up before the size check, so a film listed twice does not overflow a full list.
    const bool known = std::any_of(m_rows.begin(), m_rows.end(),
                                   [&](const Row& row) { return row.site == site && row.id == id; });
    if (known) return;
    if (m_rows.size() == kMostKept) {
        // Later rows at this score are now ignored and Decide answers toChoose; a better score is
        // what clears the flag.
        m_bOverflow = true;
        m_rows.clear();
        return;
    }
    m_rows.push_back(Row{CString(site), CString(id), utf8Line ? CString(title) : Cp1252ToUtf8(title)});
}

void CMatchTally::Add(const CFilmMatch& row) {
    Add(row.GetScore(), row.Site(), row.Id(), row.Title(), row.IsUtf8Line());
}

CMatchDecision CMatchTally::Decide() const {
    CMatchDecision decision;
    if (!m_bAny) return decision;
    decision.kind = CMatchDecision::toChoose;
    // No candidate means the best rows failed the year or 100 % test; two or more mean that
    // nothing tells them apart.
    if (m_bOverflow || m_rows.size() != 1) return decision;
    decision.kind = CMatchDecision::sure;
    decision.strSite = m_rows.front().site;
    decision.strId = m_rows.front().id;
    decision.strTitle = m_rows.front().title;
    return decision;
}

CMatchDecision DecideMatch(const std::vector<const CFilmMatch*>& rows, const CString& year) {
    CMatchTally tally(year);
    for (const CFilmMatch* row : rows) tally.Add(*row);
    return tally.Decide();
}

CStringList SearchWordsOf(const CString& typed) { return TypedWords(Utf8Text(typed)); }

std::vector<CString> AskSites(CMatchTally& tally, const CString& words, const std::vector<CSiteExports>& sites,
                              TalvoreProgress* progress) {
    std::vector<CString> failures;
    const CStringList searchWords = SearchWordsOf(words);
    if (searchWords.empty()) return failures;
    QuietProgress quiet{progress};
    // Points at `quiet`, so both must outlive the site calls below.
    TalvoreProgress siteProgress{&quiet, &IgnorePosition, &ForwardCancelled};
    for (const CSiteExports& site : sites) {
        if (!site.search || Cancelled(progress)) continue;
        FoundFilms found;
        {
            const SiteCallTurn turn = WaitForSiteCallTurn([progress] { return Cancelled(progress); });
            // Without the turn no plug-in may be called. What earlier sites found stays in the
            // tally.
            if (!turn.owns_lock()) break;
            const int result = site.search(words.c_str(), &CollectFound, &found, &siteProgress);
            if (result != 0) {
                // A search that was cancelled is not the site's failure, and must not turn the
                // decision into failed.
                if (!Cancelled(progress)) failures.push_back(SiteFailureText(site, result));
                continue;
            }
        }
        for (const auto& [id, title] : found.films) {
            const CString line = SiteFoundLine(site.site, id, title);
            if (!line.empty()) tally.Add(CFilmMatch(line, searchWords));
        }
    }
    return failures;
}

CMatchDecision DecideWithFailures(const CMatchTally& tally, const std::vector<CString>& failures) {
    CMatchDecision decision = tally.Decide();
    if (failures.empty()) return decision;
    CString text;
    for (const CString& failure : failures) text += (text.empty() ? "" : " ; ") + failure;
    decision.strError = text;
    // Even a sure film drops to toChoose here, and its fields are cleared so that no caller can
    // save it from them.
    decision.kind = decision.kind == CMatchDecision::notFound ? CMatchDecision::failed : CMatchDecision::toChoose;
    decision.strSite.clear();
    decision.strId.clear();
    decision.strTitle.clear();
    return decision;
}
