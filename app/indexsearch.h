// The index search job: it reads and scores Film.id2 on the search worker's
// thread and lists what it found in the result list, the selected film
// staying selected when it is still listed. Two ways in: the typing (a
// short pause after the last key, its errors kept quiet) and Enter or
// "Chercher" (at once, busy while the index is read, its errors reported).
// It knows the list and nothing of the window around it: the window hears
// what happened through its signals.
#pragma once

#include "app/search/searchworker.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <vector>

class CResultList;
class QLineEdit;

// The words of the word box: upper-cased with Unicode's rules, as UTF-8.
CStringList TypedWords(const QLineEdit& box);
// The same for any text typed, or given as if typed (a film file's words).
CStringList TypedWords(const QString& text);

// The film of the selected row, if any.
std::optional<FilmKey> SelectedFilm(const CResultList& list);

class CIndexSearch : public QObject {
    Q_OBJECT

public:
    // How long the typing rests before the index is searched again.
    static constexpr int kTypingPauseMs = 150;

    enum class Kind { Typed, Entered };

    CIndexSearch(CResultList& list, QObject* parent);
    ~CIndexSearch() override;

    // A key changed the words: `request` is searched once the typing rests.
    // The selected film is looked for again among its rows.
    void Typed(SearchRequest request);
    // Enter: `request` is searched at once; a typing search, waiting or
    // under way, gives way.
    void SearchNow(SearchRequest request);
    // Stops whatever waits or runs: its rows will not be listed.
    void Cancel();
    // Lists these records in place of the list's rows, as a search does.
    void ListRows(CFilmMatches found, std::vector<const CFilmMatch*> rows);
    // Whether a typing search waits for the pause or runs.
    bool IsPending() const { return m_timer.isActive() || (m_running != 0 && m_kind == Kind::Typed); }
    // Whether Enter's search reads the index.
    bool IsSearchingNow() const { return m_running != 0 && m_kind == Kind::Entered; }

signals:
    // The rows of a search are listed, in the order `sortDir` gives.
    void listed(CIndexSearch::Kind kind, int sortDir);
    // The rows of a typing search are listed.
    void typedRowsListed();
    // Enter's search could not read the index: the list is as it was.
    void failed(const CFileException& error);
    // Enter's search ran out of memory: the list is as it was.
    void outOfMemory();
    // Enter's search starts reading, or has ended (listed, failed or stopped).
    void busyChanged(bool busy);

private:
    void SearchTyped();
    void Submit(SearchRequest request, Kind kind);
    void SetBusy(bool busy);
    void OnOutcome(SearchOutcome& outcome);
    void Show(CFilmMatches found, std::vector<const CFilmMatch*> rows, ColumnTexts texts,
              const std::optional<FilmKey>& film, std::optional<std::size_t> row);

    CResultList& m_list;
    QTimer m_timer;
    SearchRequest m_typed;             // what the typing asks, once it rests
    std::uint64_t m_running = 0;       // the generation under way, 0: none
    Kind m_kind = Kind::Typed;         // what it was started by
    bool m_busy = false;               // busyChanged(true) is in force
    int m_runningSortDir = 1;          // the order its rows come in
    std::optional<FilmKey> m_runningFilm;  // the film selected when it started
    CSearchWorker m_worker;  // last: its thread stops before the rest goes
};
