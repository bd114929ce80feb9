#include "app/indexsearch.h"

#include "app/resultlist.h"

#include <QItemSelectionModel>
#include <QLineEdit>

#include <memory>
#include <utility>

CStringList TypedWords(const QLineEdit& box) { return TypedWords(box.text()); }

CStringList TypedWords(const QString& text) {
    // Upper-cased with Unicode's rules, then compared as UTF-8 bytes.
    const QByteArray upper = text.toUpper().toUtf8();
    return SplitWords(std::string_view(upper.constData(), std::size_t(upper.size())));
}

std::optional<FilmKey> SelectedFilm(const CResultList& list) {
    const CFilmMatch* match = list.SelectedMatch();
    if (!match) return std::nullopt;
    return FilmKey{CString(match->Site()), CString(match->Id())};
}

CIndexSearch::CIndexSearch(CResultList& list, QObject* parent)
    : QObject(parent), m_list(list), m_worker([this](SearchOutcome&& outcome) {
          // From the worker's thread to the window's, in order.
          auto shared = std::make_shared<SearchOutcome>(std::move(outcome));
          QMetaObject::invokeMethod(this, [this, shared] { OnOutcome(*shared); }, Qt::QueuedConnection);
      }) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kTypingPauseMs);
    connect(&m_timer, &QTimer::timeout, this, &CIndexSearch::SearchTyped);
}

CIndexSearch::~CIndexSearch() = default;

void CIndexSearch::Typed(SearchRequest request) {
    // A search under way for fewer letters is of no use any more; Enter's,
    // for the words before this key, neither.
    if (m_running) {
        m_worker.Cancel();
        m_running = 0;
        SetBusy(false);
    }
    m_typed = std::move(request);
    m_timer.start();
}

void CIndexSearch::SearchNow(SearchRequest request) {
    m_timer.stop();
    Submit(std::move(request), Kind::Entered);
    SetBusy(m_running != 0);
}

void CIndexSearch::Cancel() {
    m_timer.stop();
    m_worker.Cancel();
    m_running = 0;
    SetBusy(false);
}

void CIndexSearch::SearchTyped() { Submit(std::move(m_typed), Kind::Typed); }

void CIndexSearch::Submit(SearchRequest request, Kind kind) {
    request.keep = SelectedFilm(m_list);
    m_kind = kind;
    m_runningSortDir = request.sortDir;
    m_runningFilm = request.keep;
    // Without a thread of its own the worker searches here and the outcome
    // is queued: m_running is set before it is heard of.
    m_running = m_worker.Submit(std::move(request));
}

void CIndexSearch::SetBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    emit busyChanged(busy);
}

void CIndexSearch::OnOutcome(SearchOutcome& outcome) {
    if (outcome.generation != m_running || !m_worker.IsCurrent(outcome.generation)) return;
    m_running = 0;
    const Kind kind = m_kind;
    SetBusy(false);
    // A file that cannot be read while typing says nothing: the list stays,
    // and Enter or "Chercher" report the file.
    if (outcome.error || outcome.outOfMemory) {
        if (kind != Kind::Entered) return;
        if (outcome.error)
            emit failed(*outcome.error);
        else
            emit outOfMemory();
        return;
    }
    // The selection moved while the search ran: its film is looked up here.
    const std::optional<FilmKey> film = SelectedFilm(m_list);
    std::optional<std::size_t> row = outcome.keptRow;
    if (film != m_runningFilm) row = film ? FindFilmRow(outcome.rows, *film) : std::nullopt;
    Show(std::move(outcome.found), std::move(outcome.rows), std::move(outcome.texts), film, row);
    emit listed(kind, m_runningSortDir);
    if (kind == Kind::Typed) emit typedRowsListed();
}

void CIndexSearch::ListRows(CFilmMatches found, std::vector<const CFilmMatch*> rows) {
    const std::optional<FilmKey> film = SelectedFilm(m_list);
    const std::optional<std::size_t> row = film ? FindFilmRow(rows, *film) : std::nullopt;
    ColumnTexts texts = DistinctColumnTexts(rows);
    Show(std::move(found), std::move(rows), std::move(texts), film, row);
}

void CIndexSearch::Show(CFilmMatches found, std::vector<const CFilmMatch*> rows, ColumnTexts texts,
                        const std::optional<FilmKey>& film, std::optional<std::size_t> row) {
    CMatchListModel* model = m_list.Model();
    // No row shows the old records any more: they are freed off the window's thread.
    m_worker.Dispose(model->SetMatches(std::move(found), std::move(rows), std::move(texts)));
    if (film && row) {
        model->ListUpTo(*row);
        m_list.selectionModel()->setCurrentIndex(model->index(int(*row), 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}
