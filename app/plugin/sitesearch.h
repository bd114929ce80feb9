// The search at the sites: after "Chercher" (or Enter) has listed the
// index's films, each site plug-in of the plug-in folders that exports
// `search` is asked in turn, on a worker thread, and the films it finds join
// the list as they arrive, scored and sorted as index lines are. The bar
// moves and "Annuler" (or Escape) stops it; a new search stops the one
// running. A site whose search fails says so on one line under the list.
#pragma once

#include "app/plugin/sitefolders.h"
#include "app/search/filmmatch.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

class CCoverSearchDlg;
class CPluginWorker;
class QLabel;
struct PluginCallOutcome;

// The list's order with site rows in it: by score as CompareScores says,
// and rows that score 0 (found by a site, not by the words) after all the
// others, in the order they came.
bool ListedBefore(const CFilmMatch& first, const CFilmMatch& second, int sortDir);

// The index line of a film a site found: site, id and the title upper-cased
// as the index's titles are; empty when the id or the site could not stand
// in a line (empty, or holding a TAB or a line end).
CString SiteFoundLine(const CString& site, const CString& id, const CString& title);

class CSiteSearch : public QObject {
public:
    // Made by the dialog, whose "Chercher" button and list it works with.
    explicit CSiteSearch(CCoverSearchDlg& dlg);

    // Asks the sites for the words now in the word box, after the index's
    // rows are listed; a search still running is stopped first.
    void Start();
    bool IsRunning() const;
    // Whether a site is being asked: the bar and "Annuler" are the search's.
    bool IsAsking() const;
    // "Annuler" and Escape: the rows found so far stay.
    void Cancel();
    // Runs `next` once no site search runs: at once, or after stopping the
    // running one (its call must return first: one call at a time).
    void StopThen(std::function<void()> next);
    // Closing: stop and wait as for an import.
    void CloseWait();

    // Whether any site of the plug-in folders can search.
    static bool AnySiteSearches();

    // The line under the list (IDC_SEARCHSTATUS).
    QLabel* StatusLine() const { return m_wndStatus; }

private:
    struct Failure {
        CString site;
        int result = 0;
        CString text;
    };

    void Begin(const CString& typed, CStringList words);
    void OnFound(std::uint64_t serial, const CString& site, const CString& id, const CString& title);
    void OnFailed(std::uint64_t serial, Failure failure);
    void OnEnd(const PluginCallOutcome& outcome);
    void ShowRunning(bool running);
    void ShowStatus();
    bool IsListed(const CString& site, const CString& id);

    CCoverSearchDlg& m_dlg;
    CPluginWorker* m_pWorker = nullptr;
    QLabel* m_wndStatus = nullptr;
    bool m_bStartPending = false;         // a search starts once the window has drawn the index's rows
    bool m_bShown = false;                // ShowRunning(true) is in force
    std::uint64_t m_nSerial = 0;          // the search the rows belong to
    std::uint64_t m_nListGeneration = 0;  // the result list's rows when the last search started
    CStringList m_words;
    std::function<void()> m_next;         // what runs once the running search has returned
    std::map<CString, std::set<CString>> m_listedIds;  // per site, filled at its first film
    std::vector<Failure> m_failures;
};
