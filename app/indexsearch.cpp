#include "app/indexsearch.h"

#include "app/coversearchdlg.h"
#include "app/resultlist.h"

#include <QItemSelectionModel>
#include <QLineEdit>

#include <memory>
#include <utility>

CStringList TypedWords(const QLineEdit& box) {
    // Upper-cased with Unicode's rules, then compared as UTF-8 bytes.
    const QByteArray upper = box.text().toUpper().toUtf8();
    return SplitWords(std::string_view(upper.constData(), std::size_t(upper.size())));
}

std::optional<FilmKey> SelectedFilm(const CResultList& list) {
    const CFilmMatch* match = list.SelectedMatch();
    if (!match) return std::nullopt;
    return FilmKey{CString(match->Site()), CString(match->Id())};
}

CIndexSearch::CIndexSearch(CCoverSearchDlg& dlg)
    : QObject(&dlg), m_dlg(dlg), m_worker([this](SearchOutcome&& outcome) {
          // From the worker's thread to the window's, in order.
          auto shared = std::make_shared<SearchOutcome>(std::move(outcome));
          QMetaObject::invokeMethod(this, [this, shared] { OnOutcome(*shared); }, Qt::QueuedConnection);
      }) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kTypingPauseMs);
    connect(&m_timer, &QTimer::timeout, this, &CIndexSearch::SearchTyped);
    // Only the user's edits: the text set by the program searches nothing.
    connect(m_dlg.m_wndWords, &QLineEdit::textEdited, this, &CIndexSearch::OnTyped);
}

CIndexSearch::~CIndexSearch() = default;

void CIndexSearch::OnTyped() {
    // A search under way for fewer letters is of no use any more.
    if (m_running) {
        m_worker.Cancel();
        m_running = 0;
    }
    m_timer.start();
}

void CIndexSearch::Cancel() {
    m_timer.stop();
    m_worker.Cancel();
    m_running = 0;
}

void CIndexSearch::SearchTyped() {
    SearchRequest request;
    request.path = m_dlg.m_strDir + "Film.id2";
    request.words = TypedWords(*m_dlg.m_wndWords);
    request.sortDir = m_dlg.m_nSortDir;
    request.keep = SelectedFilm(*m_dlg.m_wndResults);
    m_runningSortDir = request.sortDir;
    m_runningFilm = request.keep;
    m_running = m_worker.Submit(std::move(request));
}

void CIndexSearch::OnOutcome(SearchOutcome& outcome) {
    if (outcome.generation != m_running || !m_worker.IsCurrent(outcome.generation)) return;
    m_running = 0;
    // A file that cannot be read while typing says nothing: the list stays,
    // and Enter or "Chercher" report the file.
    if (outcome.error) return;
    // The selection moved while the search ran: its film is looked up here.
    const std::optional<FilmKey> film = SelectedFilm(*m_dlg.m_wndResults);
    std::optional<std::size_t> row = outcome.keptRow;
    if (film != m_runningFilm) row = film ? FindFilmRow(outcome.rows, *film) : std::nullopt;
    Show(std::move(outcome.found), std::move(outcome.rows), std::move(outcome.texts), film, row);
    // A column clicked while the search ran: the rows take that order.
    if (m_runningSortDir != m_dlg.m_nSortDir) m_dlg.SortResults();
    emit typedRowsListed();
}

void CIndexSearch::ListRows(CFilmMatches found, std::vector<const CFilmMatch*> rows) {
    const std::optional<FilmKey> film = SelectedFilm(*m_dlg.m_wndResults);
    const std::optional<std::size_t> row = film ? FindFilmRow(rows, *film) : std::nullopt;
    ColumnTexts texts = DistinctColumnTexts(rows);
    Show(std::move(found), std::move(rows), std::move(texts), film, row);
}

void CIndexSearch::Show(CFilmMatches found, std::vector<const CFilmMatch*> rows, ColumnTexts texts,
                        const std::optional<FilmKey>& film, std::optional<std::size_t> row) {
    CFilmMatches old = std::exchange(m_dlg.m_matches, std::move(found));
    // One reset: the list never shows an empty state between the two searches.
    m_dlg.m_wndResults->Model()->SetRows(std::move(rows), std::move(texts));
    // No row shows the old records any more.
    m_worker.Dispose(std::move(old));
    if (film && row) {
        CMatchListModel* model = m_dlg.m_wndResults->Model();
        model->ListUpTo(*row);
        m_dlg.m_wndResults->selectionModel()->setCurrentIndex(
            model->index(int(*row), 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}
