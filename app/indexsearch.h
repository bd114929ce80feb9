// Results that follow the typing: a short pause after the last key, the
// index is searched again on the search worker's thread, and its rows take
// the place of the list's rows, the selected film staying selected when it
// is still listed. Only the index is asked; Enter and "Chercher" search at
// once (searchdlg.cpp) and list their rows through ListRows too.
#pragma once

#include "app/search/searchworker.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <vector>

class CCoverSearchDlg;
class CResultList;
class QLineEdit;

// The words of the word box: upper-cased with Unicode's rules, as UTF-8.
CStringList TypedWords(const QLineEdit& box);

// The film of the selected row, if any.
std::optional<FilmKey> SelectedFilm(const CResultList& list);

class CIndexSearch : public QObject {
    Q_OBJECT

public:
    // How long the typing rests before the index is searched again.
    static constexpr int kTypingPauseMs = 150;

    // Follows the dialog's word box from now on.
    explicit CIndexSearch(CCoverSearchDlg& dlg);
    ~CIndexSearch() override;

    // Stops a typing search that waits or runs: its rows will not be listed.
    void Cancel();
    // Lists these records (`rows`: those of `found` in the list's order) in
    // place of the list's rows; the selected film stays selected when it is
    // among them. The records that go are freed off the window's thread.
    void ListRows(CFilmMatches found, std::vector<const CFilmMatch*> rows);
    // Whether a typing search waits for the pause or runs.
    bool IsPending() const { return m_timer.isActive() || m_running != 0; }

signals:
    // The rows of a typing search are listed.
    void typedRowsListed();

private:
    void OnTyped();
    void SearchTyped();
    void OnOutcome(SearchOutcome& outcome);
    void Show(CFilmMatches found, std::vector<const CFilmMatch*> rows, ColumnTexts texts,
              const std::optional<FilmKey>& film, std::optional<std::size_t> row);

    CCoverSearchDlg& m_dlg;
    QTimer m_timer;
    std::uint64_t m_running = 0;       // the generation under way, 0: none
    int m_runningSortDir = 1;          // the order its rows come in
    std::optional<FilmKey> m_runningFilm;  // the film selected when it started
    CSearchWorker m_worker;  // last: its thread stops before the rest goes
};
