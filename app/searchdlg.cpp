// The dialog's search handlers: the "Chercher" button and the column clicks,
// the index search's and the sites' results connected to the controls, and
// the line under the list. The reading and scoring of the index is the
// search core's (search/), run by the index search job (indexsearch.h).
#include "app/coversearchdlg.h"

#include "app/indexsearch.h"
#include "app/resultlist.h"
#include "app/plugin/sitekeydlg.h"
#include "app/plugin/sitesearch.h"
#include "app/plugin/pluginworker.h"
#include "app/search/filmindex.h"
#include "app/settings.h"
#include "platform/message.h"
#include "platform/textfile.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <utility>
#include <vector>

int CompareMatches(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort) {
    const auto* first = reinterpret_cast<const CFilmMatch*>(lParam1);
    const auto* second = reinterpret_cast<const CFilmMatch*>(lParam2);
    const auto* dlg = reinterpret_cast<const CCoverSearchDlg*>(lParamSort);
    return CompareMatchOrder(*first, *second, dlg->m_nSortDir);
}

SearchRequest CCoverSearchDlg::MakeSearchRequest() const {
    SearchRequest request;
    request.path = m_strDir + "Film.id2";
    request.words = TypedWords(*m_wndWords);
    request.sortDir = m_nSortDir;
    return request;
}

void CCoverSearchDlg::OnSearch() {
    // The index is read on the search worker: its rows are listed when
    // found, then the sites are asked (OnIndexListed). A file that cannot
    // be opened or read leaves the words, the list and the records as they were.
    const QByteArray typed = m_wndWords->text().toUtf8();
    m_strSiteTyped = CString(typed.constData(), std::size_t(typed.size()));
    m_bSiteAskPending = true;
    m_bFilmSearch = false;
    SetSearchNote(QString());
    m_pIndexSearch->SearchNow(MakeSearchRequest());
}

void CCoverSearchDlg::OnIndexListed(int kind, int sortDir) {
    if (CIndexSearch::Kind(kind) == CIndexSearch::Kind::Entered) m_bFilmSearch = false;
    // A column clicked while the search ran: the rows take that order.
    if (sortDir != m_nSortDir) SortResults();
    if (CIndexSearch::Kind(kind) != CIndexSearch::Kind::Entered) return;
    ListExistingSheets();
    SelectYearRow();
    StartSiteSearch();
}

void CCoverSearchDlg::OnIndexFailed(const CFileException& error) {
    // Without an index, a site that searches lists the films alone; a film
    // file opened before any index was made is no error either.
    const bool filmOpened = std::exchange(m_bFilmSearch, false);
    if (error.m_cause == CFileException::fileNotFound && (filmOpened || CSiteSearch::AnySiteSearches())) {
        m_pIndexSearch->ListRows(CFilmMatches(), {});
        StartSiteSearch();
        return;
    }
    m_bSiteAskPending = false;
    AfxMessageBox(error.GetErrorMessage(), MB_ICONSTOP);
}

void CCoverSearchDlg::StartSiteSearch() {
    if (!std::exchange(m_bSiteAskPending, false)) return;
    const CStringList words = TypedWords(*m_wndWords);
    // A film fetched meanwhile has the site to itself: one call at a time.
    const bool sitesMayBeAsked =
        !m_pPluginCall->IsRunning() && !m_bFetchPending && !words.empty() && CSiteSearch::AnySiteSearches();
    if (!sitesMayBeAsked) {
        m_pSiteSearch->StopThen(nullptr);
        OnSiteSearchEnd();
        return;
    }
    m_pSiteSearch->Start(m_strSiteTyped, words, m_nSortDir);
}

void CCoverSearchDlg::OnSiteSearchEnd() {
    // The sites' rows are in: the film file's year chooses among them all.
    SelectYearRow();
    m_bYearPending = false;
    // Nothing in the index nor at the sites: said, rather than an empty list.
    if (m_wndResults->Model()->Rows().empty() && !m_wndWords->text().trimmed().isEmpty())
        SetSearchNote(QStringLiteral("Aucun film trouvé pour « %1 ».").arg(m_wndWords->text().trimmed()));
}

void CCoverSearchDlg::OnIndexBusy(bool busy) {
    // No site is asked yet: the bar only says that the index is read.
    if (m_pPluginCall->IsRunning() || m_bFetchPending || m_pSiteSearch->IsAsking()) return;
    ShowJobRunning(busy, true);
}

void CCoverSearchDlg::OnSiteAsking(bool asking) {
    // An import, or one waiting for this search to stop, has the bar and
    // the button to itself; it hides them itself.
    if (m_bFetchPending || m_pPluginCall->IsRunning()) return;
    ShowJobRunning(asking, asking);
    if (!asking) SetSearchNote(QString());
}

void CCoverSearchDlg::OnSiteAsked(const CString& site) {
    if (m_bFetchPending || m_pPluginCall->IsRunning()) return;
    // Busy until the site's plug-in moves the bar.
    m_wndProgress->setRange(0, 0);
    SetSearchNote(QStringLiteral("Recherche sur %1…").arg(QString::fromUtf8(site.data(), qsizetype(site.size()))));
}

void CCoverSearchDlg::ShowJobRunning(bool running, bool busy) {
    m_wndProgress->setRange(0, running && busy ? 0 : 100);
    m_wndProgress->setValue(0);
    m_wndCancelFetch->setEnabled(running);
    m_wndCancelFetch->setVisible(running);
    PlaceProgressBar();
}

void CCoverSearchDlg::SetSearchNote(const QString& note) {
    if (note == m_strSearchNote) return;
    m_strSearchNote = note;
    ShowSearchStatus();
}

void CCoverSearchDlg::ShowSearchStatus() {
    QString html = m_pSiteSearch->StatusHtml();
    if (!m_strSearchNote.isEmpty()) {
        if (!html.isEmpty()) html += QStringLiteral(" ; ");
        html += m_strSearchNote.toHtmlEscaped();
    }
    const CString keySite = m_pSiteSearch->StatusKeySite();
    const bool offersKey = !keySite.empty() && SiteTakesKey(keySite);
    m_wndStatusAction->setProperty("site", QString::fromUtf8(keySite.data(), qsizetype(keySite.size())));
    const bool changed = html != m_wndStatus->text() || m_wndStatus->isHidden() != html.isEmpty() ||
                         m_wndStatusAction->isHidden() == offersKey;
    m_wndStatus->setText(html);
    m_wndStatus->setToolTip(html);
    m_wndStatus->setVisible(!html.isEmpty());
    m_wndStatusAction->setVisible(offersKey);
    if (changed) PlaceControls();
}

void CCoverSearchDlg::PlaceSearchStatus(QRect& list) {
    if (!m_wndStatus || (m_wndStatus->isHidden() && m_wndStatusAction->isHidden())) return;
    // The line takes the list's bottom: as many lines as its text needs at
    // the width it has, never cut; its action stands at its right.
    const int gap = m_wndStatus->fontMetrics().height() / 4;
    const bool action = !m_wndStatusAction->isHidden();
    const QSize actionSize = action ? m_wndStatusAction->sizeHint() : QSize(0, 0);
    const int textWidth = std::max(1, list.width() - (action ? actionSize.width() + gap : 0));
    const int textHeight = m_wndStatus->isHidden() ? 0 : m_wndStatus->heightForWidth(textWidth);
    const int height = std::max(textHeight, actionSize.height());
    const int top = list.bottom() + 1 - height;
    m_wndStatus->setGeometry(list.left(), top, textWidth, height);
    if (action) m_wndStatusAction->setGeometry(list.right() + 1 - actionSize.width(), top, actionSize.width(), actionSize.height());
    list.setBottom(std::max(list.top(), top - gap - 1));
}

void CCoverSearchDlg::OnStatusAction() {
    const QByteArray site = m_wndStatusAction->property("site").toString().toUtf8();
    if (site.isEmpty()) return;
    OpenKeyDialog(CString(site.constData(), std::size_t(site.size())), [this] { OnKeyKept(); });
}

void CCoverSearchDlg::OnKeyKept() {
    // The line's want of a key is out of date; the search that lacked it runs again.
    m_pSiteSearch->ClearStatus();
    if (!m_wndWords->text().trimmed().isEmpty()) OnSearch();
}

void CCoverSearchDlg::OnColumnClickResults(int column) {
    if (column == m_nSortColumn)
        m_nSortDir = -m_nSortDir;
    else
        m_nSortDir = 1;
    m_nSortColumn = column;
    StoreSort(m_nSortColumn, m_nSortDir);
    m_pSiteSearch->SetSortDir(m_nSortDir);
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
