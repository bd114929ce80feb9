// The dialog's search handlers: the "Chercher" button and the column clicks.
// The reading and scoring of the index is the search core's (search/).
#include "app/coversearchdlg.h"

#include "app/indexsearch.h"
#include "app/resultlist.h"
#include "app/plugin/sitesearch.h"
#include "app/search/filmindex.h"
#include "app/settings.h"
#include "platform/message.h"
#include "platform/textfile.h"

#include <QLineEdit>

#include <algorithm>
#include <vector>

int CompareMatches(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort) {
    const auto* first = reinterpret_cast<const CFilmMatch*>(lParam1);
    const auto* second = reinterpret_cast<const CFilmMatch*>(lParam2);
    const auto* dlg = reinterpret_cast<const CCoverSearchDlg*>(lParamSort);
    return CompareScores(first->GetScore(), second->GetScore(), dlg->m_nSortDir);
}

void CCoverSearchDlg::OnSearch() {
    // At once, and the typing's own search, waiting or under way, gives way.
    m_pIndexSearch->Cancel();
    CFilmMatches found;
    try {
        // The whole index is read before the list changes: a file that cannot
        // be opened or read leaves the words, the list and the records as they were.
        found = SearchFilmIndex(m_strDir + "Film.id2", TypedWords(*m_wndWords));
    } catch (const CFileException& e) {
        // Without an index, a site that searches lists the films alone.
        if (e.m_cause != CFileException::fileNotFound || !CSiteSearch::AnySiteSearches()) {
            AfxMessageBox(e.GetErrorMessage(), MB_ICONSTOP);
            return;
        }
    }

    // Sorted before it is shown, in CompareMatches' order with the direction
    // of the last column click (SortedRows gives that order, faster).
    std::vector<const CFilmMatch*> rows = SortedRows(found, m_nSortDir);
    m_pIndexSearch->ListRows(std::move(found), std::move(rows));
    // The index rows are listed.
}

void CCoverSearchDlg::OnColumnClickResults(int column) {
    if (column == m_nSortColumn)
        m_nSortDir = -m_nSortDir;
    else
        m_nSortDir = 1;
    m_nSortColumn = column;
    StoreSort(m_nSortColumn, m_nSortDir);
    SortResults();
}

void CCoverSearchDlg::SortResults() {
    const int sortDir = m_nSortDir;
    m_wndResults->Model()->Sort([sortDir](std::vector<const CFilmMatch*>& rows) {
        // Films a site found that hold none of the words stay last, in their
        // order; the others take CompareMatches' order, which SortMatches
        // gives without a comparison per pair (a list may hold millions).
        const auto unlisted =
            std::stable_partition(rows.begin(), rows.end(), [](const CFilmMatch* m) { return IsListedScore(m->GetScore()); });
        std::vector<const CFilmMatch*> listed(rows.begin(), unlisted);
        SortMatches(listed, sortDir);
        std::copy(listed.begin(), listed.end(), rows.begin());
    });
}
