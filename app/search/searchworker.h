// Index searches away from the window's thread, for the results that follow
// the typing: one search at a time on a thread of its own, a new request
// cancelling the one under way. Plain C++: the window hands its requests in
// and gets each outcome through a callback, on the worker's thread.
#pragma once

#include "app/search/columntexts.h"
#include "app/search/filmindex.h"
#include "platform/textfile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A film as the list shows it again after a new search: its site and identifier.
struct FilmKey {
    CString site;
    CString id;
    bool operator==(const FilmKey&) const = default;
};

struct SearchRequest {
    CString path;
    CStringList words;
    int sortDir = 1;                // the list's order, as CompareScores takes it
    std::optional<FilmKey> keep;    // the film to find again among the rows
};

struct SearchOutcome {
    std::uint64_t generation = 0;
    CFilmMatches found;
    std::vector<const CFilmMatch*> rows;  // the records of `found` in the list's order
    ColumnTexts texts;                    // the distinct texts of their "%" and "Site"
    std::optional<std::size_t> keptRow;   // where the requested film is among them
    std::optional<CFileException> error;  // the index could not be read: nothing found
    bool outOfMemory = false;             // the search could not hold what it found: nothing found
};

// The row of `rows` holding that film, if any.
std::optional<std::size_t> FindFilmRow(const std::vector<const CFilmMatch*>& rows, const FilmKey& film);

class CSearchWorker {
public:
    // Called on the worker's thread with the outcome of each search that was
    // not cancelled or overtaken by a newer request before it ended; never
    // for a search older than the last Submit or Cancel once that returned.
    // It must not call the worker.
    using Deliver = std::function<void(SearchOutcome&&)>;

    explicit CSearchWorker(Deliver deliver);
    CSearchWorker(const CSearchWorker&) = delete;
    CSearchWorker& operator=(const CSearchWorker&) = delete;
    // Stops the search under way and waits for the thread.
    ~CSearchWorker();

    // Starts a search, cancelling the one under way and dropping any not yet
    // started; returns its generation, which its outcome carries.
    std::uint64_t Submit(SearchRequest request);
    // Cancels the search under way and any not yet started: nothing more
    // is delivered for them.
    void Cancel();
    // Whether the outcome of `generation` is still wanted (no newer request,
    // no Cancel since).
    bool IsCurrent(std::uint64_t generation) const { return generation == m_latest.load(); }
    // Releases records on the worker's thread: a list of millions of films
    // takes a while to free.
    void Dispose(CFilmMatches old);

private:
    void Loop();
    void Search(SearchRequest request, std::uint64_t generation);

    Deliver m_deliver;
    std::atomic<std::uint64_t> m_latest{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<std::pair<SearchRequest, std::uint64_t>> m_pending;
    std::deque<CFilmMatches> m_disposals;
    bool m_stop = false;
    std::thread m_thread;  // last: started when the rest is ready
};
