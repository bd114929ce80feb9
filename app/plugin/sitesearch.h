// The search at the sites: after Enter or "Chercher" has listed the index's
// films, each site plug-in of the plug-in folders that exports `search` is
// asked in turn, on a worker thread, and the films it finds join the list
// as they arrive, scored and sorted as index lines are, a slice per turn of
// the event loop and at most kFilmsPerSite of each site. A new search stops
// the one running. It knows the result list and nothing of the window: the
// window hears through its signals that a site is asked, how far it is, and
// that the line under the list (failures, films left out) has changed.
#pragma once

#include "app/plugin/sitefolders.h"
#include "app/search/filmmatch.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

class CPluginWorker;
class CResultList;
struct PluginCallOutcome;

// The list's order with site rows in it: by score as CompareScores says,
// and rows that score 0 (found by a site, not by the words) after all the
// others, in the order they came.
bool ListedBefore(const CFilmMatch& first, const CFilmMatch& second, int sortDir);

// The index line of a film a site found: site, id and the title upper-cased
// as the index's titles are; empty when the id or the site could not stand
// in a line (empty, or holding a TAB or a line end).
CString SiteFoundLine(const CString& site, const CString& id, const CString& title);

// What a site's failed search says on the line under the list: the
// plug-in's own text, or a French word for its result.
CString SearchFailureText(int result, const CString& text);

class CSiteSearch : public QObject {
    Q_OBJECT

public:
    // The films of one site that one search lists: a site that answers with
    // more (a search page gone wrong, a hostile server) is cut there, and
    // the line under the list says so.
    static constexpr int kFilmsPerSite = 500;

    CSiteSearch(CResultList& list, QObject* parent);

    // Asks the sites for `words` (`typed`: the word box's text, as the
    // plug-ins take it), once the window has drawn the index's rows; a
    // search still running is stopped first. `sortDir` is the list's order.
    void Start(const CString& typed, CStringList words, int sortDir);
    // The list's order changed (a column click): later rows follow it.
    void SetSortDir(int sortDir) { m_sortDir = sortDir; }
    bool IsRunning() const;
    // Whether a site is being asked: the bar and "Annuler" are the search's.
    bool IsAsking() const { return m_bAsking; }
    // "Annuler" and Escape: the rows found so far stay.
    void Cancel();
    // Runs `next` once no site search runs: at once, or after stopping the
    // running one (its call must return first: one call at a time).
    void StopThen(std::function<void()> next);
    // Closing: stop and wait as for an import.
    void CloseWait();
    // Forgets what the line under the list says (a key was given since).
    void ClearStatus();
    // At start, before any search: asks each site that takes a key whether
    // it has one, by a search for no words, which asks nothing of the site.
    // The first that wants its key is offered on the line under the list.
    void CheckKeys();

    // The line under the list, as rich text; empty when there is nothing to say.
    QString StatusHtml() const;
    // The site whose key the line offers to type, or empty.
    CString StatusKeySite() const;

    // Whether any site of the plug-in folders can search.
    static bool AnySiteSearches();

signals:
    // A site is being asked (the bar and "Annuler" are the search's), or no more.
    void askingChanged(bool asking);
    // A site is asked now: its plug-in has not moved the bar yet.
    void siteAsked(const CString& site);
    // A position a site's plug-in set (0..100).
    void progress(int position);
    // The search has ended: every site answered, or it was stopped.
    void finished();
    // The line under the list has something else to say.
    void statusChanged();

private:
    struct Failure {
        CString site;
        int result = 0;
        CString text;
    };

    void Begin(const CString& typed);
    void OnFound(std::uint64_t serial, const CString& site, const CString& id, const CString& title);
    void OnFailed(std::uint64_t serial, Failure failure);
    void OnLeftOut(std::uint64_t serial, const CString& site, long films);
    void OnKeyWanted(std::uint64_t serial, const CString& site);
    void OnEnd(const PluginCallOutcome& outcome);
    void SetAsking(bool asking, const CString& site = CString());
    bool IsListed(const CString& site, const CString& id);

    CResultList& m_list;
    CPluginWorker* m_pWorker = nullptr;
    bool m_bStartPending = false;         // a search starts once the window has drawn the index's rows
    bool m_bAsking = false;               // askingChanged(true) is in force
    int m_sortDir = 1;
    std::uint64_t m_nSerial = 0;          // the search the rows belong to
    CStringList m_words;
    std::function<void()> m_next;         // what runs once the running search has returned
    std::map<CString, std::set<CString>> m_listedIds;  // per site, filled at its first film
    std::vector<Failure> m_failures;
    std::map<CString, long> m_leftOut;    // per site, the films beyond kFilmsPerSite
    CString m_strKeyWanted;               // a site without its key, before any search
};
